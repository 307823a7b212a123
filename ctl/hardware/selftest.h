#pragma once
// sensorctl selftest: a port and its adapter checked through a loopback plug, one row per baud
// rate.

#include "ctl/cli/commandline.h"

// Returns the exit status: 0 every row passed, 4 a row failed, 3 the port cannot be opened.
int run_selftest(const Invocation &invocation);
