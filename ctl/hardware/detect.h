#pragma once
// sensorctl detect: which module answers on a port, and at which baud rate.

#include "ctl/cli/commandline.h"

// Tries every rate (or the one given) and both module kinds with reads only; returns the exit
// status: 0 a module answered, 1 none did, 2 no port could be chosen, 3 the port cannot be
// opened.
int run_detect(const Invocation &invocation);
