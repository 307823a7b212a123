/*
 * Turns the argument list into an Invocation or one error message, and builds the help from the
 * same tables. parse_command_line splits options from words, parse_words picks the command row,
 * store_options runs the store function of each option, and check_line judges what depends on the
 * whole line. That order matters, since an option can be matched to its row only once the command
 * is known. The help functions walk the tables again and add fixed prose. Errors travel as
 * QStrings, and an empty one means success.
 */
#include "ctl/cli/commandline.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// ---- Values and checks of single options --------------------------------------------------

// The rates of the window's baud box.
const std::vector<int> baud_rates{9600, 14400, 19200, 38400, 57600, 115200, 256000};

// One hour. The message of store_timeout takes the figure from here.
constexpr int max_timeout_ms = 3600000;

// "a, b or c"
QString one_of(const QStringList &choices) {
    // With no choice or one there is nothing to separate, and last() needs a list that is not
    // empty. "init" comes back as it is; "read" and "write" become "read or write".
    if (choices.size() < 2)
        return choices.join(QString());
    return choices.mid(0, choices.size() - 1).join(QLatin1String(", ")) + QLatin1String(" or ") + choices.last();
}

// The member is a template argument, so each instance is a plain function with the signature that
// the store column of the option table calls. The value is ignored: parse_command_line has already
// refused one given to a flag.
template <auto member> QString set_flag(Invocation &invocation, const QString &) {
    invocation.*member = true;
    return {};
}

// For an option that turns a default off. It has an effect only if the default was set before the
// options are stored.
template <auto member> QString clear_flag(Invocation &invocation, const QString &) {
    invocation.*member = false;
    return {};
}

// Takes the text unchecked, even when it is empty. A second value does not get this far for the
// options that use it, because store_options refuses the repeat first.
template <auto member> QString set_text(Invocation &invocation, const QString &value) {
    invocation.*member = value;
    return {};
}

// Appends instead of replacing, for an option that may be repeated: report with --station A
// --station B leaves both names, in that order.
template <auto member> QString add_text(Invocation &invocation, const QString &value) {
    (invocation.*member) << value;
    return {};
}

// Keeps the ports in the order given in `ports`, and the first of them in `port` too. The test for
// a repeat compares spelling only, so ttyUSB0 and /dev/ttyUSB0 count as two ports here. Whether
// the command takes more than one port at all is decided in store_options before this is called.
QString store_port(Invocation &invocation, const QString &value) {
    if (value.isEmpty())
        return QStringLiteral("--port needs a port name or path");
    if (invocation.ports.contains(value))
        return QStringLiteral("--port %1 is given twice").arg(value);
    if (invocation.port.isEmpty())
        invocation.port = value;
    invocation.ports << value;
    return {};
}

// The number is stored before it is checked, so after an error the invocation must not be used.
// Text that is no number fails through `ok`, and 9601 fails because it is not in the list.
// baud_given tells a chosen 9600 from the default of the same value.
QString store_baud(Invocation &invocation, const QString &value) {
    bool ok = false;
    invocation.baud = value.toInt(&ok);
    invocation.baud_given = true;
    if (ok && std::find(baud_rates.begin(), baud_rates.end(), invocation.baud) != baud_rates.end())
        return {};
    // The message is made from the same list as the check, so a rate added there is named here
    // too. The rates in the help of --baud are typed by hand and need their own change.
    QStringList rates;
    for (const int rate : baud_rates)
        rates << QString::number(rate);
    return QStringLiteral("--baud must be one of %1, not %2").arg(rates.join(QLatin1String(", ")), value);
}

QString store_timeout(Invocation &invocation, const QString &value) {
    bool ok = false;
    const int ms = value.toInt(&ok);
    // Both ends are allowed: 1 and 3600000 pass, 0 and 3600001 do not. The user's text is filled
    // in by the last arg() call, so a %1 inside it is not taken for a place still to fill.
    if (!ok || ms < 1 || ms > max_timeout_ms)
        return QStringLiteral("--timeout must be a whole number of milliseconds from 1 to %1, not %2")
            .arg(max_timeout_ms)
            .arg(value);
    invocation.timeout = std::chrono::milliseconds(ms);
    invocation.timeout_given = true;
    return {};
}

// 0 is refused rather than read as "no limit"; leaving the option out is how a batch runs until it
// is interrupted. A number too large for an int fails in toInt and gets the same message.
QString store_count(Invocation &invocation, const QString &value) {
    bool ok = false;
    invocation.count = value.toInt(&ok);
    if (!ok || invocation.count < 1)
        return QStringLiteral("--count must be a whole number of modules, 1 or more, not %1").arg(value);
    return {};
}

// A station name goes into every record line and every report row: a control character could
// split a row or reach a terminal, and a long name makes long lines.
QString station_error(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("--station needs a name");
    // Converts to whole code points first, so a character that takes two UTF-16 units counts once
    // toward the limit and has its category looked up as one character.
    const auto characters = name.toUcs4();
    if (characters.size() > max_station_characters)
        return QStringLiteral("--station takes at most %1 characters, not %2")
            .arg(max_station_characters)
            .arg(characters.size());
    // The offending character is named by its code and not printed. A tab gives (U+0009), since
    // the hex digits are padded to at least four. The two separator categories are listed because
    // they break lines without being in the control category.
    for (const uint c : characters) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return QStringLiteral("--station must not hold control characters (U+%1)")
                .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

QString store_station(Invocation &invocation, const QString &value) {
    if (QString error = station_error(value); !error.isEmpty())
        return error;
    invocation.station = value;
    return {};
}

// A module ID as --id-from and --id-to take it.
QString parse_id(const QString &name, const QString &value, std::uint32_t &id) {
    // Base 10 is fixed, so 010 is ten and 0x10 is refused. Reading into 64 bits first lets the
    // range test catch 4294967296, which would become 0 in 32 bits. `id` is written only when the
    // value is accepted.
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok, 10);
    if (!ok || number > UINT32_MAX || value.startsWith(QLatin1Char('+')))
        return QStringLiteral("%1 must be a module ID from 0 to 4294967295, not %2").arg(name, value);
    id = static_cast<std::uint32_t>(number);
    return {};
}

