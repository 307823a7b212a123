/*
 * Turns the command line into a ParsedOptions and builds the help text, both from one table of
 * option rows, so that what is accepted and what is shown stay together. parse_options() looks a
 * name up in the table, finds its value and hands it to the row's store function, which checks the
 * value and writes it into the options. help_text() walks the same rows in order, between two
 * fixed texts. The ranges of the two parameter lists come from the modules' field tables in
 * link/profile.h, and the defaults shown for them from the parameter structs. The tables are built
 * at first use and then only read, so references and pointers into them stay valid.
 */
#include "sim/options.h"

#include "link/profile.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// What comes before the options in the help, and what after them.
const char *const help_start = R"(sensorsim - a stand-in for the sensor modules that sensorcfg configures

Usage: sensorsim [--pty | --device PATH [--baud N]] [options]

sensorsim behaves like the radar motion module, the hand-sweep module, or both at once,
on a serial line. It answers a host's requests from parameters it keeps in memory and
prints every frame it receives and sends as a line of hex on standard output.

)";
// Appended to the help as it stands: it passes through neither wrapped() nor help_entry(), so its
// line breaks and columns are kept by hand. Nothing here is derived from the code, so a change to
// a frame, an output line or an exit status has to be repeated here.
const char *const help_end = R"(What it answers:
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

// The help's parts that list options, in their order.
enum class Section { Line, Module, Misbehaviour, Loopback, Jig };

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// Section added without a heading.
const char *heading(Section section) {
    switch (section) {
    case Section::Line:
        return "The line:";
    case Section::Module:
        return "The module:";
    case Section::Misbehaviour:
        return "Misbehaviour, to test a host:";
    case Section::Loopback:
        return "A loopback plug (for sensorctl selftest):";
    case Section::Jig:
        return "The jig (a production line puts one module after another on the same line):";
    }
    // Reached only by a value that is none of the enumerators; it gives the function a result on
    // that path too.
    return "";
}

// Takes plain decimal digits from 0 to `max`. The first character is checked here because strtoull
// would also take leading blanks and a sign, and would turn "-1" into a huge number. `value` may
// be written even when the result is false: "12x" leaves 12 in it, so callers use it only after
// true.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long &value) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull reports overflow through errno and does not clear it on success, so an error left
    // by an earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    // `end` must have reached the end of the text, which refuses "10ms". The errno test matters
    // when `max` is itself the largest value, since an overflowing number comes back as exactly
    // that.
    return errno == 0 && *end == '\0' && value <= max;
}

// "a,b,c" into numbers with the given upper limits, one per item.
bool parse_list(const std::string &text, const std::vector<unsigned long long> &limits,
                std::vector<unsigned long long> &values) {
    // Empty items are kept, so "1,,3" gives three items and then fails at the empty one in
    // parse_number().
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        items.push_back(item);
    // getline yields no item after a final comma: "1,2," would split into two items and pass for a
    // list of two. With the empty item added it has three and is refused.
    if (!text.empty() && text.back() == ',')
        items.push_back("");
    // Must come before the loop, which uses one index for items, limits and values. It also means
    // that a list is given whole; there is no way to leave out trailing items.
    if (items.size() != limits.size())
        return false;
    values.assign(limits.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!parse_number(items[i], limits[i], values[i]))
            return false;
    return true;
}

// Stores an option's value (empty for a flag); false when the value is not one it takes.
using Store = std::function<bool(const std::string &value, ParsedOptions &parsed)>;

// One option: how the help shows it, what it needs, and where its value goes. A row without
// `store` is no option but an entry of the help (a signal the simulator takes).
struct OptionRow {
    // Rows of one section must stand next to each other: help_text() prints a heading whenever the
    // section changes, so a stray row would repeat one.
    Section section;
    // Matched exactly by row_named(), dashes included; there are no abbreviations.
    const char *name;     // "--delay"
    const char *argument; // "MS"; nullptr: a flag, which takes no value
    std::string help;     // one or more lines, without the indent
    // Also the message when the value is missing altogether. Flags leave it empty because their
    // store functions return true whatever they are given.
    std::string needs;    // the refusal of a bad value: "needs milliseconds"
    // Called by parse_options() once for each time the option is given, so a repeated option
    // overwrites what it stored before. An empty function converts to false, which is how
    // row_named() tells help entries from options.
    Store store;
};

