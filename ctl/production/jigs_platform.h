#pragma once
// The jig processes of a batch on several ports, as this platform starts, serves and ends them,
// behind one interface: jigs_posix.cpp (fork and a stream socketpair per jig, one poll over all
// of them) or jigs_windows.cpp (sensorctl started again with two anonymous pipes, a reader
// thread per jig); ctl/CMakeLists.txt picks the file. The batch's bookkeeping (jigs.cpp) sees no
// platform type.

#include "ctl/cli/commandline.h"
#include "ctl/cli/exitstatus.h"
#include "ctl/production/jigmessage.h"
#include "ctl/production/ledger.h"
#include "link/profile.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

// How a jig process ended.
struct Ending {
    bool own = false; // with a status of its own: not killed, not crashed
    int status = exit_port;
    QString how; // for the person at the line: "killed by signal 9 (Killed)", "status 1"
};

// What the parent makes of its jigs; called for one jig at a time.
class JigHandler {
public:
    virtual ~JigHandler() = default;
    // One message from the jig at `index` (of the ports, in order); the answer to send back.
    virtual std::optional<QByteArray> handle(std::size_t index, const QByteArray &message) = 0;
    // The jig at `index` closed its end of the stream: it is ending.
    virtual void closed(std::size_t index) = 0;
};

// The jig processes of one batch; their handles are closed when this goes (the processes are
// waited for by finish()).
class JigProcesses {
public:
    virtual ~JigProcesses() = default;
    // Starts one process per port of the batch, in order; false when one could not be started
    // (said on standard error): those started run on, and are to be stopped and served.
    virtual bool start() = 0;
    // How many were started: the first count() ports.
    virtual std::size_t count() const = 0;
    // Hands every message to `handler` and sends its answers, until every jig has ended.
    virtual void serve(JigHandler &handler) = 0;
    // Every jig ends after its module in hand.
    virtual void stop_all() = 0;
    // A broken jig ends at once.
    virtual void kill(std::size_t index) = 0;
    // Waits for the jig's end and closes its handles; serve() no longer hands on its messages.
    virtual Ending finish(std::size_t index) = 0;
};

// This platform's jig processes for `invocation.ports`; each runs the batch with `profile` and
// asks the parent's `ledger` through run_as_jig.
std::unique_ptr<JigProcesses> make_jig_processes(const Invocation &invocation, const ModuleValues &profile,
                                                 Ledger &ledger);

// In a jig process: the batch on `port`, every question to the parent; never returns.
[[noreturn]] void run_as_jig(const Invocation &invocation, const ModuleValues &profile, const QString &port,
                             JigEndpoint from_parent, JigEndpoint to_parent);

// The statuses a jig ends with on its own (see Batch::run).
bool batch_status(long status);