// The number goes through a local so that id_from gets a value only when the text was valid.
// check_id_range relies on this when it dereferences id_from.
QString store_id_from(Invocation &invocation, const QString &value) {
    std::uint32_t id = 0;
    if (QString error = parse_id(QStringLiteral("--id-from"), value, id); !error.isEmpty())
        return error;
    invocation.id_from = id;
    return {};
}

// Writes straight into id_to, which parse_id leaves as it was on an error. No comparison with
// --id-from is made here, since that option may come later on the line; check_id_range does it at
// the end.
QString store_id_to(Invocation &invocation, const QString &value) {
    return parse_id(QStringLiteral("--id-to"), value, invocation.id_to);
}

QString store_spool(Invocation &invocation, const QString &value) {
    if (value.isEmpty())
        return QStringLiteral("--spool needs a file");
    invocation.spool = value;
    return {};
}

// Compares with kind_name, the same names that the messages and the help use. The match is exact,
// so case counts, and the invocation stays unchanged when neither name fits.
QString store_kind(Invocation &invocation, const QString &value) {
    for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand})
        if (value == kind_name(kind)) {
            invocation.record_kind = kind;
            return {};
        }
    return QStringLiteral("--kind must be motion or hand, not %1").arg(value);
}

// Called from check_line once all options are stored, because --record may stand after --spool on
// the line. A batch without --record does not get here: the missing option is reported first.
QString check_spool(const Invocation &invocation) {
    if (invocation.record.startsWith(QLatin1String("postgres")))
        return {};
    return QStringLiteral("--spool is for a batch that records into a database (--record postgresql://...)");
}

// The dereference needs --id-from on the line. That holds because this check sits in the row of
// --id-from, and check_line runs a row's check only when its option was given. Equal ends pass and
// make a range of one ID.
QString check_id_range(const Invocation &invocation) {
    if (*invocation.id_from <= invocation.id_to)
        return {};
    return QStringLiteral("--id-from %1 is above --id-to %2").arg(*invocation.id_from).arg(invocation.id_to);
}

// Said when an option of one module kind is given to the other's command.
const char *const only_hand_saves =
    "--save and --no-save are for hand-sweep modules: the motion module has no save request";
// Returned by refusal(), for example for batch hand --id-from 5: batch motion takes that option
// and batch hand does not, so the user learns the reason instead of only that it is not an option.
const char *const only_motion_has_ids =
    "hand-sweep modules carry no ID; --same-id, --id-from and --id-to are for motion";

// ---- The help's prose, and the exit statuses ---------------------------------------------------

const char *const intro =
    R"(sensorctl configures the radar motion module and the hand-sweep module on a serial port from
the command line: one module, or a whole production batch on one or several test jigs. It
speaks to the modules exactly as the sensorcfg window does: the same frames, a 50 ms pause
before each request, 1 ms after each byte sent.)";

// After the lines made from the field tables.
const char *const output_rest = R"(  firmware=V1.2.3 or {"firmware":"V1.2.3"}
  A write prints the values written, or with --verify the values read back, and with --save
  saved=1 (or "saved":true in its JSON object); save prints saved=1 or {"saved":true}.
  Output that cannot be written (a full disk, /dev/full, a closed standard output) is said on
  standard error and ends the command with status 6.)";

// Printed as it stands, with its own line breaks, where wrapped() never touches it. The figures in
// it, such as the 500 ms between reads, are typed text, so a change to the behaviour needs a
// change here as well.
const char *const batch_section = R"(Batch:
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
  batch then ends with status 6 if nothing else failed.)";

// Carried by the selftest row of the command table. help_text() prints such sections in the order
// of the rows, which puts this one between Batch and Report.
const char *const selftest_section = R"(Self-test:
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
  Status 0 when every row passes, 4 when one fails, 3 when the port cannot be opened at all.)";

// Carried by the report row. The JSON keys and limits listed here are plain text, so one that
// changes in the report's output has to be changed here by hand.
const char *const report_section = R"(Report:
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
  "out_of_range", "skipped" and "ok_more_than_once", and for the page's charts
  "cycle_histogram" (20 equal buckets), "yield_per_day", "yield_per_station" (a module counts
  on the day and at the station of its last attempt) and "unknown_outcome_modules" (the
  first 100, by ID).
  Filters: --since, --until, --station and --kind keep only the records that match, from
  files and the database alike, and every figure is over those; a retry inside the window
  whose earlier attempts (or reservation) lie outside it counts as a module of its own, with
  the retry as its first attempt. --html prints one page with the same figures and charts of
  the yield per day and per station and of the cycle times.)";

// Printed after the exit statuses. In a raw string a backslash at the end of a line stays in the
// text, so the reader sees the shell's line continuations.
const char *const examples = R"(Examples:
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
  sensorctl report postgresql://db.factory/production)";

// No command row carries this text; help_text() adds it by name as the last section.
const char *const many_stations = R"(Many stations, one database:
  With --record postgresql://... each line goes first to the station's spool (synced, as a
  record file), then to the database in the background; when the database is away the batch
  goes on and delivers later, each line once. --id-from/--id-to name the factory's range in
  the database; each station takes its IDs from it in blocks of 20 and holds as many as it
  uses in 5 minutes at its own rate (at least 10, at most 1000); when they run out it says so
  and waits for the database, sending nothing without an ID. Every connection has TCP
  keepalives and a 10 s user time-out, and a batch's sessions have statement and lock
  time-outs; the same parameter in the URI wins. A line the database refuses is set aside in
  SPOOL.refused and counted in set_aside=N. The password is best kept in ~/.pgpass (on
  Windows %APPDATA%\postgresql\pgpass.conf) or PGPASSFILE: a password in the URI is never
  printed, but the system shows command lines to other users.)";

// An exit status with its explanation, from which status_section() makes one entry of the help.
struct StatusRow {
    ExitStatus status;
    const char *meaning;
};

