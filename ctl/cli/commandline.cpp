#include "ctl/cli/commandline.h"

#include <algorithm>
#include <vector>

const char *const help_text = R"(Usage:
  sensorctl ports [--json]
  sensorctl [--port P] [--baud B] [--timeout MS] [--json] [--verbose] motion read
  sensorctl [...] motion write [--threshold N] [--delay N] [--light N] [--id N]
                               [--profile FILE] [--verify]
  sensorctl [...] hand read
  sensorctl [...] hand write [--mode N] [--mask-time N] [--threshold N] [--freq-high N]
                             [--freq-low N] [--dc N] [--distance N] [--profile FILE] [--verify]
                             [--save]
  sensorctl [...] hand save
  sensorctl [...] hand firmware
  sensorctl [--port P]... [...] batch motion|hand --profile FILE --record FILE [--count N]
                             [--station NAME] [--id-from N [--id-to M] | --same-id] [--no-save]
  sensorctl [--port P] [--baud B] [--timeout MS] [--json] [--verbose] detect
  sensorctl --port P [--baud B] [--json] [--verbose] selftest
  sensorctl [--json] report FILE...|postgresql://...
  sensorctl import FILE... --to postgresql://...
  sensorctl db init postgresql://...
  sensorctl --help | --version

sensorctl configures the radar motion module and the hand-sweep module on a serial port from
the command line: one module, or a whole production batch on one or several test jigs. It
speaks to the modules exactly as the sensorcfg window does: the same frames, a 50 ms pause
before each request, 1 ms after each byte sent.

Commands:
  ports             List the serial ports with what the system knows about them: driver and,
                    for USB adapters, vendor and product IDs, maker, product, serial number
                    and the /dev/serial/by-id link that names the adapter across replugs.
                    No device is opened. Control characters in what a device says about
                    itself are shown as \xHH (and a backslash as \\).
  motion read       Read the motion module's parameters.
  motion write      Write parameters to the motion module. Values not given are read from
                    the module first and written back as they were. Done when the module
                    confirms the setting.
  hand read         Read the hand-sweep module's parameters.
  hand write        Write parameters to the hand-sweep module, as motion write. Done when
                    the module acknowledges it or answers with its parameters. With --save,
                    the module then stores them (after the verify, with --verify).
  hand save         Have the hand-sweep module store its parameters; done when it
                    acknowledges.
  hand firmware     Read the hand-sweep module's firmware version.
  batch motion|hand Configure one module after another on the jig (see Batch).
  detect            Find which module is on the port and at which baud rate: at every rate
                    (only B with --baud) a motion read and a hand-sweep firmware read, each
                    with a short time-out (250 ms; --timeout changes it). Prints every
                    module that answers and its rate, both kinds when both are on the line;
                    status 1 when none answers. It only reads: nothing is written to a
                    module.
  selftest          Check the port and its adapter with a loopback plug (see Self-test).
  report FILE...    Sum up the record files of batches, of one station or several (see
                    Report); with a database's URI, the records in the database, summed up
                    by the server.
  import FILE...    Bring record files (older runs, stations without a network) into the
                    database of --to; a line already there is not added again.
  db init URI       Create sensorctl's tables in the database (a batch, import or report
                    also creates them on first use) or check their version.

