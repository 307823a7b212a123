#pragma once
// sensorctl's command line: what to do, on which port, with which values. Parsing checks
// everything that can be checked without the port, so a usage or value error never puts a byte
// on the wire.

#include "values.h"

#include <QString>
#include <QStringList>
#include <chrono>

// The process's exit statuses; scripts branch on them, so they never change meaning.
enum ExitStatus : int {
    exit_done = 0,
    exit_no_answer = 1, // no answer within the time-out
    exit_usage = 2,     // usage or value error; nothing was sent
    exit_port = 3,      // the port cannot be opened, or went away
    exit_mismatch = 4,  // verify found a difference; a batch had a module fail
    exit_garbled = 5,   // only garbled answers came
};

enum class Command { Help, Version, Ports, Read, Write, Save, Firmware, Batch };

struct Invocation {
    Command command = Command::Help;
    ModuleKind kind = ModuleKind::Motion;
    QString port; // empty: the one port present
    int baud = 9600;
    std::chrono::milliseconds timeout{3000};
    bool json = false;
    bool verbose = false;
    bool verify = false;
    QString profile;    // write, batch
    QString record;     // batch
    int count = 0;      // batch; 0: until interrupted
    ModuleValues given; // write: the values on the command line
};

struct ParsedCommandLine {
    Invocation invocation;
    QString error; // set on a usage or value error
};

// `arguments` without the program name.
ParsedCommandLine parse_command_line(const QStringList &arguments);

extern const char *const help_text;