// Row i has to hold status i. A new status needs a row at the matching place, or the assertion
// below stops the build.
constexpr StatusRow status_rows[]{
    {exit_done, "done (batch: every module passed)"},
    {exit_no_answer, "no answer within the time-out (detect: no module answered at any rate)"},
    {exit_usage, "usage or value error; nothing was sent (batch: also the module IDs used up; report: a record file "
                 "cannot be read or is a device, or a --since or --until is not a day or a time)"},
    {exit_port, "the port cannot be opened, or went away during the command (the message says why)"},
    {exit_mismatch, "verify found a difference (the fields that differ are printed); batch: a module failed, or the "
                    "record file could not be written; selftest: a row failed; import: lines the database refused "
                    "(each named FILE:LINE), every other line added"},
    {exit_garbled, "only garbled answers came (checksum failures, unknown frames)"},
    {exit_output, "the command was done, but standard output could not be written"},
    {exit_database, "the database cannot be reached, refused the login, or holds tables of a newer sensorctl; nothing "
                    "was sent (the message names the database, without its password)"},
    {exit_spool, "a database batch could not keep its spool (a full disk): it stopped taking modules and delivered "
                 "what it held; the message names any record that reached neither the spool nor the database"},
};

// Runs at compile time. The loop compares the value in each row with its position, and the last
// line compares the number of rows with the number of statuses, so both a swapped pair and a
// missing last row are found.
constexpr bool every_status_in_order() {
    for (int i = 0; i < static_cast<int>(std::size(status_rows)); ++i)
        if (status_rows[i].status != i)
            return false;
    return std::size(status_rows) == exit_status_count;
}
static_assert(every_status_in_order(), "every exit status has its line in the help, in order");

} // namespace

// ---- The tables ------------------------------------------------------------------------------

const std::vector<CommandRow> &command_table() {
    // Made on the first call and then shared, so pointers to its rows stay valid while the program
    // runs. The order of the rows is the order of the help. parse_words takes the first row whose
    // words match, so a row whose words begin those of another must come after it. A row without a
    // listed form, such as batch hand, joins the help entry of the row before it and must follow
    // it directly.
    static const std::vector<CommandRow> rows{
        {"ports", Command::Ports, ModuleKind::Motion, in_ports, "ports",
         R"(List the serial ports with what the system knows about them: driver and, for USB adapters, vendor and product IDs, maker, product, serial number and the /dev/serial/by-id link that names the adapter across replugs. No device is opened. Control characters in what a device says about itself are shown as \xHH (and a backslash as \\).)"},
        {"motion read", Command::Read, ModuleKind::Motion, in_motion_read, "motion read",
         "Read the motion module's parameters."},
        {"motion write", Command::Write, ModuleKind::Motion, in_motion_write, "motion write",
         "Write parameters to the motion module. Values not given are read from the module first and written back "
         "as they were. Done when the module confirms the setting."},
        {"hand read", Command::Read, ModuleKind::Hand, in_hand_read, "hand read",
         "Read the hand-sweep module's parameters."},
        {"hand write", Command::Write, ModuleKind::Hand, in_hand_write, "hand write",
         "Write parameters to the hand-sweep module, as motion write. Done when the module acknowledges it or "
         "answers with its parameters. With --save, the module then stores them (after the verify, with --verify)."},
        {"hand save", Command::Save, ModuleKind::Hand, in_hand_save, "hand save",
         "Have the hand-sweep module store its parameters; done when it acknowledges."},
        {"hand firmware", Command::Firmware, ModuleKind::Hand, in_hand_firmware, "hand firmware",
         "Read the hand-sweep module's firmware version."},
        {"batch motion", Command::Batch, ModuleKind::Motion, in_batch_motion, "batch motion|hand",
         "Configure one module after another on the jig (see Batch).", Operands::None, nullptr, nullptr, batch_section},
        {"batch hand", Command::Batch, ModuleKind::Hand, in_batch_hand, nullptr, nullptr},
        {"detect", Command::Detect, ModuleKind::Motion, in_detect, "detect",
         "Find which module is on the port and at which baud rate: at every rate (only B with --baud) a motion read "
         "and a hand-sweep firmware read, each with a short time-out (250 ms; --timeout changes it). Prints every "
         "module that answers and its rate, both kinds when both are on the line; status 1 when none answers. It "
         "only reads: nothing is written to a module."},
        {"selftest", Command::Selftest, ModuleKind::Motion, in_selftest, "selftest",
         "Check the port and its adapter with a loopback plug (see Self-test).", Operands::None, nullptr, nullptr,
         selftest_section},
        {"report", Command::Report, ModuleKind::Motion, in_report, "report FILE...",
         "Sum up the record files of batches, of one station or several (see Report); with a database's URI, the "
         "records in the database, summed up by the server.",
         Operands::Files, "FILE...|postgresql://...", "report needs one or more record files", report_section},
        {"import", Command::Import, ModuleKind::Motion, in_import, "import FILE...",
         "Bring record files (older runs, stations without a network) into the database of --to; a line already "
         "there is not added again.",
         Operands::Files, "FILE...", "import needs one or more record files"},
        {"db init", Command::DatabaseInit, ModuleKind::Motion, in_db_init, "db init URI",
         "Create or migrate sensorctl's tables in place, and the group roles sensorctl_admin (owns them), "
         "sensorctl_station (appends records, takes ID blocks) and sensorctl_report (reads); grant those to login "
         "roles. The first run needs CREATEROLE.",
         Operands::OneUri, "postgresql://...", "db init needs the database's URI"},
    };
    return rows;
}

