#include "ctl/production/jigs.h"

#include "ctl/cli/output.h"
#include "ctl/production/batch.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"

#include <QJsonDocument>
#include <QMap>
#include <vector>

#ifdef _WIN32

int run_jigs(const Invocation &, const ModuleValues &, Ledger &) {
    print_message(QStringLiteral("several --port in one batch are not available on Windows yet: start one "
                                 "sensorctl per jig, each with its own --record and its own --id-from range"));
    return exit_usage;
}

#else

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Messages between a jig and the parent, one datagram each. A jig asks, the parent answers.
constexpr char ask_ticket = 'T';   // jig: may I write the next module?
constexpr char give_go = 'G';      // parent: yes, with the ID after it when IDs are given
constexpr char give_count = 'C';   // parent: no, the count is done
constexpr char give_used_up = 'U'; // parent: no, every ID of the range is given
constexpr char hand_record = 'R';  // jig: this line, for the record file
constexpr char recorded = 'K';     // parent: on the disk; the records waiting for delivery after it, if any
constexpr char not_recorded = 'E'; // parent: could not be written, the reason after it

// A record line is a few hundred bytes; an error message less.
constexpr std::size_t largest_message = 64 * 1024;

bool send_message(int socket, const QByteArray &message) {
    for (;;) {
        const ssize_t sent =
            ::send(socket, message.constData(), static_cast<std::size_t>(message.size()), MSG_NOSIGNAL);
        if (sent == message.size())
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Empty when the other side has gone.
QByteArray receive_message(int socket) {
    QByteArray buffer(static_cast<int>(largest_message), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), largest_message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? buffer.left(static_cast<int>(got)) : QByteArray();
    }
}

// The ledger as a jig sees it: every question goes to the parent.
class ParentLedger : public Ledger {
public:
    explicit ParentLedger(int socket) : socket_(socket) {}

    Ticket next_module() override {
        Ticket ticket;
        const QByteArray answer = ask(QByteArray(1, ask_ticket));
        if (answer.startsWith(give_go)) {
            if (answer.size() > 1)
                ticket.id = answer.mid(1).toUInt();
        } else if (answer.startsWith(give_used_up)) {
            ticket.verdict = Ticket::Verdict::IdsUsedUp;
        } else {
            ticket.verdict = Ticket::Verdict::CountReached; // also when the parent is gone
        }
        return ticket;
    }

    bool record(const QJsonObject &line, QString &error) override {
        const QByteArray answer = ask(hand_record + QJsonDocument(line).toJson(QJsonDocument::Compact));
        if (answer.startsWith(recorded)) {
            if (answer.size() > 1)
                waiting_ = answer.mid(1).toLong();
            return true;
        }
        error = answer.isEmpty() ? QStringLiteral("the batch's parent process has gone; the module is not recorded")
                                 : QString::fromUtf8(answer.mid(1));
        return false;
    }

    std::optional<long> waiting() const override { return waiting_; }

private:
    QByteArray ask(const QByteArray &question) {
        if (!send_message(socket_, question))
            return {};
        return receive_message(socket_);
    }

    int socket_;
    std::optional<long> waiting_;
};

// One jig as the parent keeps it.
struct Jig {
    QString port;
    pid_t pid = -1;
    int socket = -1; // the parent's end; -1 once the jig has ended
    int done = 0;
    int failed = 0;
    int status = 0;
};

[[noreturn]] void run_as_jig(const Invocation &invocation, const ModuleValues &profile, const QString &port,
                             int socket) {
    StopRequest::install_for_jig();
    ParentLedger ledger(socket);
    const int status = Batch(invocation, port, profile, ledger, JigRole{true, false}).run();
    std::fflush(nullptr);
    // Straight out: the parent's objects copied into this process are the parent's to end.
    ::_exit(status_after_output(status));
}

class JigParent {
public:
    JigParent(const Invocation &invocation, Ledger &ledger) : invocation_(invocation), ledger_(ledger) {}

    // Starts a child per port; false when one could not be started (the ones started are
    // stopped and waited for).
    bool start(const ModuleValues &profile) {
        for (const QString &port : invocation_.ports) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(errno)));
                return false;
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(pair[0]);
                ledger_.close_in_child(); // the parent is the one writer
                for (const Jig &other : jigs_)
                    ::close(other.socket);
                run_as_jig(invocation_, profile, port, pair[1]);
            }
            ::close(pair[1]);
            if (pid < 0) {
                ::close(pair[0]);
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(errno)));
                return false;
            }
            Jig jig;
            jig.port = port;
            jig.pid = pid;
            jig.socket = pair[0];
            jigs_.push_back(jig);
            StopRequest::pass_on_to(pid);
        }
        ledger_.start();
        return true;
    }

    // Serves the jigs until every one has ended.
    void serve() {
        for (;;) {
            std::vector<pollfd> watched;
            std::vector<Jig *> of;
            for (Jig &jig : jigs_)
                if (jig.socket >= 0) {
                    watched.push_back({jig.socket, POLLIN, 0});
                    of.push_back(&jig);
                }
            if (watched.empty())
                return;
            if (::poll(watched.data(), watched.size(), -1) < 0)
                continue; // a signal: it was passed on to the jigs already
            for (std::size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents != 0)
                    answer(*of[i]);
        }
    }

    void stop_all() { StopRequest::request(); }

    int summarise() const {
        ledger_.settle();
        const std::optional<long> waiting = ledger_.waiting();
        int done = 0;
        int failed = 0;
        int status = exit_done;
        QJsonObject per_port;
        QString lines;
        for (const Jig &jig : jigs_) {
            done += jig.done;
            failed += jig.failed;
            if (status == exit_done && jig.status != exit_done && jig.status != exit_mismatch)
                status = jig.status;
            per_port.insert(jig.port, QJsonObject{{QStringLiteral("done"), jig.done},
                                                  {QStringLiteral("passed"), jig.done - jig.failed},
                                                  {QStringLiteral("failed"), jig.failed}});
            lines += QStringLiteral("%1: done=%2 passed=%3 failed=%4\n")
                         .arg(jig.port)
                         .arg(jig.done)
                         .arg(jig.done - jig.failed)
                         .arg(jig.failed);
        }
        if (invocation_.json) {
            QJsonObject summary{{QStringLiteral("done"), done},
                                {QStringLiteral("passed"), done - failed},
                                {QStringLiteral("failed"), failed},
                                {QStringLiteral("ports"), per_port}};
            if (waiting)
                summary.insert(QStringLiteral("undelivered"), static_cast<qint64>(*waiting));
            print_result(summary);
        } else {
            lines += QStringLiteral("done=%1\npassed=%2\nfailed=%3\n").arg(done).arg(done - failed).arg(failed);
            if (waiting)
                lines += QStringLiteral("undelivered=%1\n").arg(*waiting);
            print_result(lines);
        }
        return failed > 0 || record_failed_ ? exit_mismatch : status;
    }

