#pragma once
// sensorctl batch: the profile and the IDs checked, then one jig on the port chosen or one on
// each of several --port.

#include "ctl/cli/commandline.h"

int run_batch(const Invocation &invocation);