const std::vector<OptionRow> &option_table() {
    // Rows with the same name must stand next to each other, since options_section() names only
    // the first, and must not share a command, since row_for() takes the first match. --station
    // has two: for batch it stores one checked name, for report it collects several. The rows
    // without commands, --help and --version, can have a null store function because
    // parse_command_line returns or refuses before one would be called.
    static const std::vector<OptionRow> rows{
        OptionRow{"--port", "P", in_modules, store_port,
                  "The port: a listed name (ttyUSB0) or a device path (/dev/ttyUSB0, /dev/serial/by-id/..., "
                  "/dev/pts/7). Without it the one USB or ACM adapter present is used; a port built into the machine "
                  "(ttyS0) is used only when named. With no adapter or several, sensorctl names the ports and exits "
                  "2. batch takes --port more than once: one jig on each port."}
            .in_general()
            .repeatable_in(in_batches, "only batch takes --port more than once (one jig on each)")
            // It sends every byte value: never to a port that was not named for it.
            .required_in(in_selftest, "the port with the loopback plug")
            .offering(Offer::Devices),
        OptionRow{"--baud", "B", in_modules, store_baud,
                  "9600 (default), 14400, 19200, 38400, 57600, 115200 or 256000 bit/s; 8 data bits, no parity, 1 "
                  "stop bit, no flow control."}
            .in_general()
            .offering(Offer::BaudRates),
        OptionRow{"--timeout", "MS", in_modules & ~in_selftest, store_timeout,
                  "How long to wait for each answer, in milliseconds (default 3000)."}
            .in_general(),
        OptionRow{"--json", nullptr, in_ports | in_modules | in_report, set_flag<&Invocation::json>,
                  "Print one JSON object instead of key=value lines."}
            .in_general(),
        OptionRow{"--verbose", nullptr, in_modules, set_flag<&Invocation::verbose>,
                  "Also print every frame in both directions, and what was made of it, on standard error in the "
                  "window's log form."}
            .in_general(),
        OptionRow{"--profile", "FILE", in_writes | in_batches, set_text<&Invocation::profile>,
                  "write, batch: take the values from a JSON object with the keys below; what read --json prints is "
                  "a profile. Values on the command line win. A file larger than 1 MB is refused (status 2) before "
                  "it is read whole."}
            .required_in(in_batches)
            .offering(Offer::Files),
        OptionRow{"--verify", nullptr, in_writes, set_flag<&Invocation::verify>,
                  "write: read the module back afterwards and compare every field."},
        OptionRow{"--save", nullptr, in_hand_write, set_flag<&Invocation::save>,
                  "hand write: have the module store the values written."}
            .for_one_kind(only_hand_saves),
        OptionRow{"--record", "FILE", in_batches, set_text<&Invocation::record>,
                  "batch: append one JSON line per module to FILE."}
            .required_in(in_batches)
            .offering(Offer::Files),
        OptionRow{"--count", "N", in_batches, store_count,
                  "batch: stop after N modules (default: run until interrupted)."},
        OptionRow{"--station", "NAME", in_batches, store_station,
                  "batch: the station named in each record (default: the host name); at most 64 characters, no "
                  "control characters (else status 2)."},
        OptionRow{"--station", "NAME", in_report, add_text<&Invocation::stations>,
                  "report: only the records of that station; give it again for more (- for records without a "
                  "station)."}
            .repeatable_in(in_report, nullptr),
        OptionRow{"--spool", "FILE", in_batches, store_spool,
                  "batch into a database: the station's local copy of every line, written before it is delivered "
                  "(default: sensorctl/spool/STATION-HASH.jsonl in the user's data folder, ~/.local/share; on "
                  "Windows %LOCALAPPDATA%). Lines the database refuses go to SPOOL.refused beside it."}
            .checked_by(check_spool)
            .offering(Offer::Files),
        OptionRow{"--to", "URI", in_import, set_text<&Invocation::to>,
                  "import: the database, postgresql://[user@]host[:port]/database[?...]."}
            .required_in(in_import, "the database"),
        OptionRow{"--since", "DAY|TIME", in_report, set_text<&Invocation::since>,
                  "report: only records from that day (the date each station recorded) or that time on; a time "
                  "with an offset or Z (2026-03-02T06:00+01:00) is an instant, one without (2026-03-02T06:00) is "
                  "read on each station's own clock."},
        OptionRow{"--until", "DAY|TIME", in_report, set_text<&Invocation::until>,
                  "report: only records up to the end of that day, or before that time."},
        OptionRow{"--kind", "motion|hand", in_report, store_kind, "report: only the records of that kind of module."}.offering(
            Offer::Choices),
        OptionRow{"--html", nullptr, in_report, set_flag<&Invocation::html>,
                  "report: one self-contained HTML page (charts inline, nothing fetched) in the session's "
                  "language, instead of text."}
            .excluding("--json"),
        OptionRow{"--id-from", "N", in_batch_motion, store_id_from,
                  "batch motion: give each module its own ID, N, N+1, ... (see Batch)."}
            .for_one_kind(only_motion_has_ids)
            .checked_by(check_id_range),
        OptionRow{"--id-to", "M", in_batch_motion, store_id_to,
                  "batch motion: the last ID --id-from may give (default 4294967295)."}
            .needing("--id-from")
            .for_one_kind(only_motion_has_ids),
        OptionRow{"--same-id", nullptr, in_batch_motion, set_flag<&Invocation::same_id>,
                  R"(batch motion: write the profile's "id" into every module, as asked.)"}
            .excluding("--id-from")
            .for_one_kind(only_motion_has_ids),
        OptionRow{"--no-save", nullptr, in_batch_hand, clear_flag<&Invocation::save>,
                  "batch hand: do not have the modules store their parameters."}
            .for_one_kind(only_hand_saves),
        OptionRow{"--help", nullptr, 0, nullptr, "Show this text."}.ending_line(Command::Help),
        OptionRow{"--version", nullptr, 0, nullptr, "Show the version."}.ending_line(Command::Version),
    };
    return rows;
}

