#pragma once
// sensorctl's command line: what to do, on which port, with which values. Parsing checks
// everything that can be checked without the port, so a usage or value error never puts a byte
// on the wire.

#include "ctl/cli/exitstatus.h"
#include "link/profile.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// The longest --station name, in characters: it goes into every record line and report row.
constexpr int max_station_characters = 64;

enum class Command {
    Help,
    Version,
    Ports,
    Read,
    Write,
    Save,
    Firmware,
    Batch,
    Detect,
    Selftest,
    Report,
    Import,
    DatabaseInit,
    Completion
};

struct Invocation {
    Command command = Command::Help;
    ModuleKind kind = ModuleKind::Motion;
    QString port;      // empty: the one USB adapter present; batch: the first of `ports`
    QStringList ports; // batch: every --port given, each its own jig
    int baud = 9600;
    std::chrono::milliseconds timeout{3000};
    bool json = false;
    bool verbose = false;
    bool verify = false;
    QString profile;                      // write, batch
    QString record;                       // batch: a file, or a database's URI
    QString spool;                        // batch into a database: the station's spool; empty: the default
    QString to;                           // import: the database's URI
    int count = 0;                        // batch; 0: until interrupted
    QString station;                      // batch: names the station in every record; empty: the host name
    bool same_id = false;                 // batch: the profile's ID may go into every module
    std::optional<std::uint32_t> id_from; // batch: each module gets the next ID from here ...
    std::uint32_t id_to = UINT32_MAX;     // ... up to this one
    bool save = false;                    // hand-sweep: store the parameters once verified (write --save; a batch
                                          // unless --no-save)
    ModuleValues given;                   // write: the values on the command line

    bool baud_given = false;    // detect, selftest: only this rate, not every one
    bool timeout_given = false; // detect: this time-out per try, not its short one
    QStringList files;          // report: the record files, or a database's URI; import: the record files;
                                // db init: the database's URI

    // report: only the records that match count (each empty: no bound)
    QString since;                         // --since: a day (2026-03-01) or an ISO time; records at or after it
    QString until;                         // --until: records up to the end of that day, or before that time
    QStringList stations;                  // --station, which report takes more than once: any of these
    std::optional<ModuleKind> record_kind; // --kind motion|hand
    bool html = false;                     // --html: one self-contained page on standard output
};

struct ParsedCommandLine {
    Invocation invocation;
    QString error; // set on a usage or value error
};

// `arguments` without the program name.
ParsedCommandLine parse_command_line(const QStringList &arguments);

// The whole --help text, made from the tables below (and the man page from it, by help2man).
QString help_text();

// The rates sensorctl offers, those of the window's baud box, in its order.
const std::vector<int> &known_baud_rates();

// The commands and options, one row each. The parser, the checks of a whole line, --help and
// the shell completion all walk these rows: a new option is one row of option_table() (and,
// where it is stored, a field of Invocation). The modules' value options (--mask-time) are not
// here but in the field table of link/profile.h; every write takes those of its kind.

// One bit per command row, naming the commands an option belongs to.
enum CommandBit : unsigned {
    in_ports = 1u << 0,
    in_motion_read = 1u << 1,
    in_motion_write = 1u << 2,
    in_hand_read = 1u << 3,
    in_hand_write = 1u << 4,
    in_hand_save = 1u << 5,
    in_hand_firmware = 1u << 6,
    in_batch_motion = 1u << 7,
    in_batch_hand = 1u << 8,
    in_detect = 1u << 9,
    in_selftest = 1u << 10,
    in_report = 1u << 11,
    in_import = 1u << 12,
    in_db_init = 1u << 13,
    in_writes = in_motion_write | in_hand_write,
    in_batches = in_batch_motion | in_batch_hand,
    // Every command that opens a port.
    in_modules = in_motion_read | in_hand_read | in_writes | in_hand_save | in_hand_firmware | in_batches | in_detect |
                 in_selftest,
};

// What follows a command's words.
enum class Operands {
    None,
    Files,  // one or more record files (report: or one database's URI)
    OneUri, // exactly one database's URI
};