// The assignment is also the result: it yields true, which tells parse_options() that the value
// was taken.
Store flag(bool SimOptions::*member) {
    return [member](const std::string &, ParsedOptions &parsed) { return parsed.options.*member = true; };
}

// As flag(), for a member of the module configuration nested in the options.
Store module_flag(bool ModuleConfig::*member) {
    return [member](const std::string &, ParsedOptions &parsed) { return parsed.options.module.*member = true; };
}

// A whole number from `least` to `most`, stored in `member`.
Store number(int SimOptions::*member, unsigned long long least, unsigned long long most) {
    // Captures by copy, because the function is kept in the table long after number() has
    // returned. The lower limit is tested here since parse_number() knows only an upper one: with
    // `least` 1, "0" parses and is then refused.
    return [=](const std::string &value, ParsedOptions &parsed) {
        unsigned long long number = 0;
        if (!parse_number(value, most, number) || number < least)
            return false;
        // The cast keeps the value as long as `most` fits an int; the largest one the table passes
        // is 3600000.
        parsed.options.*member = static_cast<int>(number);
        return true;
    };
}

// One item of --motion or --hand: the field of the module's table it is (its key and range),
// how the help names it, and where the value goes in the parameters.
template <typename Params> struct ListItem {
    // Must be the key of a field in the module's table, since field_of() aborts on one it does not
    // find.
    const char *key;
    const char *words;
    // Narrows to the member's width without a check of its own; parameter_list() calls it after
    // the value has passed the field's upper limit.
    std::function<void(Params &, std::uint32_t)> set;
    // Used by list_help() on default parameters, to show the defaults without writing them out a
    // second time.
    std::function<std::uint32_t(const Params &)> get;
};

// The items in the order the option takes them, which for --motion is not the table's.
const std::vector<ListItem<MotionParams>> &motion_items() {
    // Static because parameter_list() keeps a reference to this vector inside the stored function.
    // The order here is the order of the values: "--motion 1000,30,100,7" sets threshold 1000,
    // light 30, delay 100 and id 7.
    static const std::vector<ListItem<MotionParams>> items{
        {"threshold", "radar threshold", [](MotionParams &p, std::uint32_t v) { p.threshold = v; },
         [](const MotionParams &p) { return std::uint32_t{p.threshold}; }},
        {"light", "light threshold", [](MotionParams &p, std::uint32_t v) { p.light = static_cast<std::uint8_t>(v); },
         [](const MotionParams &p) { return std::uint32_t{p.light}; }},
        {"delay", "delay", [](MotionParams &p, std::uint32_t v) { p.delay = static_cast<std::uint16_t>(v); },
         [](const MotionParams &p) { return std::uint32_t{p.delay}; }},
        {"id", "ID", [](MotionParams &p, std::uint32_t v) { p.id = v; },
         [](const MotionParams &p) { return std::uint32_t{p.id}; }},
    };
    return items;
}

const std::vector<ListItem<HandParams>> &hand_items() {
    // The order again decides which value goes where, and the keys and default values in the help
    // follow it. Adding an item changes how many values --hand requires.
    static const std::vector<ListItem<HandParams>> items{
        {"mode", "control mode", [](HandParams &p, std::uint32_t v) { p.mode = static_cast<std::uint8_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.mode}; }},
        {"mask_time", "mask time", [](HandParams &p, std::uint32_t v) { p.mask_time = static_cast<std::uint16_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.mask_time}; }},
        {"threshold", "threshold", [](HandParams &p, std::uint32_t v) { p.threshold = static_cast<std::uint16_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.threshold}; }},
        {"freq_high", "high frequency",
         [](HandParams &p, std::uint32_t v) { p.freq_high = static_cast<std::uint8_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.freq_high}; }},
        {"freq_low", "low frequency", [](HandParams &p, std::uint32_t v) { p.freq_low = static_cast<std::uint8_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.freq_low}; }},
        {"dc", "DC component", [](HandParams &p, std::uint32_t v) { p.dc = static_cast<std::uint16_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.dc}; }},
        {"distance", "distance", [](HandParams &p, std::uint32_t v) { p.distance = static_cast<std::uint8_t>(v); },
         [](const HandParams &p) { return std::uint32_t{p.distance}; }},
    };
    return items;
}