Options:
  --port P          The port: a listed name (ttyUSB0) or a device path (/dev/ttyUSB0,
                    /dev/serial/by-id/..., /dev/pts/7). Without it the one USB or ACM adapter
                    present is used; a port built into the machine (ttyS0) is used only when
                    named. With no adapter or several, sensorctl names the ports and exits 2.
                    batch takes --port more than once: one jig on each port.
  --baud B          9600 (default), 14400, 19200, 38400, 57600, 115200 or 256000 bit/s;
                    8 data bits, no parity, 1 stop bit, no flow control.
  --timeout MS      How long to wait for each answer, in milliseconds (default 3000).
  --json            Print one JSON object instead of key=value lines.
  --verbose         Also print every frame in both directions, and what was made of it, on
                    standard error in the window's log form.
  --profile FILE    write, batch: take the values from a JSON object with the keys below;
                    what read --json prints is a profile. Values on the command line win.
                    A file larger than 1 MB is refused (status 2) before it is read whole.
  --verify          write: read the module back afterwards and compare every field.
  --save            hand write: have the module store the values written.
  --record FILE     batch: append one JSON line per module to FILE.
  --count N         batch: stop after N modules (default: run until interrupted).
  --station NAME    batch: the station named in each record (default: the host name); at
                    most 64 characters, no control characters (else status 2).
  --spool FILE      batch into a database: the station's local copy of every line, written
                    before it is delivered (default: sensorctl/spool/STATION-HASH.jsonl in
                    the user's data folder, ~/.local/share).
  --to URI          import: the database, postgresql://[user@]host[:port]/database[?...].
  --id-from N       batch motion: give each module its own ID, N, N+1, ... (see Batch).
  --id-to M         batch motion: the last ID --id-from may give (default 4294967295).
  --same-id         batch motion: write the profile's "id" into every module, as asked.
  --no-save         batch hand: do not have the modules store their parameters.
  --help            Show this text.
  --version         Show the version.

Values, and the range each can carry; a value outside it is refused before anything is sent,
never changed:
  motion  --threshold 0-16777215  --delay 0-65535  --light 0-255  --id 0-4294967295
  hand    --mode 0-255  --mask-time 0-65535  --threshold 0-65535  --freq-high 0-255
          --freq-low 0-255  --dc 0-65535  --distance 0-255

Output, on standard output (messages go to standard error):
  motion  threshold=N delay=N light=N id=N, one per line
          {"threshold":N,"delay":N,"light":N,"id":N} with --json
  hand    mode, mask_time, threshold, freq_high, freq_low, dc, distance, the same way
  firmware=V1.2.3 or {"firmware":"V1.2.3"}
  A write prints the values written, or with --verify the values read back, and with --save
  saved=1 (or "saved":true in its JSON object); save prints saved=1 or {"saved":true}.
  Output that cannot be written (a full disk, /dev/full, a closed standard output) is said on
  standard error and ends the command with status 6.

Batch:
  For each module: wait until a module answers on the port (a read every 500 ms); write the
  profile (fields the profile leaves out keep the module's values); read back and verify;
  hand-sweep: have it store its parameters and wait for its acknowledgement (unless
  --no-save); append the record; print one line with the running count; then wait until the
  module stops answering (it was taken off the jig, or another one was put on) before waiting
  for the next. A port that disappears (an adapter pulled) is waited for until it comes back.
  Ctrl-C, SIGTERM or SIGHUP (the terminal closed) finishes the module in hand and ends the
  batch with a summary; a second one ends it at once, and gives up the port on its way out.

  Module IDs: a motion profile that holds "id" is refused (status 2), since every module would
  get that same ID, unless --same-id asks for exactly that. With --id-from N each module gets
  the next ID instead, written into the record as "id_given". Before the ID goes out the batch
  appends and syncs a reservation line ("result":"reserved") under the record file's lock,
  after reading what others appended; the result line follows. A batch started again, or
  another batch on the same record file, goes on after the highest ID reserved or given there
  in the range, whatever became of that module, so no ID is given twice, whatever ends a batch
  (a crash, kill -9, a power cut). A line cut in the middle of its "id_given" counts as the
  highest ID of the range that starts with the digits left. Reservations without a result
  line, nor a later line whose "id_before" names them (modules of unknown outcome), are
  counted when a batch starts. Once the range is used up the
  batch ends with status 2 before the next module is written.

  Several jigs: with --port given more than once each port is a jig of its own, run in
  parallel with the others; each live line starts with its port; the summary counts per port
  and in total; --count and the IDs count over all jigs; one Ctrl-C finishes every module in
  hand. A port that disappears is waited for while the other jigs go on. Each jig is a process
  that ends with the batch however the batch ends. A jig that dies is named with its port, how
  it ended and the module it had in hand, which counts as failed. At most 256 --port; one
  device given twice (under two names) is refused (status 2).

  The record file only ever holds whole lines: each line is synced to the disk before the
  module's live line is printed, and a line that cannot be written whole (a full disk) is cut
  back off the file; the module then counts as failed and the batch stops with status 4. A
  file whose last line was cut off (a power cut) gets a line break first, said once on
  standard error. Each line is a JSON object:
    {"time":"2025-03-01T09:30:12.345+01:00","station":"line3","sensorctl":"0.2.0",
     "port":"ttyUSB0","kind":"motion","id":1001,"id_given":1001,"values":{...read back...},
     "result":"ok","ms":190}
  "result" is "ok", "mismatch" (with "differs": {"field":{"written":N,"read":N}}),
  "no-answer" or "not-saved" (hand-sweep: verified, but the save was not acknowledged);
  "id" is there for motion modules, "id_before" (the ID it answered with when put on the jig)
  for motion modules that answered, "id_given" with --id-from, "saved" for hand-sweep modules,
  "values" when the module was read back; "ms" is the time from the module's first answer to
  its verification (and save). --count counts every module recorded, whatever its result.
  Live lines that cannot be written never stop a jig: the record file is what counts; the
  batch then ends with status 6 if nothing else failed.

Self-test:
  For an adapter whose transmit and receive lines are joined and nothing else attached: a
  loopback plug, or a jumper between TXD and RXD (pins 2 and 3 of a 9-pin D-sub plug; TX and
  RX of a USB-TTL adapter). For each baud rate (only B with --baud) it opens the port, reads
  back the rate the driver reports, sends the 256 byte values 00 to FF through the same paced
  sender as every request (1 ms after each byte) and checks that they come back whole and in
  order, checks that a second open of the port is refused while it is open, and measures from
  the echo's arrival times the pause between bytes on the wire (median, minimum, and the mean
  over the whole echo) next to the byte time the rate alone explains (10 bits a byte). One
  row per rate with its verdict. A check that means nothing on this port shows "skip" and
  the reason is printed below the table: the rate on a pseudo-terminal, which takes any rate;
  the rate and the second open under an emulator. The pause passes when the mean or the
  median gap is at least 90 % of the larger of 1 ms and the byte time: an adapter that hands
  bytes over in bunches (a USB latency timer) brings the median and minimum near 0 but not
  the mean, and a sender that does not pause shows in both.
  Status 0 when every row passes, 4 when one fails, 3 when the port cannot be opened at all.

Report:
  Reads the record files that batches wrote, one JSON object a line, and prints what they
  hold. Every figure says what it counts:
  attempts   Each line with a "result" other than "reserved" is one attempt: one module on
             the jig once. Attempts per result, per station and port, and per day (the first
             ten bytes of "time" as recorded) count attempts: a module tried twice
             counts twice there. Lines without "station" count under the station "-".
  modules    An attempt is a retry of an earlier module when its "id_before" (the ID the
             module answered with when it was put on the jig) is the "id_given" of another
             attempt in the files read; a retry of a retry belongs to the same module. An
             attempt whose "id_before" is an ID that a "reserved" line holds and no attempt
             carries retries a module whose batch ended after giving it that ID: the
             reservation is that module's first attempt, one that did not pass. Every
             other attempt is a module of its own: modules are never joined by the ID read
             back, a default ID or anything else the records do not prove. (Should one
             "id_given" stand on several attempts, a retry naming it joins all of them.)
  first-pass yield  Modules whose first attempt (the earliest "time"; equal times, the one
             read first; a "time" that cannot be read counts as the latest) passed ("result"
             "ok"), over all modules.
  final yield       Modules whose last attempt (the latest "time"; equal times, the one read
             last) passed, over all modules.
  unknown outcome   "id_given" values of "reserved" lines that no attempt carries nor
             names as its "id_before" (a batch that ended between reserving an ID and
             recording the module, a module not seen again), plus reserved lines without an
             ID. They are not attempts and not in the yields.
  cycle time The "ms" of the attempts that have one: the median (the middle value; for an
             even count the mean of the two middle values) and the 95th percentile (nearest
             rank: the least value that 95 % of them do not exceed).
  IDs read back more than once  "id" values of passed attempts that stand on more than one
             of them, with the station and time of each: a sign of an ID given twice.
  Values are checked: "id", "id_given" and "id_before" must be whole numbers from 0 to
  4294967295, "ms" a number from 0 to 86400000; a value outside (or of another type) is left
  out and counted under "values out of range", and the rest of the line counts. Lines that
  are not one JSON object with a "result" (a line cut by a power failure) and lines longer
  than 1048576 bytes are skipped and counted, the first few named by file and line. A NUL
  byte ends a line too, so a run of zeros that a crash left does not hide the records after
  it. A device (/dev/zero) is refused as a record file (status 2).
  Strings (results, stations, ports, days, times, file names) are grouped by their exact
  bytes and printed, in the text and with --json alike, in a one-to-one form: a backslash as
  \\, control characters and bytes that are not UTF-8 as \xHH, C1 controls, line
  separators and format characters (zero-width, bidirectional) as \uHHHH (\UHHHHHHHH past
  U+FFFF). In the text a value that is empty, holds a space or starts with a double quote
  is in double quotes (a quote inside as \"). With --json one object holds the same
  figures: "attempts", "modules" ("count", "first_pass_ok", "first_pass_percent",
  "final_ok", "final_percent", "unknown_outcome"), "reservations", "attempts_per_result",
  "attempts_per_station_port", "attempts_per_day", "cycle_ms" ("attempts", "median", "p95"),
  "out_of_range", "skipped" and "ok_more_than_once".

Exit status:
  0  done (batch: every module passed)
  1  no answer within the time-out (detect: no module answered at any rate)
  2  usage or value error; nothing was sent (batch: also the module IDs used up; report: a
     record file cannot be read or is a device)
  3  the port cannot be opened, or went away during the command (the message says why)
  4  verify found a difference (the fields that differ are printed); batch: a module failed,
     or the record file could not be written; selftest: a row failed
  5  only garbled answers came (checksum failures, unknown frames)
  6  the command was done, but standard output could not be written
  7  the database cannot be reached, refused the login, or holds tables of a newer sensorctl;
     nothing was sent (the message names the database, without its password)

Examples:
  sensorctl --port ttyUSB0 --json motion read > profile.json
  sensorctl --port ttyUSB0 motion write --delay 60 --verify
  sensorctl --port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 \
            hand write --profile hand.json --verify --save
  sensorctl --port ttyUSB0 batch motion --profile profile.json --record line3.jsonl \
            --id-from 3000000 --id-to 3999999
  sensorctl --port ttyUSB0 --port ttyUSB1 batch hand --profile hand.json --record line3.jsonl
  sensorctl --port ttyUSB0 detect
  sensorctl report line3.jsonl line4.jsonl
  sensorctl --port ttyUSB0 --port ttyUSB1 batch motion --profile profile.json \
            --record postgresql://line3@db.factory/production --id-from 3000000 --id-to 3999999
  sensorctl import line7.jsonl --to postgresql://db.factory/production
  sensorctl report postgresql://db.factory/production

Many stations, one database:
  With --record postgresql://... each line goes first to the station's spool (synced, as a
  record file), then to the database in the background; when the database is away the batch
  goes on and delivers later, each line once. --id-from/--id-to name the factory's range in
  the database; each station takes its IDs from it in blocks of 20. The password is best kept
  in ~/.pgpass (or PGPASSFILE): a password in the URI is never printed, but the system shows
  command lines to other users.
)";

