#pragma once
// A batch on several ports at once, one jig on each. Each jig runs in a child process of its own
// (the protocol units hold one port's state per process); the parent is the one writer of the
// record file and the keeper of the IDs and the count, and sums the jigs up at the end. A jig
// asks the parent before it writes a module and hands it the module's line; it prints its live
// line only once the parent has the line on the disk.

#include "ctl/cli/commandline.h"
#include "ctl/production/ledger.h"
#include "link/profile.h"

#include <optional>

// `invocation.ports` holds two or more ports. Returns the exit status of the whole batch.
int run_jigs(const Invocation &invocation, const ModuleValues &profile, std::optional<IdRange> ids);