// The module's field of that key; the simulator takes the range the frame carries from it.
const Field &field_of(ModuleKind kind, const char *key) {
    // Compared as text; comparing the two keys as pointers would test addresses.
    for (const Field &field : fields_of(kind))
        if (std::string(field.key) == key)
            return field;
    // Comes to light as soon as option_rows() is built, since list_help() and list_needs() look up
    // the key of each item, and not just when --motion or --hand is given. A run without arguments
    // does not build the table.
    std::abort(); // a key the table lacks is a fault of this file
}

template <typename Params>
std::vector<unsigned long long> limits_of(ModuleKind kind, const std::vector<ListItem<Params>> &items) {
    // One limit per item, in item order, so that parse_list() checks each value against its own
    // field and returns them at the same indexes.
    std::vector<unsigned long long> limits;
    for (const ListItem<Params> &item : items)
        limits.push_back(field_of(kind, item.key).max);
    return limits;
}

// "needs threshold,light,delay,id within 0-16777215,0-255,0-65535,0-4294967295"
template <typename Params> std::string list_needs(ModuleKind kind, const std::vector<ListItem<Params>> &items) {
    std::string keys;
    std::string ranges;
    for (const ListItem<Params> &item : items) {
        keys += (keys.empty() ? "" : ",") + std::string(item.key);
        // The separator carries the "0-" of the range that follows it: limits 255 and 65535 give
        // "0-255", then ",0-65535".
        ranges += (ranges.empty() ? "0-" : ",0-") + std::to_string(field_of(kind, item.key).max);
    }
    return "needs " + keys + " within " + ranges;
}

// "Initial motion parameters: radar threshold (0-16777215), ...\nDefault 1000,30,100,12345678."
template <typename Params>
std::string list_help(ModuleKind kind, const char *what, const std::vector<ListItem<Params>> &items) {
    std::string text = std::string("Initial ") + what + " parameters: ";
    std::string defaults;
    // Takes the member initializers of the struct, the same values a module starts from when the
    // option is not given.
    const Params initial{};
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += std::string(items[i].words) + " (0-" + std::to_string(field_of(kind, items[i].key).max) + ")" +
                (i + 1 < items.size() ? ", " : ".");
        defaults += (i == 0 ? "" : ",") + std::to_string(items[i].get(initial));
    }
    // The line break puts the defaults on a line of their own; wrapped() keeps it, as it fills
    // each line of its input separately.
    return text + "\nDefault " + defaults + ".";
}

template <typename Params>
Store parameter_list(ModuleKind kind, const std::vector<ListItem<Params>> &items, Params ModuleConfig::*member) {
    // `items` is captured by reference and must outlive the table; both callers pass the static
    // vectors above. `kind` and `member` are copied because they end with this call.
    return [=, &items](const std::string &value, ParsedOptions &parsed) {
        std::vector<unsigned long long> values;
        // The whole list is checked before the first item is stored, so a refused list leaves the
        // parameters as they were.
        if (!parse_list(value, limits_of(kind, items), values))
            return false;
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].set(parsed.options.module.*member, static_cast<std::uint32_t>(values[i]));
        return true;
    };
}

