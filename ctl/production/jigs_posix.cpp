// The jig processes on Linux: each forked, with a stream socketpair to the parent, served by one
// poll over all of them; a jig ends with its parent (PR_SET_PDEATHSIG).

#include "ctl/production/jigs_platform.h"

#include "ctl/cli/output.h"
#include "ctl/production/jigs.h"
#include "ctl/production/stoprequest.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Right after fork, in the jig: it ends with its parent however the parent ends, a SIGKILL
// included, so that its port is free at once for the batch started again.
void end_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above: then this process has a new parent.
    if (::getppid() != parent)
        ::_exit(exit_port);
}

class PosixJigProcesses : public JigProcesses {
public:
    PosixJigProcesses(const Invocation &invocation, const ModuleValues &profile, Ledger &ledger)
        : invocation_(invocation), profile_(profile), ledger_(ledger) {}
    ~PosixJigProcesses() override {
        for (Process &jig : jigs_)
            close_socket(jig);
    }
    PosixJigProcesses(const PosixJigProcesses &) = delete;
    PosixJigProcesses &operator=(const PosixJigProcesses &) = delete;

    bool start() override {
        const pid_t parent = ::getpid();
        for (const QString &port : invocation_.ports) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(errno)));
                return false;
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                end_with_parent(parent);
                ::close(pair[0]);
                ledger_.close_in_child(); // the parent is the one writer
                for (Process &other : jigs_)
                    close_socket(other);
                StopRequest::install_for_jig();
                run_as_jig(invocation_, profile_, port, pair[1], pair[1]);
            }
            ::close(pair[1]);
            if (pid < 0) {
                ::close(pair[0]);
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(errno)));
                return false;
            }
            jigs_.push_back(Process{pid, pair[0], true});
            StopRequest::pass_on_to(pid);
        }
        return true;
    }

    std::size_t count() const override { return jigs_.size(); }

    void serve(JigHandler &handler) override {
        for (;;) {
            std::vector<pollfd> watched;
            std::vector<std::size_t> of;
            for (std::size_t index = 0; index < jigs_.size(); ++index)
                if (jigs_[index].running) {
                    watched.push_back({jigs_[index].socket, POLLIN, 0});
                    of.push_back(index);
                }
            if (watched.empty())
                return;
            if (::poll(watched.data(), watched.size(), -1) < 0)
                continue; // a signal: it was passed on to the jigs already
            for (std::size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents != 0) {
                    const std::size_t index = of[i];
                    const QByteArray message = receive_message(jigs_[index].socket);
                    if (message.isEmpty()) {
                        handler.closed(index);
                        continue;
                    }
                    const std::optional<QByteArray> reply = handler.handle(index, message);
                    if (reply && jigs_[index].running)
                        send_message(jigs_[index].socket, *reply);
                }
        }
    }

    // The jigs take the stop from the parent's own signal handling (StopRequest::pass_on_to).
    void stop_all() override { StopRequest::request(); }

    void kill(std::size_t index) override { ::kill(jigs_[index].pid, SIGKILL); }

    Ending finish(std::size_t index) override {
        Process &jig = jigs_[index];
        int wait_status = 0;
        while (::waitpid(jig.pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        jig.running = false;
        close_socket(jig);
        Ending ending;
        ending.own = WIFEXITED(wait_status) && batch_status(WEXITSTATUS(wait_status));
        ending.status = ending.own ? WEXITSTATUS(wait_status) : exit_port;
        if (WIFSIGNALED(wait_status))
            ending.how = QStringLiteral("killed by signal %1 (%2)")
                             .arg(WTERMSIG(wait_status))
                             .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(wait_status))));
        else
            ending.how = QStringLiteral("status %1").arg(WEXITSTATUS(wait_status));
        return ending;
    }

private:
    struct Process {
        pid_t pid = -1;
        int socket = -1; // the parent's end, both ways
        bool running = false;
    };

    static void close_socket(Process &jig) {
        if (jig.socket >= 0)
            ::close(jig.socket);
        jig.socket = -1;
    }

    const Invocation &invocation_;
    const ModuleValues &profile_;
    Ledger &ledger_;
    std::vector<Process> jigs_;
};

} // namespace

std::unique_ptr<JigProcesses> make_jig_processes(const Invocation &invocation, const ModuleValues &profile,
                                                 Ledger &ledger) {
    return std::make_unique<PosixJigProcesses>(invocation, profile, ledger);
}

// A jig here is a forked copy of the parent, never a program started anew.
std::optional<int> run_if_started_as_jig(const Invocation &) {
    return std::nullopt;
}
