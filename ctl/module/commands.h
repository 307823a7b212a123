#pragma once
// The commands, each returning the process's exit status.

#include "ctl/cli/commandline.h"
#include "ctl/module/client.h"
#include "ctl/module/link.h"

#include <memory>

int run_ports(const Invocation &invocation);
// read, write, save, firmware
int run_module_command(const Invocation &invocation);

// Reads the profile of `invocation`, which must hold a value of its kind. On failure says why
// and returns exit_usage.
int load_profile(const Invocation &invocation, ModuleValues &profile);
// The port named, or the one present; on failure says why and returns exit_usage.
int choose_port_for(const Invocation &invocation, QString &port);

// Chooses the port and opens it for `invocation.kind`. On failure says why and returns the exit
// status (2 no port could be chosen, 3 it cannot be opened); 0 with `link` set on success.
int open_link(const Invocation &invocation, QString &port, std::unique_ptr<ModuleLink> &link);

// Says why a request failed and returns its exit status. `what` names the request ("write").
int report_failure(Reply reply, const QString &what, const QString &port, const Invocation &invocation,
                   const ModuleClient &client);