// The order of the rows is the order of the help. The table is built once, and row_named() returns
// pointers into it, so it must not be changed afterwards.
const std::vector<OptionRow> &option_rows() {
    static const std::vector<OptionRow> rows{
        {Section::Line,
         "--pty",
         nullptr,
         "Create a pseudo-terminal pair and serve its master side (the\n"
         "default). The first line of output is \"pty: /dev/pts/N\": the host\n"
         "opens that path. It may close and reopen it as often as it likes;\n"
         "while nobody has it open, what the module sends is lost, as on a\n"
         "real line with nothing attached.",
         {},
         [](const std::string &, ParsedOptions &parsed) { return parsed.pty = true; }},
        {Section::Line, "--device", "PATH",
         "Serve a real serial port instead, e.g. /dev/ttyUSB0: 8 data bits,\n"
         "no parity, 1 stop bit, no flow control.",
         "needs a device path",
         [](const std::string &value, ParsedOptions &parsed) {
             parsed.options.device = value;
             // An empty path is refused, as in "--device=", because an empty device is what makes
             // main() create a pseudo-terminal.
             return !value.empty();
         }},
        {Section::Line, "--baud", "N",
         "Bit rate for --device (default 9600). On a pseudo-terminal: answer\n"
         "only while the host has set the line to N bit/s, as a module at that\n"
         "rate does (a pseudo-terminal carries the host's line settings, read\n"
         "here from its master side, though not their timing); bytes that come\n"
         "at any other setting are noted and ignored.",
         "needs a bit rate, e.g. 9600",
         [](const std::string &value, ParsedOptions &parsed) {
             unsigned long long number = 0;
             // The upper limit keeps the number within an int for the cast below; 0 parses as a
             // number and needs its own test.
             if (!parse_number(value, 4000000, number) || number == 0)
                 return false;
             parsed.options.baud = static_cast<int>(number);
             // Tells "--baud 9600" from the default 9600: on a pseudo-terminal the host's rate is
             // compared only when a rate was given.
             return parsed.options.baud_given = true;
         }},

        {Section::Module, "--only", "motion|hand", "Simulate one kind only; frames of the other kind are ignored.",
         "needs motion or hand",
         [](const std::string &value, ParsedOptions &parsed) {
             // Both members are set from the one word, so a later --only replaces an earlier one
             // instead of adding to it. A wrong word clears both, but the result is then false and
             // parsing ends with an error.
             parsed.options.module.motion = value == "motion";
             parsed.options.module.hand = value == "hand";
             return value == "motion" || value == "hand";
         }},
        {Section::Module, "--motion", "T,L,D,ID", list_help(ModuleKind::Motion, "motion", motion_items()),
         list_needs(ModuleKind::Motion, motion_items()),
         parameter_list(ModuleKind::Motion, motion_items(), &ModuleConfig::motion_params)},
        {Section::Module, "--hand", "M,MT,TH,H,L,DC,DIST", list_help(ModuleKind::Hand, "hand-sweep", hand_items()),
         list_needs(ModuleKind::Hand, hand_items()),
         parameter_list(ModuleKind::Hand, hand_items(), &ModuleConfig::hand_params)},
        {Section::Module, "--firmware", "N",
         "Hand-sweep firmware version, 0-16777215; its decimal digits, six\n"
         "with leading zeros, read in pairs: 10203 (default) is V1.2.3,\n"
         "123456 is V12.34.56.",
         "needs a number 0-16777215, e.g. 10203 for V1.2.3",
         [](const std::string &value, ParsedOptions &parsed) {
             unsigned long long number = 0;
             // The largest number that 24 bits hold, 16777215, since the version has 24 bits on
             // the wire.
             if (!parse_number(value, 0xFFFFFF, number))
                 return false;
             parsed.options.module.firmware = static_cast<std::uint32_t>(number);
             return true;
         }},

        {Section::Misbehaviour,
         "--silent",
         nullptr,
         "Receive and store, but never answer a request (unasked reports\n"
         "still go out when --unasked asks for them).",
         {},
         flag(&SimOptions::silent)},
        {Section::Misbehaviour, "--delay", "MS", "Answer every request MS milliseconds late.", "needs milliseconds",
         number(&SimOptions::delay_ms, 0, 3600000)},
        {Section::Misbehaviour,
         "--confirm-report",
         nullptr,
         "Motion: after the setting confirmation, also send the parameter\n"
         "report (sensorcfg completes a write only when a report comes).",
         {},
         module_flag(&ModuleConfig::report_after_confirm)},
        {Section::Misbehaviour,
         "--acks",
         nullptr,
         "Hand-sweep: acknowledge a read request (sub-code 01 or 02) before\n"
         "sending the data.",
         {},
         module_flag(&ModuleConfig::hand_acks)},
        {Section::Misbehaviour,
         "--acks-only",
         nullptr,
         "Hand-sweep: acknowledge a read request (sub-code 01 or 02) and send\n"
         "no data at all.",
         {},
         module_flag(&ModuleConfig::hand_acks_only)},
        {Section::Misbehaviour,
         "--bad-checksum",
         nullptr,
         "Hand-sweep: every reply carries a wrong checksum.",
         {},
         module_flag(&ModuleConfig::break_checksum)},
        {Section::Misbehaviour, "--unasked", "S",
         "Every S seconds send, unasked, the motion parameter report and/or\n"
         "the hand-sweep parameter reply, one for each simulated kind.",
         "needs a period of 1 or more seconds", number(&SimOptions::unasked_s, 1, 86400)},
        {Section::Misbehaviour,
         "--ignore-writes",
         nullptr,
         "Answer a write as usual (confirmation, parameter reply) but keep\n"
         "the old parameters.",
         {},
         module_flag(&ModuleConfig::ignore_writes)},
        {Section::Misbehaviour,
         "--ignore-saves",
         nullptr,
         "Hand-sweep: never acknowledge a save request (nor store anything).",
         {},
         module_flag(&ModuleConfig::ignore_saves)},
        {Section::Misbehaviour,
         "--garbage",
         nullptr,
         "Send the bytes 00 11 22 before every frame.",
         {},
         flag(&SimOptions::garbage)},
        {Section::Misbehaviour, "--split", "MS", "Send one byte at a time, with MS milliseconds after each byte.",
         "needs a pause of 1 or more milliseconds", number(&SimOptions::split_ms, 1, 60000)},
        {Section::Misbehaviour,
         "--help",
         nullptr,
         "Show this text.",
         {},
         [](const std::string &, ParsedOptions &parsed) { return parsed.help = true; }},

        {Section::Loopback,
         "--echo",
         nullptr,
         "Be no module: send back every byte received, at once and in order,\n"
         "as a plug joining the line's transmit and receive pins does.",
         {},
         flag(&SimOptions::echo)},
        {Section::Loopback, "--drop-every", "N", "With --echo: every N-th byte received is lost.",
         "needs a count of bytes, 1 or more", number(&SimOptions::drop_every, 1, 1000000)},
        {Section::Loopback, "--garble-every", "N",
         "With --echo: every N-th byte received comes back with its bits\n"
         "inverted.",
         "needs a count of bytes, 1 or more", number(&SimOptions::garble_every, 1, 1000000)},

        {Section::Jig,
         "SIGUSR1",
         nullptr,
         "Takes the module off the jig, or puts a new one on. Off the jig,\n"
         "frames from the host are printed and not answered, and frames not\n"
         "yet sent are lost. Each module put on starts from the parameters\n"
         "given above, with the next module ID: the first module has the ID\n"
         "of --motion, the second that ID plus 1, and so on.",
         {},
         {}},
        {Section::Jig, "--present-cycle", "ON_MS,OFF_MS",
         "Leave each module on the jig for ON_MS milliseconds, then leave\n"
         "the jig empty for OFF_MS, and so on. SIGUSR1 still toggles; the\n"
         "cycle goes on from then.",
         "needs ON_MS,OFF_MS, each 1 or more milliseconds",
         [](const std::string &value, ParsedOptions &parsed) {
             std::vector<unsigned long long> values;
             // The two limits also fix the number of items at two. Zero is refused because Jig
             // takes an on time of 0 to mean no schedule, and an off time of 0 would make the next
             // module due at once.
             if (!parse_list(value, {3600000, 3600000}, values) || values[0] == 0 || values[1] == 0)
                 return false;
             parsed.options.present_ms = static_cast<int>(values[0]);
             parsed.options.absent_ms = static_cast<int>(values[1]);
             return true;
         }},
        {Section::Jig, "--pull-on-write", "K",
         "The K-th module put on the jig (1 is the one there at start) is\n"
         "taken off when the host's write reaches it, unanswered: a module\n"
         "pulled out while it is being configured.",
         "needs the number of a module put on the jig, 1 or more", number(&SimOptions::pull_on_write, 1, 1000000)},
    };
    return rows;
}

