#pragma once
// A batch on several ports at once, one jig on each. Each jig runs in a child process of its own
// (the protocol units hold one port's state per process): forked on POSIX, sensorctl started
// again with the same command line on Windows, talking over two pipes; the parent is the one writer of the
// record file and the keeper of the IDs and the count, and sums the jigs up at the end. A jig
// asks the parent before it writes a module and hands it the module's line; it prints its live
// line only once the parent has the line on the disk.

#include "ctl/cli/commandline.h"
#include "ctl/production/ledger.h"
#include "link/profile.h"

#include "ctl/production/stoprequest.h"

#include <optional>

// The most --port one batch takes: each jig is a process of its own that a stop must reach.
constexpr int max_ports = static_cast<int>(StopRequest::max_children);

// In a jig that a batch's parent started as a program of its own (Windows): runs the jig and
// does not return. Elsewhere none.
std::optional<int> run_if_started_as_jig(const Invocation &invocation);

// `invocation.ports` holds two or more ports; `ledger` is the parent's. Returns the exit status
// of the whole batch.
int run_jigs(const Invocation &invocation, const ModuleValues &profile, Ledger &ledger);