namespace {

// Which commands an option belongs to.
enum Scope : unsigned {
    for_ports = 1u << 0,
    for_read = 1u << 1,
    for_write = 1u << 2,
    for_save = 1u << 3,
    for_firmware = 1u << 4,
    for_batch = 1u << 5,
    for_detect = 1u << 6,
    for_selftest = 1u << 7,
    for_report = 1u << 8,
    for_import = 1u << 9,
    // Every command that opens a port.
    for_modules = for_read | for_write | for_save | for_firmware | for_batch | for_detect | for_selftest,
    for_all = for_ports | for_modules | for_report,
};

struct OptionRule {
    const char *name;
    bool takes_value;
    unsigned scope;
};

const std::vector<OptionRule> option_rules{
    {"--port", true, for_modules},
    {"--baud", true, for_modules},
    {"--timeout", true, for_modules & ~for_selftest},
    {"--json", false, for_all},
    {"--verbose", false, for_modules},
    {"--profile", true, for_write | for_batch},
    {"--verify", false, for_write},
    {"--record", true, for_batch},
    {"--count", true, for_batch},
    {"--save", false, for_write},
    {"--no-save", false, for_batch},
    {"--station", true, for_batch | for_report},
    {"--same-id", false, for_batch},
    {"--id-from", true, for_batch},
    {"--id-to", true, for_batch},
    {"--spool", true, for_batch},
    {"--to", true, for_import},
    // The report's filters and its page; since and until are read when the report runs.
    {"--since", true, for_report},
    {"--until", true, for_report},
    {"--kind", true, for_report},
    {"--html", false, for_report},
};

// Every command, by the words that name it.
struct CommandRule {
    const char *words;
    Command command;
    ModuleKind kind;
};

const std::vector<CommandRule> command_rules{
    {"ports", Command::Ports, ModuleKind::Motion},          {"motion read", Command::Read, ModuleKind::Motion},
    {"motion write", Command::Write, ModuleKind::Motion},   {"hand read", Command::Read, ModuleKind::Hand},
    {"hand write", Command::Write, ModuleKind::Hand},       {"hand save", Command::Save, ModuleKind::Hand},
    {"hand firmware", Command::Firmware, ModuleKind::Hand}, {"batch motion", Command::Batch, ModuleKind::Motion},
    {"batch hand", Command::Batch, ModuleKind::Hand},       {"detect", Command::Detect, ModuleKind::Motion},
    {"selftest", Command::Selftest, ModuleKind::Motion},    {"report", Command::Report, ModuleKind::Motion},
    {"import", Command::Import, ModuleKind::Motion},        {"db init", Command::DatabaseInit, ModuleKind::Motion},
};

QStringList words_of(const CommandRule &rule) {
    return QString::fromLatin1(rule.words).split(QLatin1Char(' '));
}

// The rule for an option other than a value, or nullptr for a name no rule knows.
const OptionRule *find_rule(const QString &name) {
    for (const OptionRule &rule : option_rules)
        if (name == QLatin1String(rule.name))
            return &rule;
    return nullptr;
}

struct Given {
    QString name;
    QString value;
};

QStringList options_given(const std::vector<Given> &options) {
    QStringList names;
    for (const Given &option : options)
        names << option.name;
    return names;
}

// The rates of the window's baud box.
const std::vector<int> baud_rates{9600, 14400, 19200, 38400, 57600, 115200, 256000};

// "a, b or c"
QString one_of(const QStringList &choices) {
    if (choices.size() < 2)
        return choices.join(QString());
    return choices.mid(0, choices.size() - 1).join(QLatin1String(", ")) + QLatin1String(" or ") + choices.last();
}

constexpr int max_timeout_ms = 3600000;

unsigned scope_of(Command command) {
    switch (command) {
    case Command::Ports:
        return for_ports;
    case Command::Read:
        return for_read;
    case Command::Write:
        return for_write;
    case Command::Save:
        return for_save;
    case Command::Firmware:
        return for_firmware;
    case Command::Batch:
        return for_batch;
    case Command::Detect:
        return for_detect;
    case Command::Selftest:
        return for_selftest;
    case Command::Report:
        return for_report;
    case Command::Import:
        return for_import;
    default:
        return 0;
    }
}

// The command from the words that are not options.
QString parse_words(const QStringList &words, Invocation &invocation) {
    if (words.isEmpty())
        return QStringLiteral("no command given");
    const QString &first = words.first();
    if (first == QLatin1String("report")) {
        invocation.command = Command::Report;
        invocation.files = words.mid(1);
        return invocation.files.isEmpty() ? QStringLiteral("report needs one or more record files") : QString();
    }
    if (first == QLatin1String("import")) {
        invocation.command = Command::Import;
        invocation.files = words.mid(1);
        return invocation.files.isEmpty() ? QStringLiteral("import needs one or more record files") : QString();
    }
    if (first == QLatin1String("db") && words.value(1) == QLatin1String("init")) {
        invocation.command = Command::DatabaseInit;
        invocation.files = words.mid(2);
        return invocation.files.size() == 1 ? QString() : QStringLiteral("db init needs the database's URI");
    }
    QStringList next_words; // what may follow `first`
    for (const CommandRule &rule : command_rules) {
        const QStringList named = words_of(rule);
        if (named == words) {
            invocation.command = rule.command;
            invocation.kind = rule.kind;
            return {};
        }
        if (named.first() == first && named.size() > 1)
            next_words << named[1];
    }
    if (first == QLatin1String("batch"))
        return QStringLiteral("batch needs the module kind: batch motion or batch hand");
    if (!next_words.isEmpty())
        return QStringLiteral("%1 needs one of %2").arg(first, one_of(next_words));
    for (const CommandRule &rule : command_rules)
        if (first == QLatin1String(rule.words))
            return QStringLiteral("%1 takes no further words").arg(first);
    return QStringLiteral("unknown command '%1'").arg(first);
}

// A station name goes into every record line and every report row: a control character could
// split a row or reach a terminal, and a long name makes long lines.
QString station_error(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("--station needs a name");
    const auto characters = name.toUcs4();
    if (characters.size() > max_station_characters)
        return QStringLiteral("--station takes at most %1 characters, not %2")
            .arg(max_station_characters)
            .arg(characters.size());
    for (const uint c : characters) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return QStringLiteral("--station must not hold control characters (U+%1)")
                .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

// A module ID as --id-from and --id-to take it.
QString parse_id(const QString &name, const QString &value, std::uint32_t &id) {
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok, 10);
    if (!ok || number > UINT32_MAX || value.startsWith(QLatin1Char('+')))
        return QStringLiteral("%1 must be a module ID from 0 to 4294967295, not %2").arg(name, value);
    id = static_cast<std::uint32_t>(number);
    return {};
}

QString parse_general(const QString &name, const QString &value, Invocation &invocation) {
    bool ok = false;
    if (name == QLatin1String("--port")) {
        if (value.isEmpty())
            return QStringLiteral("--port needs a port name or path");
        if (invocation.ports.contains(value))
            return QStringLiteral("--port %1 is given twice").arg(value);
        if (invocation.port.isEmpty())
            invocation.port = value;
        invocation.ports << value;
    } else if (name == QLatin1String("--baud")) {
        invocation.baud = value.toInt(&ok);
        invocation.baud_given = true;
        if (!ok || std::find(baud_rates.begin(), baud_rates.end(), invocation.baud) == baud_rates.end())
            return QStringLiteral("--baud must be one of 9600, 14400, 19200, 38400, 57600, 115200, 256000, not %1")
                .arg(value);
    } else if (name == QLatin1String("--timeout")) {
        const int ms = value.toInt(&ok);
        if (!ok || ms < 1 || ms > max_timeout_ms)
            return QStringLiteral("--timeout must be a whole number of milliseconds from 1 to %1, not %2")
                .arg(max_timeout_ms)
                .arg(value);
        invocation.timeout = std::chrono::milliseconds(ms);
        invocation.timeout_given = true;
    } else if (name == QLatin1String("--json")) {
        invocation.json = true;
    } else if (name == QLatin1String("--verbose")) {
        invocation.verbose = true;
    } else if (name == QLatin1String("--verify")) {
        invocation.verify = true;
    } else if (name == QLatin1String("--profile")) {
        invocation.profile = value;
    } else if (name == QLatin1String("--record")) {
        invocation.record = value;
    } else if (name == QLatin1String("--count")) {
        invocation.count = value.toInt(&ok);
        if (!ok || invocation.count < 1)
            return QStringLiteral("--count must be a whole number of modules, 1 or more, not %1").arg(value);
    } else if (name == QLatin1String("--save")) {
        invocation.save = true;
    } else if (name == QLatin1String("--no-save")) {
        invocation.save = false;
    } else if (name == QLatin1String("--station")) {
        if (QString error = station_error(value); !error.isEmpty())
            return error;
        if (invocation.command == Command::Report)
            invocation.stations << value; // any of these
        else
            invocation.station = value;
    } else if (name == QLatin1String("--same-id")) {
        invocation.same_id = true;
    } else if (name == QLatin1String("--id-from")) {
        std::uint32_t id = 0;
        if (QString error = parse_id(name, value, id); !error.isEmpty())
            return error;
        invocation.id_from = id;
    } else if (name == QLatin1String("--id-to")) {
        return parse_id(name, value, invocation.id_to);
    } else if (name == QLatin1String("--spool")) {
        if (value.isEmpty())
            return QStringLiteral("--spool needs a file");
        invocation.spool = value;
    } else if (name == QLatin1String("--to")) {
        invocation.to = value;
    } else if (name == QLatin1String("--since")) {
        invocation.since = value;
    } else if (name == QLatin1String("--until")) {
        invocation.until = value;
    } else if (name == QLatin1String("--kind")) {
        if (value == QLatin1String("motion"))
            invocation.record_kind = ModuleKind::Motion;
        else if (value == QLatin1String("hand"))
            invocation.record_kind = ModuleKind::Hand;
        else
            return QStringLiteral("--kind must be motion or hand, not %1").arg(value);
    } else if (name == QLatin1String("--html")) {
        invocation.html = true;
    }
    return {};
}

const Field *value_field(ModuleKind kind, const QString &name) {
    for (const Field &field : fields_of(kind))
        if (name == QLatin1String(field.option))
            return &field;
    return nullptr;
}

// Whether `name` is a value option of either kind, for a clearer message when it is misplaced.
bool is_value_option(const QString &name) {
    return value_field(ModuleKind::Motion, name) || value_field(ModuleKind::Hand, name);
}

// What only the whole line can tell.
QString check_combination(Invocation &invocation, const QStringList &given) {
    const bool batch = invocation.command == Command::Batch;
    const bool motion = invocation.kind == ModuleKind::Motion;
    if (invocation.command == Command::Write && !invocation.given.any() && invocation.profile.isEmpty())
        return QStringLiteral("%1 write needs values to write, or --profile").arg(kind_name(invocation.kind));
    if (batch && (invocation.profile.isEmpty() || invocation.record.isEmpty()))
        return QStringLiteral("batch needs --profile FILE and --record FILE");
    if (!invocation.spool.isEmpty() && !invocation.record.startsWith(QLatin1String("postgres")))
        return QStringLiteral("--spool is for a batch that records into a database (--record postgresql://...)");
    if (invocation.json && invocation.html)
        return QStringLiteral("--json and --html are two forms of the report: choose one");
    if (invocation.command == Command::Import && invocation.to.isEmpty())
        return QStringLiteral("import needs --to postgresql://..., the database");
    if (invocation.command == Command::Selftest && invocation.port.isEmpty())
        // It sends every byte value: never to a port that was not named for it.
        return QStringLiteral("selftest needs --port P, the port with the loopback plug");
    if (!batch && invocation.ports.size() > 1)
        return QStringLiteral("only batch takes --port more than once (one jig on each)");
    if (motion && (given.contains(QStringLiteral("--save")) || given.contains(QStringLiteral("--no-save"))))
        return QStringLiteral("--save and --no-save are for hand-sweep modules: the motion module has no save request");
    if (!motion && (given.contains(QStringLiteral("--same-id")) || invocation.id_from ||
                    given.contains(QStringLiteral("--id-to"))))
        return QStringLiteral("hand-sweep modules carry no ID; --same-id, --id-from and --id-to are for motion");
    if (given.contains(QStringLiteral("--id-to")) && !invocation.id_from)
        return QStringLiteral("--id-to needs --id-from");
    if (invocation.id_from && *invocation.id_from > invocation.id_to)
        return QStringLiteral("--id-from %1 is above --id-to %2").arg(*invocation.id_from).arg(invocation.id_to);
    if (invocation.id_from && invocation.same_id)
        return QStringLiteral("--same-id and --id-from contradict each other: choose one");
    if (batch && !motion && !given.contains(QStringLiteral("--no-save")))
        invocation.save = true; // a hand-sweep batch stores what it verified
    return {};
}

} // namespace

