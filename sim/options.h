#pragma once
// The simulator's command line.

#include "module.h"

#include <string>

namespace sim {

struct SimOptions {
    std::string device; // empty: a pseudo-terminal
    int baud = 9600;
    ModuleConfig module;
    bool silent = false;
    int delay_ms = 0;
    int split_ms = 0;
    bool garbage = false;
    int unasked_s = 0; // 0: never
    int present_ms = 0; // with absent_ms: the jig's cycle; 0: no cycle
    int absent_ms = 0;
    int pull_on_write = 0; // the placement pulled off at its write; 0: none
};

struct ParsedOptions {
    SimOptions options;
    bool help = false;
    std::string error; // set when the command line cannot be used
};

ParsedOptions parse_options(int argc, char **argv);

extern const char *const help_text;

} // namespace sim