struct CommandRow {
    const char *words; // "batch motion"
    Command command;
    ModuleKind kind; // its module kind; Motion where it has none
    CommandBit bit;
    // Its entry in the help's Commands; nullptr: the row shares the entry above (batch hand
    // that of batch motion), and its usage form too.
    const char *listed;
    const char *description; // that entry's text, on the entry's first row
    Operands operands = Operands::None;
    const char *operand_usage = nullptr; // how the usage names them: "FILE...|postgresql://..."
    const char *missing = nullptr;       // the message when they are missing
    const char *section = nullptr;       // a paragraph of the help of its own, title first ("Batch:\n...")
};

const std::vector<CommandRow> &command_table();

// What the shell completion offers for an option's value.
enum class Offer {
    Nothing,   // a number, a name, a URI
    Devices,   // device files, from /dev/tty
    Files,     // any file
    BaudRates, // known_baud_rates()
    Choices,   // the words of its argument: "motion|hand"
};

// Stores an option's value into the invocation; returns the message if the value is refused.
using Store = QString (*)(Invocation &invocation, const QString &value);
// Checks what only the whole line tells, once every option is stored; returns the message.
using Check = QString (*)(const Invocation &invocation);

struct OptionRow {
    const char *name;     // "--port"
    const char *argument; // "P" in the help; nullptr: a flag, which takes no value (the rows of
                          // one name, --station for batch and for report, agree on which)
    unsigned commands;    // the CommandBits of the commands that take it; none: one that ends the line
    Store store;
    const char *help; // its text under Options

    // The rest is set by the setters below, on the rows it applies to.
    bool general = false;                 // in the usage before the command's words (any place works)
    unsigned repeatable = 0;              // the commands that take it more than once ...
    const char *repeat_refused = nullptr; // ... and what is said when another one is given it twice
    unsigned required = 0;                // the commands that cannot go without it ...
    const char *required_as = nullptr;    // ... and what it is there, said when it is missing
    const char *needs = nullptr;          // an option it only goes with
    const char *excludes = nullptr;       // an option it cannot go with
    const char *other_kind = nullptr;     // said when the same command of the other module kind is given it
    Check check = nullptr;
    Offer offer = Offer::Nothing;
    Command ends_line = Command::Help; // with commands == 0: the command it is, whatever else is given

    // Each gives a copy of the row with one more property, so that a row reads as one expression.
    OptionRow in_general() const { return with(&OptionRow::general, true); }
    OptionRow repeatable_in(unsigned bits, const char *refused) const {
        return with(&OptionRow::repeatable, bits).with(&OptionRow::repeat_refused, refused);
    }
    OptionRow required_in(unsigned bits, const char *as = nullptr) const {
        return with(&OptionRow::required, bits).with(&OptionRow::required_as, as);
    }
    OptionRow needing(const char *option) const { return with(&OptionRow::needs, option); }
    OptionRow excluding(const char *option) const { return with(&OptionRow::excludes, option); }
    OptionRow for_one_kind(const char *message) const { return with(&OptionRow::other_kind, message); }
    OptionRow checked_by(Check function) const { return with(&OptionRow::check, function); }
    OptionRow offering(Offer what) const { return with(&OptionRow::offer, what); }
    OptionRow ending_line(Command command) const { return with(&OptionRow::ends_line, command); }

    template <typename Member, typename Value> OptionRow with(Member OptionRow::*member, Value value) const {
        OptionRow row = *this;
        row.*member = value;
        return row;
    }
};

const std::vector<OptionRow> &option_table();

// What the command line takes, from the tables above, for the shell completion, which must
// offer exactly what the parser accepts.
struct OptionSyntax {
    QString name; // "--port"
    bool takes_value = false;
    Offer offer = Offer::Nothing;
    QString argument; // "motion|hand"
};
struct CommandSyntax {
    QStringList words;                 // {"motion", "read"}
    std::vector<OptionSyntax> options; // every option it takes
    bool takes_files = false;          // further words are file names (report, import)
};
std::vector<CommandSyntax> command_syntax();
// The options that are a command of their own anywhere on the line: {"--help", "--version"}.
QStringList line_ending_options();