// Finds the row an argument names, or returns nullptr when there is none. The pointer is into the
// static table and is not to be freed.
const OptionRow *row_named(const std::string &name) {
    // -h is --help's short form.
    const std::string wanted = name == "-h" ? "--help" : name;
    // Testing `store` leaves out the help-only rows, so "SIGUSR1" on the command line is an
    // unknown option and no empty function gets called.
    for (const OptionRow &row : option_rows())
        if (row.store && wanted == row.name)
            return &row;
    return nullptr;
}

// "  --delay MS          Answer every request ...": the name in a column of 20, the text after
// it; a longer name has its text on the next line.
std::string help_entry(const OptionRow &row) {
    constexpr std::size_t column = 20;
    std::string name = row.name;
    if (row.argument)
        name += std::string(" ") + row.argument;
    std::string entry = "  " + name;
    // Strictly shorter, so that at least one blank parts name and text. "--delay MS" has 10
    // characters and gets 10 blanks; "--hand M,MT,TH,H,L,DC,DIST" has 26 and its text moves to the
    // next line, indented by 22.
    if (name.size() < column)
        entry += std::string(column - name.size(), ' ');
    else
        entry += "\n" + std::string(column + 2, ' ');
    std::stringstream lines(row.help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // The first line continues after the name or the indent already written; later ones need
        // the indent of 22, which is the column plus the two leading blanks.
        entry += (first ? "" : std::string(column + 2, ' ')) + line + "\n";
        first = false;
    }
    return entry;
}

