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

extern const char *const help_text;

// The rates sensorctl offers, those of the window's baud box, in its order.
const std::vector<int> &known_baud_rates();

// What the command line takes, from the tables the parser checks it with: for the shell
// completion, which must offer exactly what the parser accepts.
struct OptionSyntax {
    QString name; // "--port"
    bool takes_value = false;
};
struct CommandSyntax {
    QStringList words;                 // {"motion", "read"}
    std::vector<OptionSyntax> options; // every option it takes
    bool takes_files = false;          // further words are file names (report, import)
};
std::vector<CommandSyntax> command_syntax();