private:
    void answer(Jig &jig) {
        const QByteArray message = receive_message(jig.socket);
        if (message.isEmpty()) {
            end(jig);
            return;
        }
        if (message.startsWith(ask_ticket)) {
            send_message(jig.socket, ticket_answer());
            return;
        }
        if (message.startsWith(hand_record)) {
            const QJsonObject line = QJsonDocument::fromJson(message.mid(1)).object();
            QString error;
            if (!ledger_.record(line, error)) {
                // As with one jig: the module counts as failed, and the batch stops.
                record_failed_ = true;
                ++jig.done;
                ++jig.failed;
                send_message(jig.socket, not_recorded + error.toUtf8());
                stop_all();
                return;
            }
            ++jig.done;
            if (line.value(QLatin1String("result")).toString() != QLatin1String("ok"))
                ++jig.failed;
            QByteArray answer(1, recorded);
            if (const std::optional<long> waiting = ledger_.waiting())
                answer += QByteArray::number(static_cast<qlonglong>(*waiting));
            send_message(jig.socket, answer);
        }
    }

    QByteArray ticket_answer() {
        const Ticket ticket = ledger_.next_module();
        switch (ticket.verdict) {
        case Ticket::Verdict::Go:
            ++tickets_;
            // The last module of the count is on its way: the other jigs end after theirs.
            if (invocation_.count > 0 && tickets_ >= invocation_.count)
                stop_all();
            return ticket.id ? give_go + QByteArray::number(*ticket.id) : QByteArray(1, give_go);
        case Ticket::Verdict::IdsUsedUp:
            return QByteArray(1, give_used_up);
        default:
            return QByteArray(1, give_count);
        }
    }

    void end(Jig &jig) {
        ::close(jig.socket);
        jig.socket = -1;
        int wait_status = 0;
        while (::waitpid(jig.pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        jig.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : exit_port;
    }

    const Invocation &invocation_;
    Ledger &ledger_;
    std::vector<Jig> jigs_;
    int tickets_ = 0;
    bool record_failed_ = false;
};

} // namespace

int run_jigs(const Invocation &invocation, const ModuleValues &profile, Ledger &ledger) {
    // Installed before the jigs start, so that a stop never finds a jig it does not reach; each
    // jig sets its own right after it starts.
    StopRequest::install();
    JigParent parent(invocation, ledger);
    if (!parent.start(profile))
        parent.stop_all();
    parent.serve();
    return parent.summarise();
}

#endif