ParsedCommandLine parse_command_line(const QStringList &arguments) {
    ParsedCommandLine parsed;
    Invocation &invocation = parsed.invocation;

    // Help and version win over everything else on the line, as in most tools.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            invocation.command = Command::Help;
            return parsed;
        }
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        invocation.command = Command::Version;
        return parsed;
    }
    // Not in the help: what the build installs as the shell's completion.
    if (arguments == QStringList{QStringLiteral("--completion"), QStringLiteral("bash")}) {
        invocation.command = Command::Completion;
        return parsed;
    }

    std::vector<Given> options;
    QStringList words;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (!argument.startsWith(QLatin1String("--"))) {
            words << argument;
            continue;
        }
        QString name = argument;
        QString value;
        bool has_value = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        if (equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            has_value = true;
        }
        const OptionRule *rule = find_rule(name);
        const bool takes_value = rule ? rule->takes_value : is_value_option(name);
        if (!rule && !takes_value) {
            parsed.error = QStringLiteral("unknown option %1").arg(name);
            return parsed;
        }
        if (takes_value && !has_value) {
            if (i + 1 >= arguments.size()) {
                parsed.error = QStringLiteral("%1 needs a value").arg(name);
                return parsed;
            }
            value = arguments[++i];
        } else if (!takes_value && has_value) {
            parsed.error = QStringLiteral("%1 takes no value").arg(name);
            return parsed;
        }
        options.push_back({name, value});
    }

    parsed.error = parse_words(words, invocation);
    if (!parsed.error.isEmpty())
        return parsed;

    const unsigned scope = scope_of(invocation.command);
    invocation.given = ModuleValues(invocation.kind);
    for (const Given &option : options) {
        if (is_value_option(option.name)) {
            const Field *field = value_field(invocation.kind, option.name);
            if (invocation.command != Command::Write || !field) {
                parsed.error =
                    QStringLiteral("%1 is not an option of %2").arg(option.name, words.join(QLatin1Char(' ')));
                return parsed;
            }
            try {
                invocation.given.values[static_cast<std::size_t>(field - fields_of(invocation.kind).data())] =
                    parse_value(*field, option.value);
            } catch (const ValueError &refused) {
                parsed.error = QString::fromStdString(refused.what());
                return parsed;
            }
            continue;
        }
        const OptionRule *rule = find_rule(option.name);
        if ((rule->scope & scope) == 0) {
            parsed.error = QStringLiteral("%1 is not an option of %2").arg(option.name, words.join(QLatin1Char(' ')));
            return parsed;
        }
        parsed.error = parse_general(option.name, option.value, invocation);
        if (!parsed.error.isEmpty())
            return parsed;
    }

    parsed.error = check_combination(invocation, options_given(options));
    return parsed;
}

const std::vector<int> &known_baud_rates() {
    return baud_rates;
}

std::vector<CommandSyntax> command_syntax() {
    std::vector<CommandSyntax> commands;
    for (const CommandRule &rule : command_rules) {
        CommandSyntax syntax;
        syntax.words = words_of(rule);
        syntax.takes_files = rule.command == Command::Report || rule.command == Command::Import;
        for (const OptionRule &option : option_rules)
            if (option.scope & scope_of(rule.command))
                syntax.options.push_back({QLatin1String(option.name), option.takes_value});
        if (rule.command == Command::Write)
            for (const Field &field : fields_of(rule.kind))
                syntax.options.push_back({QLatin1String(field.option), true});
        commands.push_back(syntax);
    }
    return commands;
}