// Joins the lines of a paragraph and breaks them again before `width` columns.
std::string wrapped(const std::string &text, std::size_t width) {
    std::string out;
    std::stringstream paragraphs(text);
    std::string paragraph;
    // Each line break in the text ends a paragraph and stays in the result; an empty line comes
    // out as an empty line.
    while (std::getline(paragraphs, paragraph)) {
        std::stringstream words(paragraph);
        std::string word;
        std::string line;
        while (words >> word) {
            // The 1 is the blank before the word. At width 68 a line of 60 takes a word of 7,
            // which makes 68, but not one of 8. A word longer than the width gets a line to
            // itself, since an empty line is not broken.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        out += line + "\n";
    }
    // Each paragraph added a line break, and help_entry() adds its own, so the last one goes.
    // Empty text has none to remove, and pop_back on an empty string is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

} // namespace

std::string help_text() {
    std::string text = help_start;
    bool first = true;
    // The initial value equals Section::Line, the section of the first row, so comparing sections
    // alone would miss the first heading; `first` makes sure it is printed.
    Section section{};
    for (const OptionRow &row : option_rows()) {
        if (first || row.section != section) {
            text += std::string(first ? "" : "\n") + heading(row.section) + "\n";
            section = row.section;
            first = false;
        }
        // A copy, because the table is shared and constant and only the text shown is to be
        // wrapped.
        OptionRow shown = row;
        // With the indent of 22, a line of the help reaches at most column 90 unless a single word
        // is longer than 68.
        shown.help = wrapped(row.help, 68);
        text += help_entry(shown);
    }
    return text + "\n" + help_end;
}

// Reads the arguments from left to right and stops at the first error, which is left in `error`;
// options stored before it stay set, so the caller must look at `error` before using them. --help
// does not stop the reading: "--help --nope" sets both `help` and `error`, and main() looks at
// `help` first, while "--nope --help" ends before the help is seen.
ParsedOptions parse_options(int argc, char **argv) {
    ParsedOptions parsed;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool has_value = false;
        const auto equals = name.find('=');
        // Only names with two dashes are split, at the first equals sign, so a value may contain
        // more of them: "--device=/dev/a=b" gives the path "/dev/a=b". "-h=x" stays whole and is
        // unknown.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        const OptionRow *row = row_named(name);
        if (!row) {
            // Quotes the argument as typed, with any "=value", since `name` has been cut by now.
            parsed.error = "unknown option " + std::string(argv[i]);
            return parsed;
        }
        if (!row->argument) {
            // "--help=anything" shows the help, as it always has.
            if (has_value && name != "--help") {
                parsed.error = name + ": takes no value";
                return parsed;
            }
        } else if (!has_value) {
            // The value from the next argument.
            if (i + 1 >= argc) {
                parsed.error = name + ": " + row->needs;
                return parsed;
            }
            // Takes the next argument whatever it looks like and skips it as an option. "--delay
            // --silent" therefore tries "--silent" as the number and ends with "--delay: needs
            // milliseconds".
            value = argv[++i];
        }
        // The row's own check of the value; for a flag the value is empty, except with
        // "--help=anything", whose store function ignores it.
        if (!row->store(value, parsed)) {
            parsed.error = name + ": " + row->needs;
            return parsed;
        }
    }
    // Rules between options are checked after the loop, so the order on the command line does not
    // matter: "--drop-every 3 --echo" is as good as the reverse. `pty` is recorded for this test;
    // main() chooses the line by whether a device is given.
    if (parsed.pty && !parsed.options.device.empty())
        parsed.error = "--pty and --device exclude each other";
    else if ((parsed.options.drop_every > 0 || parsed.options.garble_every > 0) && !parsed.options.echo)
        parsed.error = "--drop-every and --garble-every need --echo";
    return parsed;
}

} // namespace sim
