#pragma once
// The simulator's command line: one table of options (options.cpp) makes both the parser and
// the help. The ranges of --motion and --hand are the module fields' own (link/profile.h).

#include "sim/module.h"

#include <string>

namespace sim {

struct SimOptions {
    std::string device; // empty: a pseudo-terminal
    int baud = 9600;
    bool baud_given = false; // on a pseudo-terminal: answer only while the host set `baud`
    ModuleConfig module;
    bool silent = false;
    int delay_ms = 0;
    int split_ms = 0;
    bool garbage = false;
    int unasked_s = 0;  // 0: never
    int present_ms = 0; // with absent_ms: the jig's cycle; 0: no cycle
    int absent_ms = 0;
    int pull_on_write = 0; // the placement pulled off at its write; 0: none
    bool echo = false;     // a loopback plug instead of a module
    int drop_every = 0;    // with echo: every N-th byte is lost; 0: none
    int garble_every = 0;  // with echo: every N-th byte comes back inverted; 0: none
};

struct ParsedOptions {
    SimOptions options;
    bool help = false;
    bool pty = false;  // --pty was given
    std::string error; // set when the command line cannot be used
};

ParsedOptions parse_options(int argc, char **argv);

std::string help_text();

} // namespace sim