namespace {

// ---- Parsing -----------------------------------------------------------------------------------

QStringList words_of(const CommandRow &row) {
    // "batch motion" becomes two words, because the command line delivers them as separate
    // arguments and parse_words compares word by word.
    return QString::fromLatin1(row.words).split(QLatin1Char(' '));
}

// "--port P", "--json"
QString usage_name(const OptionRow &row) {
    const QString name = QLatin1String(row.name);
    return row.argument ? name + QLatin1Char(' ') + QLatin1String(row.argument) : name;
}

// The first row named `name`, or nullptr: the rows of one name all take a value or none.
const OptionRow *any_row_named(const QString &name) {
    // Used while the line is being split, when the command may not have been seen yet. Only the
    // name can be looked up at that point; row_for() finds the row that really applies later.
    for (const OptionRow &row : option_table())
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

// The row named `name` that `command` takes, or nullptr.
const OptionRow *row_for(const QString &name, const CommandRow &command) {
    // `commands` is a set of bits, one for each command row, so the same --station gives the batch
    // row under batch hand and the report row under report.
    for (const OptionRow &row : option_table())
        if (name == QLatin1String(row.name) && (row.commands & command.bit))
            return &row;
    return nullptr;
}

// The result points into the table of fields_of(kind). store_options turns it back into an index
// by subtracting the start of that table, so it must be the table's own element and not a copy.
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

QString not_an_option(const QString &name, const CommandRow &command) {
    return QStringLiteral("%1 is not an option of %2").arg(name, QLatin1String(command.words));
}

// Why `command` does not take `name`: the option's own words when the same command of the other
// module kind takes it, else that it is not one of its options.
QString refusal(const QString &name, const CommandRow &command) {
    for (const OptionRow &row : option_table()) {
        // For motion write --save the option's row belongs to hand write, the same command for the
        // other kind, so the row's own words are returned. For batch hand --save no batch command
        // takes the option, and the plain message is given.
        if (name != QLatin1String(row.name) || !row.other_kind)
            continue;
        for (const CommandRow &other : command_table())
            if ((row.commands & other.bit) && other.command == command.command && other.kind != command.kind)
                return QLatin1String(row.other_kind);
    }
    return not_an_option(name, command);
}

// The command the words that are not options name (nullptr: none), and in `error` what is
// wrong with them.
const CommandRow *parse_words(const QStringList &words, Invocation &invocation, QString &error) {
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return nullptr;
    }
    for (const CommandRow &row : command_table()) {
        const QStringList named = words_of(row);
        // mid() returns fewer words when the line is short, so "motion" alone does not equal
        // "motion read" and falls through to the message after the loop.
        if (words.mid(0, named.size()) != named)
            continue;
        invocation.command = row.command;
        invocation.kind = row.kind;
        invocation.files = words.mid(named.size());
        // None allows no operand, Files needs one or more and OneUri exactly one. So db init
        // without a URI, or with two, gets the row's own message, and ports with a further word is
        // told that it takes none.
        const qsizetype operands = invocation.files.size();
        if (row.operands == Operands::None && operands > 0)
            error = QStringLiteral("%1 takes no further words").arg(QLatin1String(row.words));
        else if ((row.operands == Operands::Files && operands == 0) ||
                 (row.operands == Operands::OneUri && operands != 1))
            error = QLatin1String(row.missing);
        return &row;
    }
    // No row matched in full. "hand" alone or "hand foo" gives "hand needs one of read, write,
    // save or firmware". A first word that starts no longer command is reported as unknown.
    const QString &first = words.first();
    QStringList next_words; // what may follow `first`
    for (const CommandRow &row : command_table()) {
        const QStringList named = words_of(row);
        if (named.first() == first && named.size() > 1)
            next_words << named[1];
    }
    error = next_words.isEmpty() ? QStringLiteral("unknown command '%1'").arg(first)
                                 : QStringLiteral("%1 needs one of %2").arg(first, one_of(next_words));
    return nullptr;
}

// What only the whole line can tell.
QString check_line(const Invocation &invocation, const CommandRow &command, const QStringList &given) {
    // Only the line itself is judged: a profile counts by its path being there, and an empty path
    // counts as none. What the file holds is not looked at here.
    if (invocation.command == Command::Write && !invocation.given.any() && invocation.profile.isEmpty())
        return QStringLiteral("%1 write needs values to write, or --profile").arg(kind_name(invocation.kind));

    // The command names all it cannot go without, once one is missing. Its first word names it
    // (batch, selftest, import).
    QStringList needed;
    // The options that are there are listed with those that are not, so batch motion --record x
    // still answers "batch needs --profile FILE and --record FILE".
    bool missing = false;
    for (const OptionRow &row : option_table()) {
        if (!(row.required & command.bit))
            continue;
        // With the row's explanation the message reads, for example, "selftest needs --port P, the
        // port with the loopback plug".
        needed << usage_name(row) +
                      (row.required_as ? QLatin1String(", ") + QLatin1String(row.required_as) : QString());
        missing = missing || !given.contains(QLatin1String(row.name));
    }
    // Returns before the rules below, so they can count on the required options being on the line.
    if (missing)
        return QStringLiteral("%1 needs %2").arg(words_of(command).first(), needed.join(QLatin1String(" and ")));

    for (const OptionRow &row : option_table()) {
        // Only rows that this command takes and the user gave are judged. A conflict is written in
        // one of its two rows only: --same-id names --id-from, and since `given` holds the whole
        // line the conflict is found whichever came first.
        if (!(row.commands & command.bit) || !given.contains(QLatin1String(row.name)))
            continue;
        if (row.needs && !given.contains(QLatin1String(row.needs)))
            return QStringLiteral("%1 needs %2").arg(QLatin1String(row.name), QLatin1String(row.needs));
        if (row.excludes && given.contains(QLatin1String(row.excludes)))
            return QStringLiteral("%1 and %2 contradict each other: choose one")
                .arg(QLatin1String(row.name), QLatin1String(row.excludes));
        // A row's check sees the invocation with all options stored, so it can compare two of them
        // whatever their order on the line was.
        if (row.check)
            if (QString error = row.check(invocation); !error.isEmpty())
                return error;
    }
    return {};
}

// One option as typed, split into name and value; the value of a flag is empty. These are kept in
// the order of the line until the command is known.
struct Given {
    QString name;
    QString value;
};

// Stores every option given into the invocation of `command`.
QString store_options(const std::vector<Given> &options, const CommandRow &command, Invocation &invocation) {
    // The names met so far, to notice a repeat. The first error ends the loop and leaves the
    // invocation partly filled, so the caller must stop there.
    QStringList seen;
    for (const Given &option : options) {
        const bool again = seen.contains(option.name);
        seen << option.name;
        // Options such as --delay have no row in the option table: they come from the field tables
        // and belong to the write commands alone. Any other command refuses them, and so does a
        // write of the other module kind when its own table lacks the name.
        if (is_value_option(option.name)) {
            const Field *field = value_field(invocation.kind, option.name);
            if (invocation.command != Command::Write || !field)
                return not_an_option(option.name, command);
            if (again)
                return QStringLiteral("%1 is given more than once").arg(option.name);
            // parse_value refuses a value by throwing. The exception is turned into text here, so
            // that errors leave the parser in one form.
            try {
                // `values` runs parallel to the field table, so the distance of `field` from the
                // table's start is its slot: the third field goes to values[2]. `given` must
                // already have been made for this kind, and the two calls of fields_of() must give
                // the same table.
                invocation.given.values[static_cast<std::size_t>(field - fields_of(invocation.kind).data())] =
                    parse_value(*field, option.value);
            } catch (const ValueError &refused) {
                return QString::fromStdString(refused.what());
            }
            continue;
        }
        const OptionRow *row = row_for(option.name, command);
        if (!row)
            return refusal(option.name, command);
        // A second value would silently replace the first.
        if (again && row->argument && !(row->repeatable & command.bit))
            return row->repeat_refused ? QString::fromLatin1(row->repeat_refused)
                                       : QStringLiteral("%1 is given more than once").arg(option.name);
        // A flag given twice arrives here twice, which changes nothing because it sets the same
        // value again. A store function can still refuse its value, as store_port does for the
        // same port twice.
        if (QString error = row->store(invocation, option.value); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace

// Leaves either an error or a complete invocation, so the caller must test `error` first. The line
// is read in stages: the options that override everything, the split into options and words, the
// command, its options, and at last the rules between them.
ParsedCommandLine parse_command_line(const QStringList &arguments) {
    ParsedCommandLine parsed;
    Invocation &invocation = parsed.invocation;

    // Help and version win over everything else on the line, as in most tools (help first, and
    // its short form -h too).
    for (const OptionRow &row : option_table()) {
        // A row without command bits ends the line. It matches a whole argument in any place, so
        // --help next to an unknown option still shows the help. --help=x does not match and is
        // refused further down as a flag with a value.
        if (row.commands != 0)
            continue;
        if (arguments.contains(QLatin1String(row.name)) ||
            (row.ends_line == Command::Help && arguments.contains(QStringLiteral("-h")))) {
            invocation.command = row.ends_line;
            return parsed;
        }
    }
    // Not in the help: what the build installs as the shell's completion.
    if (arguments == QStringList{QStringLiteral("--completion"), QStringLiteral("bash")}) {
        // Only these two arguments and nothing else count. With anything more on the line
        // --completion is reported as an unknown option.
        invocation.command = Command::Completion;
        return parsed;
    }

    // Options may stand before, between or after the words, so the line is first sorted into these
    // two lists. Nothing is stored in the invocation until the command has been found.
    std::vector<Given> options;
    QStringList words;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // It takes two dashes to make an option. An argument such as -x counts as a word, and is
        // then judged as part of the command or as an operand.
        if (!argument.startsWith(QLatin1String("--"))) {
            words << argument;
            continue;
        }
        QString name = argument;
        QString value;
        bool has_value = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        // The first equals sign splits, so the value may hold more of them: --spool=a=b gives the
        // file a=b. has_value marks even an empty value as given, which keeps --spool= from taking
        // the next argument as its value.
        if (equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            has_value = true;
        }
        const OptionRow *row = any_row_named(name);
        // A name without a row may still be a field option, which takes a value. Both kinds are
        // asked, because the command, and with it the kind, may come later on the line.
        const bool takes_value = row ? row->argument != nullptr : is_value_option(name);
        if (!row && !takes_value) {
            parsed.error = QStringLiteral("unknown option %1").arg(name);
            return parsed;
        }
        if (takes_value && !has_value) {
            if (i + 1 >= arguments.size()) {
                parsed.error = QStringLiteral("%1 needs a value").arg(name);
                return parsed;
            }
            // The next argument is taken whatever it starts with, so --delay -5 hands -5 to the
            // value check. Moving `i` on keeps it from being read again as a word or an option.
            value = arguments[++i];
        } else if (!takes_value && has_value) {
            parsed.error = QStringLiteral("%1 takes no value").arg(name);
            return parsed;
        }
        options.push_back({name, value});
    }

    const CommandRow *command = parse_words(words, invocation, parsed.error);
    // A row can come back together with an error, as for a report without files, so the pointer
    // alone does not tell success.
    if (!command || !parsed.error.isEmpty())
        return parsed;

    // Has to come before store_options, which writes the values into the slots of this kind's
    // fields.
    invocation.given = ModuleValues(invocation.kind);
    if (invocation.command == Command::Batch && invocation.kind == ModuleKind::Hand)
        invocation.save = true; // a hand-sweep batch stores what it verified, unless --no-save
    // Runs after the default for `save` is set; the other way round the default would undo
    // --no-save.
    parsed.error = store_options(options, *command, invocation);
    if (!parsed.error.isEmpty())
        return parsed;

    // The names alone, repeats included: check_line only asks whether an option is on the line.
    QStringList given;
    for (const Given &option : options)
        given << option.name;
    parsed.error = check_line(invocation, *command, given);
    return parsed;
}

// The list that --baud is checked against. The reference stays valid while the program runs.
const std::vector<int> &known_baud_rates() {
    return baud_rates;
}

// Gives the words and options of each command as plain data. It reads the tables that the parser
// uses, so a new row appears here without further work.
std::vector<CommandSyntax> command_syntax() {
    std::vector<CommandSyntax> commands;
    for (const CommandRow &row : command_table()) {
        CommandSyntax syntax;
        syntax.words = words_of(row);
        syntax.takes_files = row.operands == Operands::Files;
        // The field options are not in the option table and are added here for the write commands.
        // Each takes a number, and there is no list of choices to offer for it.
        if (row.command == Command::Write)
            for (const Field &field : fields_of(row.kind))
                syntax.options.push_back({QLatin1String(field.option), true, Offer::Nothing, QStringLiteral("N")});
        // A flag has a null `argument`, which becomes an empty placeholder here and sets the
        // entry's marker for taking a value to false.
        for (const OptionRow &option : option_table())
            if (option.commands & row.bit)
                syntax.options.push_back({QLatin1String(option.name), option.argument != nullptr, option.offer,
                                          QLatin1String(option.argument)});
        commands.push_back(syntax);
    }
    return commands;
}

// Uses the same test as parse_command_line, a row without commands, so the two agree on which
// options end the line.
QStringList line_ending_options() {
    QStringList names;
    for (const OptionRow &row : option_table())
        if (row.commands == 0)
            names << QLatin1String(row.name);
    return names;
}

// ---- The help ----------------------------------------------------------------------------------

namespace {

constexpr int help_width = 92;  // the generated parts; the prose paragraphs keep their own breaks
constexpr int text_column = 20; // where the texts of Commands and Options start

// `units` (words, or whole usage items) after `first`, in lines of at most help_width, each
// further line indented by `indent`; a `first` too long for its column stands on a line alone.
QString wrapped(const QString &first, const QStringList &units, int indent) {
    // A blank `first` gives just the margin, and one shorter than the indent is padded up to it.
    // One that is as long or longer gets its own line, unless it ends in a space, which lets the
    // units follow at once. With an indent of 20, "  --kind motion|hand" is exactly 20 characters
    // long, so its text starts on the next line.
    const QString margin(indent, QLatin1Char(' '));
    QString text = first;
    if (first.trimmed().isEmpty())
        text = margin;
    else if (first.size() < indent)
        text += QString(indent - first.size(), QLatin1Char(' '));
    else if (!first.endsWith(QLatin1Char(' ')))
        text += QLatin1Char('\n') + margin;
    // The length of the last line so far. Without a line break lastIndexOf gives -1, and the sum
    // comes to the whole size.
    int column = static_cast<int>(text.size() - text.lastIndexOf(QLatin1Char('\n')) - 1);
    bool fresh = true; // nothing yet after the margin or `first`: no space before the next unit
    for (const QString &unit : units) {
        const int space = fresh ? 0 : 1;
        // A line may be exactly help_width long. The second test matters for a unit wider than the
        // space after the margin: at the start of a line it is written anyway and overruns the
        // width, instead of leaving an empty line before it.
        if (column + space + unit.size() > help_width && column > indent) {
            text += QLatin1Char('\n') + margin;
            column = indent;
        } else if (space) {
            text += QLatin1Char(' ');
            ++column;
        }
        text += unit;
        column += static_cast<int>(unit.size());
        fresh = false;
    }
    // No line ends in a space: the one after a usage form's words when no option follows, the
    // one between two ranges where the line breaks.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Empty parts are dropped, so a double space in a text does not become an empty unit that would
// cost a space of its own.
QStringList words_in(const char *text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// One entry of the help: a command row and the rows that share its entry (batch hand with
// batch motion).
struct Entry {
    // Pointers into the static command table, at least one in each entry that entries() makes. The
    // first row supplies the listed form, the description and the operands shown for all of them.
    std::vector<const CommandRow *> rows;
    // The bits of all its rows together, so an option is shown in the entry as soon as one of the
    // rows takes it.
    unsigned bits = 0;
};

std::vector<Entry> entries() {
    std::vector<Entry> list;
    for (const CommandRow &row : command_table()) {
        // A row without a listed form goes to the entry before it. The test for an empty list
        // keeps back() valid even if the very first row had none.
        if (row.listed || list.empty())
            list.emplace_back();
        list.back().rows.push_back(&row);
        list.back().bits |= row.bit;
    }
    return list;
}

// The usage item of `row` in `entry`: "[--count N]", "--record FILE", "[--port P]...", with the
// options that need it inside its brackets and one that excludes it as its alternative:
// "[--id-from N [--id-to M] | --same-id]" (placed_inside() says which rows go inside another's).
QString usage_item(const OptionRow &row, const Entry &entry) {
    // For --id-from in the batch entry the first loop finds --id-to, which needs it, and adds
    // "[--id-to M]" by calling this function again. The second loop adds " | --same-id", and the
    // brackets close around the whole. The recursion ends only as long as no options need each
    // other in a circle.
    QString item = usage_name(row);
    bool alternatives = false;
    for (const OptionRow &other : option_table()) {
        if (!(other.commands & entry.bits) || other.general != row.general)
            continue;
        if (other.needs && row.name == QLatin1String(other.needs)) {
            item += QLatin1Char(' ') + usage_item(other, entry);
        }
    }
    // A loop of its own, so that an alternative follows everything that belongs to the option
    // itself. Only the alternative's name and argument are added, not what might in turn need it.
    for (const OptionRow &other : option_table()) {
        if (!(other.commands & entry.bits) || other.general != row.general)
            continue;
        if (other.excludes && row.name == QLatin1String(other.excludes)) {
            item += QLatin1String(" | ") + usage_name(other);
            alternatives = true;
        }
    }
    // An option stands without brackets only when every row of the entry requires it, as batch
    // motion and batch hand both do for --record. One that has an alternative can be left out in
    // favour of it and keeps its brackets.
    const bool required = (row.required & entry.bits) == entry.bits && !alternatives;
    if (!required)
        item = QLatin1Char('[') + item + QLatin1Char(']');
    // One row that allows repeats is enough. The dots go outside the brackets: "[--port P]...".
    if (row.repeatable & entry.bits)
        item += QLatin1String("...");
    return item;
}

// Whether `row` stands inside the usage item of the option it needs or excludes: when both are
// options of `entry` on the same side of its words.
bool placed_inside(const OptionRow &row, const Entry &entry) {
    // These conditions have to agree with the loops of usage_item(), or an option would be printed
    // twice or not at all. --html excludes --json, but --json stands before the words and --html
    // after them, so --html gets an item of its own.
    for (const char *anchor : {row.needs, row.excludes})
        if (anchor)
            for (const OptionRow &other : option_table())
                if (other.name == QLatin1String(anchor) && (other.commands & entry.bits) &&
                    other.general == row.general)
                    return true;
    return false;
}

// The usage items of the options of `entry` that stand before or after its words.
QStringList usage_items(const Entry &entry, bool general) {
    // Called twice for each entry, once for the options before the words and once for those after.
    // The items keep the order of the option table.
    QStringList items;
    for (const OptionRow &row : option_table())
        if ((row.commands & entry.bits) && row.general == general && !placed_inside(row, entry))
            items << usage_item(row, entry);
    return items;
}

// "batch motion|hand"
QString usage_words(const Entry &entry) {
    // Further rows add only their last word, so the rows of one entry may differ in that word
    // alone.
    QStringList words = words_of(*entry.rows.front());
    for (std::size_t i = 1; i < entry.rows.size(); ++i)
        words.last() += QLatin1Char('|') + words_of(*entry.rows[i]).last();
    return words.join(QLatin1Char(' '));
}

QString usage_section() {
    QString text = QStringLiteral("Usage:\n");
    // The items before the words in the form above. motion write has the same ones as motion read
    // and is shortened to "[...]"; batch differs by the dots after its port and is written out in
    // full.
    QStringList previous_general;
    for (const Entry &entry : entries()) {
        const QStringList general = usage_items(entry, true);
        QStringList head{QStringLiteral("sensorctl")};
        // The options before the words are often those of the form above: "[...]" says so.
        if (!general.isEmpty() && general == previous_general)
            head << QStringLiteral("[...]");
        else
            head += general;
        // Set for each entry, even one without such options, so "[...]" refers to the form
        // directly above and never skips over one.
        previous_general = general;
        head << usage_words(entry);
        if (entry.rows.front()->operand_usage)
            head << QLatin1String(entry.rows.front()->operand_usage);
        QStringList rest;
        // The field options of a write come from the field table. Each is in brackets because a
        // single one can be left out; that a write needs at least one value or a profile is
        // checked in check_line.
        for (const CommandRow *row : entry.rows)
            if (row->command == Command::Write)
                for (const Field &field : fields_of(row->kind))
                    rest << QStringLiteral("[%1 N]").arg(QLatin1String(field.option));
        rest += usage_items(entry, false);
        // The space added in the call below makes wrapped() go on in this line however long it is,
        // instead of moving the options to the next one.
        const QString first = QStringLiteral("  ") + head.join(QLatin1Char(' '));
        // Further lines start under the first option after the words, or further left.
        text += wrapped(first + QLatin1Char(' '), rest, std::min<int>(first.size() + 1, 31));
    }
    // Closes the section with the form that has no command, "sensorctl --help | --version", taken
    // from the table as well.
    text += QStringLiteral("  sensorctl ") + line_ending_options().join(QLatin1String(" | ")) + QLatin1Char('\n');
    return text;
}

QString commands_section() {
    QString text = QStringLiteral("Commands:\n");
    for (const Entry &entry : entries()) {
        // Only the first row is described. That is why batch hand can leave its description null:
        // it is never read.
        const CommandRow &row = *entry.rows.front();
        text += wrapped(QStringLiteral("  ") + QLatin1String(row.listed), words_in(row.description), text_column);
    }
    return text;
}

QString options_section() {
    QString text = QStringLiteral("Options:\n");
    const char *previous = nullptr;
    for (const OptionRow &row : option_table()) {
        // The rows of one option (--station for batch and for report) under one name.
        const bool same = previous && QLatin1String(previous) == QLatin1String(row.name);
        previous = row.name;
        // An empty name makes wrapped() write just the margin, so the second text of --station
        // starts in the text column below the first.
        const QString name = same ? QString() : QStringLiteral("  ") + usage_name(row);
        text += wrapped(name, words_in(row.help), text_column);
    }
    return text;
}

QString values_section() {
    QString text = QStringLiteral("Values, and the range each can carry; a value outside it is refused before anything "
                                  "is sent,\nnever changed:\n");
    for (const ModuleKind kind : {ModuleKind::Motion, ModuleKind::Hand}) {
        QStringList ranges;
        // The lower end is always shown as 0, and the upper end is the field's own maximum.
        for (const Field &field : fields_of(kind))
            ranges << QStringLiteral("%1 0-%2").arg(QLatin1String(field.option)).arg(field.max);
        // Two spaces between ranges: each range is one unit, joined by one space plus its own.
        for (int i = 0; i + 1 < ranges.size(); ++i)
            ranges[i] += QLatin1Char(' ');
        text += wrapped(QStringLiteral("  ") + kind_name(kind), ranges, 10);
    }
    return text;
}

QString output_section() {
    QStringList lines, objects, keys;
    // The motion keys are filled in twice, as "key=N" lines and as members of the JSON object. For
    // the hand-sweep module the names alone are listed, since its output has the same two forms.
    for (const Field &field : fields_of(ModuleKind::Motion)) {
        lines << QStringLiteral("%1=N").arg(QLatin1String(field.key));
        objects << QStringLiteral("\"%1\":N").arg(QLatin1String(field.key));
    }
    for (const Field &field : fields_of(ModuleKind::Hand))
        keys << QLatin1String(field.key);
    // A single arg() call with three strings fills all places at once, so text put into one is not
    // searched for the next. The lines from the tables come first, and output_rest goes on
    // directly below them with matching indentation.
    return QStringLiteral("Output, on standard output (messages go to standard error):\n"
                          "  motion  %1, one per line\n"
                          "          {%2} with --json\n"
                          "  hand    %3, the same way\n")
               .arg(lines.join(QLatin1Char(' ')), objects.join(QLatin1Char(',')), keys.join(QLatin1String(", "))) +
           QLatin1String(output_rest) + QLatin1Char('\n');
}

QString status_section() {
    // The start of each entry, two spaces, one digit and two spaces, is 5 characters long like the
    // indent. It ends in a space, so the meaning begins on the same line and its further lines
    // stand exactly below it.
    QString text = QStringLiteral("Exit status:\n");
    for (const StatusRow &row : status_rows)
        text += wrapped(QStringLiteral("  %1  ").arg(row.status), words_in(row.meaning), 5);
    return text;
}

} // namespace

QString help_text() {
    // Each section ends in a line break and join() adds another, which leaves one blank line
    // between two sections. The prose constants have no break at their end, so it is added here.
    QStringList sections{usage_section(),    QLatin1String(intro) + QLatin1Char('\n'),
                         commands_section(), options_section(),
                         values_section(),   output_section()};
    // The long sections follow the order of the commands. A row without one is skipped, and of two
    // rows that share an entry only one may carry it, or the text would be printed twice.
    for (const CommandRow &row : command_table())
        if (row.section)
            sections << QLatin1String(row.section) + QLatin1Char('\n');
    sections << status_section() << QLatin1String(examples) + QLatin1Char('\n')
             << QLatin1String(many_stations) + QLatin1Char('\n');
    return sections.join(QLatin1Char('\n'));
}
