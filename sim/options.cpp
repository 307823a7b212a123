/*
 * Turns the command line into a ParsedOptions and holds the help text that describes it. Each
 * argument is split into a name and an optional value, matched against a chain of names, and its
 * value is checked against a range before it is stored. The first bad argument ends the parsing
 * with an error message; conflicts between options are looked for after all arguments have been
 * read. Options that are not given keep the defaults of SimOptions, and a repeated option
 * overwrites its earlier value.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

// A raw string, so line breaks and backslashes stand as typed, and the text must not contain a
// closing parenthesis directly followed by a double quote, which would end it. The ranges and
// defaults quoted here are written out by hand: a change to a limit in parse_options() or to a
// default in the option structs has to be repeated in this text.
const char *const help_text = R"(sensorsim - a stand-in for the sensor modules that sensorcfg configures

Usage: sensorsim [--pty | --device PATH [--baud N]] [options]

sensorsim behaves like the radar motion module, the hand-sweep module, or both at once,
on a serial line. It answers a host's requests from parameters it keeps in memory and
prints every frame it receives and sends as a line of hex on standard output.

The line:
  --pty               Create a pseudo-terminal pair and serve its master side (the
                      default). The first line of output is "pty: /dev/pts/N": the host
                      opens that path. It may close and reopen it as often as it likes;
                      while nobody has it open, what the module sends is lost, as on a
                      real line with nothing attached.
  --device PATH       Serve a real serial port instead, e.g. /dev/ttyUSB0: 8 data bits,
                      no parity, 1 stop bit, no flow control.
  --baud N            Bit rate for --device (default 9600). On a pseudo-terminal: answer
                      only while the host has set the line to N bit/s, as a module at that
                      rate does (a pseudo-terminal carries the host's line settings, read
                      here from its master side, though not their timing); bytes that come
                      at any other setting are noted and ignored.

The module:
  --only motion|hand  Simulate one kind only; frames of the other kind are ignored.
  --motion T,L,D,ID   Initial motion parameters: radar threshold (0-16777215), light
                      threshold (0-255), delay (0-65535), ID (0-4294967295).
                      Default 1000,30,100,12345678.
  --hand M,MT,TH,H,L,DC,DIST
                      Initial hand-sweep parameters: control mode (0-255), mask time
                      (0-65535), threshold (0-65535), high frequency (0-255), low
                      frequency (0-255), DC component (0-65535), distance (0-255).
                      Default 1,500,300,20,5,2048,50.
  --firmware N        Hand-sweep firmware version, 0-16777215; its decimal digits, six
                      with leading zeros, read in pairs: 10203 (default) is V1.2.3,
                      123456 is V12.34.56.

Misbehaviour, to test a host:
  --silent            Receive and store, but never answer a request (unasked reports
                      still go out when --unasked asks for them).
  --delay MS          Answer every request MS milliseconds late.
  --confirm-report    Motion: after the setting confirmation, also send the parameter
                      report (sensorcfg completes a write only when a report comes).
  --acks              Hand-sweep: acknowledge a read request (sub-code 01 or 02) before
                      sending the data.
  --acks-only         Hand-sweep: acknowledge a read request (sub-code 01 or 02) and send
                      no data at all.
  --bad-checksum      Hand-sweep: every reply carries a wrong checksum.
  --unasked S         Every S seconds send, unasked, the motion parameter report and/or
                      the hand-sweep parameter reply, one for each simulated kind.
  --ignore-writes     Answer a write as usual (confirmation, parameter reply) but keep
                      the old parameters.
  --ignore-saves      Hand-sweep: never acknowledge a save request (nor store anything).
  --garbage           Send the bytes 00 11 22 before every frame.
  --split MS          Send one byte at a time, with MS milliseconds after each byte.
  --help              Show this text.

A loopback plug (for sensorctl selftest):
  --echo              Be no module: send back every byte received, at once and in order,
                      as a plug joining the line's transmit and receive pins does.
  --drop-every N      With --echo: every N-th byte received is lost.
  --garble-every N    With --echo: every N-th byte received comes back with its bits
                      inverted.

The jig (a production line puts one module after another on the same line):
  SIGUSR1             Takes the module off the jig, or puts a new one on. Off the jig,
                      frames from the host are printed and not answered, and frames not
                      yet sent are lost. Each module put on starts from the parameters
                      given above, with the next module ID: the first module has the ID
                      of --motion, the second that ID plus 1, and so on.
  --present-cycle ON_MS,OFF_MS
                      Leave each module on the jig for ON_MS milliseconds, then leave
                      the jig empty for OFF_MS, and so on. SIGUSR1 still toggles; the
                      cycle goes on from then.
  --pull-on-write K   The K-th module put on the jig (1 is the one there at start) is
                      taken off when the host's write reaches it, unanswered: a module
                      pulled out while it is being configured.

What it answers:
  3C 3A 06 FA 3A 3E             motion read: the 23-byte parameter report
                                3C 3A 17 FA 00 TT TT TT LL DD DD II II II II
                                00 00 00 00 00 00 3A 3E
  3C 3A 11 FD ... 00 3A 3E      motion write: stores the four values, confirms with
                                3C 3A 06 FD 3A 3E
  55 AA 01 06 03 A9 01 01 xx    hand-sweep read parameters: the parameter reply
                                55 AA 01 06 0C 15 0A + ten field bytes + checksum
  55 AA 01 06 03 A9 01 02 xx    hand-sweep read firmware: the firmware reply
                                55 AA 01 06 05 12 03 VV VV VV + checksum
  55 AA 01 06 03 A9 01 03 xx    hand-sweep save: the acknowledgement 55 AA 01 06 02 A9 03 B4
  55 AA 01 06 0C 15 0A ...      hand-sweep parameter frame with a valid checksum: stores
                                the seven values, answers with the parameter reply
  The last byte xx of the three fixed requests is not examined. Acknowledgements
  (--acks) are 55 AA 01 06 02 A9 SS + checksum, sub-code SS in byte 6. Other frames
  are printed and ignored.

Output, one line each, flushed at once:
  pty: /dev/pts/N         first line, pseudo-terminal only
  rx 3C 3A 06 FA 3A 3E    a frame received
  rx-garbage 00 11        received bytes that belong to no frame
  tx 3C 3A 17 ...         a frame sent, printed as its first byte goes out
  tx-garbage 00 11 22     garbage sent
  note ...                what the module made of a frame; line and jig events
  echo 00 01 02 ...       bytes sent back by --echo, as they go
It stops cleanly on SIGINT (Ctrl-C) or SIGTERM with status 0. Status 1: the line could
not be opened or failed; 2: a bad command line.

Examples:
  sensorsim
      both modules on a new pseudo-terminal; point the host at the printed path
  sensorsim --only hand --acks --split 5
      a hand-sweep module that acknowledges reads and sends one byte every 5 ms
  sensorsim --delay 4000
      answers only after sensorcfg's 3-second time-out
  sensorsim --only motion --present-cycle 2000,1000
      a new motion module on the jig every 3 seconds, for a sensorctl batch run
  sensorsim --device /dev/ttyUSB1 --baud 115200 --only motion --confirm-report
      with a null-modem cable between /dev/ttyUSB1 and another port (of this PC or
      another one, e.g. COM3 on Windows): choose that port and 115200 in sensorcfg
)";

namespace {

// Accepts plain decimal digits from 0 to `max`. The first character is tested by hand because
// strtoull skips leading blanks and takes a sign: "-1" would come back as a huge positive number
// instead of an error. `value` may be overwritten even when the result is false, so it is to be
// used only after true.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long &value) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char *end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    // Three ways to fail: a number too big for unsigned long long sets errno, "12x" leaves `end`
    // at the x, and 256 against a limit of 255 fails the last comparison.
    return errno == 0 && *end == '\0' && value <= max;
}

// "a,b,c" into numbers with the given upper limits, one per item.
bool parse_list(const std::string &text, const std::vector<unsigned long long> &limits,
                std::vector<unsigned long long> &values) {
    // Items are split first and counted before any is parsed, so a list of the wrong length is
    // refused as a whole. An empty item in the middle, as in "1,,3", stays in the list and is then
    // refused by parse_number().
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        items.push_back(item);
    // getline() gives no item for the nothing after a last comma. Without this, "1,2,3," would
    // count as three items and pass where three are wanted.
    if (!text.empty() && text.back() == ',')
        items.push_back("");
    // Equal counts are also what makes limits[i] and values[i] valid for each item below.
    if (items.size() != limits.size())
        return false;
    // `values` gets its full size here so that parse_number() can write straight into it. If a
    // later item fails, the earlier ones are already filled in, so the contents count only after
    // true.
    values.assign(limits.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!parse_number(items[i], limits[i], values[i]))
            return false;
    return true;
}

} // namespace

// On an error the returned options hold whatever was read before it, so `error` has to be checked
// before they are used.
ParsedOptions parse_options(int argc, char **argv) {
    ParsedOptions parsed;
    SimOptions &options = parsed.options;
    // A pseudo-terminal is already what an empty device means, so this is kept only for the
    // conflict check after the loop.
    bool pty = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool has_value = false;
        const auto equals = name.find('=');
        // Only names that begin with two dashes are split, and at the first equals sign, so
        // "--device=/dev/a=b" gives the path "/dev/a=b". A value passed as a separate argument
        // never gets here, because take_value() has already stepped over it.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        // Takes the option's value from "--name=value" or from the next argument.
        auto take_value = [&]() {
            // The value from "--name=value" is in place already. It may be empty, as in "--baud=",
            // and is then left to the range or content check of the option.
            if (has_value)
                return true;
            if (i + 1 >= argc)
                return false;
            // Moves the loop's own index, so the argument used as a value is not read again as an
            // option. It is taken as it stands, even if it begins with dashes.
            value = argv[++i];
            return true;
        };
        auto fail = [&](const std::string &why) {
            // `name` has lost any "=value" by now, so the message reads like "--baud: needs a bit
            // rate, e.g. 9600". The lambda returns a copy of `parsed`, which lets a branch report
            // and leave in one statement.
            parsed.error = name + ": " + why;
            return parsed;
        };
        auto flag = [&](bool &target) {
            // Refuses "--silent=1" and leaves the target unchanged. In "--silent 1" the flag is
            // set and the 1 becomes the next argument, which then fails as an unknown option.
            if (has_value)
                return false;
            target = true;
            return true;
        };
        unsigned long long number = 0;
        std::vector<unsigned long long> values;

        if (name == "--help" || name == "-h") {
            // Parsing goes on after this, so a later bad argument can leave both `help` and
            // `error` set.
            parsed.help = true;
        } else if (name == "--pty") {
            if (!flag(pty))
                return fail("takes no value");
        } else if (name == "--device") {
            // An empty path is refused because an empty device stands for the pseudo-terminal.
            if (!take_value() || value.empty())
                return fail("needs a device path");
            options.device = value;
        } else if (name == "--baud") {
            // parse_number() lets 0 through, so it is excluded separately. The upper limit also
            // keeps the cast to int below from losing anything.
            if (!take_value() || !parse_number(value, 4000000, number) || number == 0)
                return fail("needs a bit rate, e.g. 9600");
            options.baud = static_cast<int>(number);
            // 9600 is the default as well, so the number alone cannot tell "--baud 9600" from no
            // --baud at all; on a pseudo-terminal the two behave differently.
            options.baud_given = true;
        } else if (name == "--only") {
            if (!take_value() || (value != "motion" && value != "hand"))
                return fail("needs motion or hand");
            // Both switches are set each time, so after "--only motion --only hand" only the
            // hand-sweep module is left on.
            options.module.motion = value == "motion";
            options.module.hand = value == "hand";
        } else if (name == "--motion") {
            // The limits are the largest values of the fields on the wire: three bytes for the
            // threshold, then one, two and four. Any value that passes therefore survives the
            // casts below and the three-byte threshold field of the motion frames.
            if (!take_value() || !parse_list(value, {0xFFFFFF, 0xFF, 0xFFFF, 0xFFFFFFFF}, values))
                return fail("needs threshold,light,delay,id within 0-16777215,0-255,0-65535,0-4294967295");
            MotionParams &motion = options.module.motion_params;
            // Reached only when all four values are valid, so a bad list changes none of the
            // motion parameters.
            motion.threshold = static_cast<std::uint32_t>(values[0]);
            motion.light = static_cast<std::uint8_t>(values[1]);
            motion.delay = static_cast<std::uint16_t>(values[2]);
            motion.id = static_cast<std::uint32_t>(values[3]);
        } else if (name == "--hand") {
            // The seven limits stand in the order of the assignments below, and each matches the
            // width of its field: 0xFF for one byte, 0xFFFF for two.
            if (!take_value() || !parse_list(value, {0xFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFFFF, 0xFF}, values))
                return fail("needs mode,mask time,threshold,high,low,dc,distance within "
                            "0-255,0-65535,0-65535,0-255,0-255,0-65535,0-255");
            HandParams &hand = options.module.hand_params;
            hand.mode = static_cast<std::uint8_t>(values[0]);
            hand.mask_time = static_cast<std::uint16_t>(values[1]);
            hand.threshold = static_cast<std::uint16_t>(values[2]);
            hand.freq_high = static_cast<std::uint8_t>(values[3]);
            hand.freq_low = static_cast<std::uint8_t>(values[4]);
            hand.dc = static_cast<std::uint16_t>(values[5]);
            hand.distance = static_cast<std::uint8_t>(values[6]);
        } else if (name == "--firmware") {
            // The firmware reply has three bytes for this number, hence 24 bits. The default 10203
            // goes out as 00 27 DB.
            if (!take_value() || !parse_number(value, 0xFFFFFF, number))
                return fail("needs a number 0-16777215, e.g. 10203 for V1.2.3");
            options.module.firmware = static_cast<std::uint32_t>(number);
        } else if (name == "--silent") {
            if (!flag(options.silent))
                return fail("takes no value");
        } else if (name == "--delay") {
            // Zero is allowed here, unlike for the other times, and equals the default of no
            // delay. The limit is one hour.
            if (!take_value() || !parse_number(value, 3600000, number))
                return fail("needs milliseconds");
            options.delay_ms = static_cast<int>(number);
        } else if (name == "--confirm-report") {
            if (!flag(options.module.report_after_confirm))
                return fail("takes no value");
        } else if (name == "--acks") {
            if (!flag(options.module.hand_acks))
                return fail("takes no value");
        } else if (name == "--acks-only") {
            if (!flag(options.module.hand_acks_only))
                return fail("takes no value");
        } else if (name == "--bad-checksum") {
            if (!flag(options.module.break_checksum))
                return fail("takes no value");
        } else if (name == "--unasked") {
            // Zero is refused because unasked_s uses it for "never"; leaving the option out is the
            // way to say that. The limit of 86400 seconds is one day.
            if (!take_value() || !parse_number(value, 86400, number) || number == 0)
                return fail("needs a period of 1 or more seconds");
            options.unasked_s = static_cast<int>(number);
        } else if (name == "--ignore-writes") {
            if (!flag(options.module.ignore_writes))
                return fail("takes no value");
        } else if (name == "--ignore-saves") {
            if (!flag(options.module.ignore_saves))
                return fail("takes no value");
        } else if (name == "--present-cycle") {
            // Both phases need a length, since present_ms of 0 means that there is no cycle. Each
            // may last up to one hour.
            if (!take_value() || !parse_list(value, {3600000, 3600000}, values) || values[0] == 0 || values[1] == 0)
                return fail("needs ON_MS,OFF_MS, each 1 or more milliseconds");
            options.present_ms = static_cast<int>(values[0]);
            options.absent_ms = static_cast<int>(values[1]);
        } else if (name == "--pull-on-write") {
            // Modules are counted from 1, which leaves 0 free to mean that none is pulled.
            if (!take_value() || !parse_number(value, 1000000, number) || number == 0)
                return fail("needs the number of a module put on the jig, 1 or more");
            options.pull_on_write = static_cast<int>(number);
        } else if (name == "--echo") {
            if (!flag(options.echo))
                return fail("takes no value");
        } else if (name == "--drop-every" || name == "--garble-every") {
            // The two options share one check, and the name then decides which counter is set.
            // Zero is refused because it stands for "none" in both.
            if (!take_value() || !parse_number(value, 1000000, number) || number == 0)
                return fail("needs a count of bytes, 1 or more");
            (name == "--drop-every" ? options.drop_every : options.garble_every) = static_cast<int>(number);
        } else if (name == "--garbage") {
            if (!flag(options.garbage))
                return fail("takes no value");
        } else if (name == "--split") {
            // A pause of 0 is what leaving the option out gives, so an explicit 0 is refused.
            if (!take_value() || !parse_number(value, 60000, number) || number == 0)
                return fail("needs a pause of 1 or more milliseconds");
            options.split_ms = static_cast<int>(number);
        } else {
            // Uses the argument as typed, including any "=value" already cut from `name`.
            // Arguments without dashes end up here too, as no option takes them.
            parsed.error = "unknown option " + std::string(argv[i]);
            return parsed;
        }
    }
    // These checks wait until the loop is done so that the order of options does not matter:
    // "--drop-every 3 --echo" is as good as the reverse. If both conflicts are present, the first
    // is the one reported.
    if (pty && !options.device.empty())
        parsed.error = "--pty and --device exclude each other";
    else if ((options.drop_every > 0 || options.garble_every > 0) && !options.echo)
        parsed.error = "--drop-every and --garble-every need --echo";
    return parsed;
}

} // namespace sim
