#include "ctl/production/jigs.h"

#include "ctl/cli/output.h"
#include "ctl/production/batch.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"

#include <QJsonDocument>
#include <QJsonParseError>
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
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Messages between a jig and the parent on a stream socket, each framed as its length (four
// bytes, this machine's order) and then its bytes, the first of which says what it is. A jig
// asks, the parent answers.
constexpr char ask_ticket = 'T';   // jig: may I write the next module?
constexpr char give_go = 'G';      // parent: yes, with the ID after it when IDs are given
constexpr char give_count = 'C';   // parent: no, the count is done
constexpr char give_used_up = 'U'; // parent: no, every ID of the range is given
constexpr char not_reserved = 'N'; // parent: no, the ID could not be reserved, the reason after it
constexpr char hand_record = 'R';  // jig: this line, for the record file
constexpr char recorded = 'K';     // parent: on the disk; the records waiting for delivery after it, if any
constexpr char not_recorded = 'E'; // parent: could not be written, the reason after it
constexpr char output_lost = 'O';  // jig: its standard output failed (said once, by the parent)

// Far more than any record line (a --station is short); a length past it is a broken stream.
constexpr std::uint32_t largest_message = 16 * 1024 * 1024;

bool send_all(int socket, const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(int socket, char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool send_message(int socket, const QByteArray &message) {
    if (message.isEmpty() || static_cast<std::uint32_t>(message.size()) > largest_message)
        return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    return send_all(socket, reinterpret_cast<const char *>(&length), sizeof length) &&
           send_all(socket, message.constData(), static_cast<std::size_t>(message.size()));
}

// Empty when the other side has gone or sent what is no message.
QByteArray receive_message(int socket) {
    std::uint32_t length = 0;
    if (!receive_all(socket, reinterpret_cast<char *>(&length), sizeof length) || length == 0 ||
        length > largest_message)
        return {};
    QByteArray message(static_cast<int>(length), Qt::Uninitialized);
    if (!receive_all(socket, message.data(), length))
        return {};
    return message;
}

QByteArray message_of(char kind, const QByteArray &body = {}) {
    return kind + body;
}

// The ID after a give_go, checked: digits only, within 32 bits.
bool parse_id(const QByteArray &digits, std::uint32_t &id) {
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok);
    if (!ok || number > UINT32_MAX)
        return false;
    id = static_cast<std::uint32_t>(number);
    return true;
}

// The ledger as a jig sees it: every question goes to the parent.
class ParentLedger : public Ledger {
public:
    explicit ParentLedger(int socket) : socket_(socket) {}

    Ticket next_module(const QString &) override {
        Ticket ticket;
        const QByteArray answer = ask(message_of(ask_ticket));
        const char kind = answer.isEmpty() ? '\0' : answer[0];
        std::uint32_t id = 0;
        if (answer == message_of(give_go)) {
            return ticket;
        } else if (kind == give_go && parse_id(answer.mid(1), id)) {
            ticket.id = id;
        } else if (answer == message_of(give_used_up)) {
            ticket.verdict = Ticket::Verdict::IdsUsedUp;
        } else if (answer == message_of(give_count)) {
            ticket.verdict = Ticket::Verdict::CountReached;
        } else {
            ticket.verdict = Ticket::Verdict::NotReserved;
            ticket.error = kind == not_reserved ? QString::fromUtf8(answer.mid(1))
                                                : QStringLiteral("the batch's parent process has gone");
        }
        return ticket;
    }

    bool record(const QJsonObject &line, QString &error) override {
        const QByteArray answer = ask(message_of(hand_record, QJsonDocument(line).toJson(QJsonDocument::Compact)));
        if (answer.startsWith(recorded)) {
            if (answer.size() > 1)
                waiting_ = answer.mid(1).toLong();
            return true;
        }
        error = answer.startsWith(not_recorded)
                    ? QString::fromUtf8(answer.mid(1))
                    : QStringLiteral("the batch's parent process has gone; the module is not recorded");
        return false;
    }

    std::optional<long> waiting() const override { return waiting_; }

    void tell_output_lost() { send_message(socket_, message_of(output_lost, output_failure_reason().toUtf8())); }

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
    bool in_hand = false;                  // a module was let go and its line has not come
    std::optional<std::uint32_t> id_given; // of the module in hand
    QString ended;                         // how it ended, when not as a batch ends
};

// How a child ended, for the person at the line: "killed by signal 9 (Killed)", "status 1".
QString how_it_ended(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return QStringLiteral("killed by signal %1 (%2)")
            .arg(WTERMSIG(wait_status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(wait_status))));
    return QStringLiteral("status %1").arg(WEXITSTATUS(wait_status));
}

// The statuses a jig ends with on its own (see Batch::run).
bool batch_status(int status) {
    return status == exit_done || status == exit_usage || status == exit_port || status == exit_mismatch ||
           status == exit_output;
}

[[noreturn]] void run_as_jig(const Invocation &invocation, const ModuleValues &profile, const QString &port,
                             int socket) {
    StopRequest::install_for_jig();
    quiet_output_failure(); // the parent says it, once for the batch
    ParentLedger ledger(socket);
    const int status = Batch(invocation, port, profile, ledger, JigRole{true, false}).run();
    std::fflush(nullptr);
    if (output_failed())
        ledger.tell_output_lost();
    // Straight out: the parent's objects copied into this process are the parent's to end.
    ::_exit(status_after_output(status));
}

// Right after fork, in the jig: it ends with its parent however the parent ends, a SIGKILL
// included, so that its port is free at once for the batch started again.
void end_with_parent(pid_t parent) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The parent may have ended before the line above: then this process has a new parent.
    if (::getppid() != parent)
        ::_exit(exit_port);
}

class JigParent {
public:
    JigParent(const Invocation &invocation, Ledger &ledger) : invocation_(invocation), ledger_(ledger) {}

    // Starts a child per port; false when one could not be started (the ones started are
    // stopped and waited for).
    bool start(const ModuleValues &profile) {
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
            QJsonObject counts{{QStringLiteral("done"), jig.done},
                               {QStringLiteral("passed"), jig.done - jig.failed},
                               {QStringLiteral("failed"), jig.failed}};
            QString line = QStringLiteral("%1: done=%2 passed=%3 failed=%4")
                               .arg(jig.port)
                               .arg(jig.done)
                               .arg(jig.done - jig.failed)
                               .arg(jig.failed);
            if (!jig.ended.isEmpty()) {
                counts.insert(QStringLiteral("ended"), jig.ended);
                line += QStringLiteral(" ended: ") + jig.ended;
            }
            per_port.insert(jig.port, counts);
            lines += line + QLatin1Char('\n');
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
        if (message == message_of(ask_ticket)) {
            send_message(jig.socket, ticket_answer(jig));
            return;
        }
        if (message.startsWith(output_lost)) {
            output_failed_elsewhere(QString::fromUtf8(message.mid(1)));
            return;
        }
        if (message.startsWith(hand_record)) {
            take_record(jig, message.mid(1));
            return;
        }
        // Not a message a jig sends: the jig is broken, and ends.
        print_message(QStringLiteral("the jig on %1 sent what no jig sends; it is stopped").arg(jig.port));
        ::kill(jig.pid, SIGKILL);
        end(jig);
    }

    void take_record(Jig &jig, const QByteArray &text) {
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
        const QJsonObject line = document.object();
        QString error;
        const bool whole = parsed.error == QJsonParseError::NoError && document.isObject() &&
                           line.value(QLatin1String("result")).isString();
        if (!whole)
            error = QStringLiteral("the record line from the jig on %1 is not whole: %2")
                        .arg(jig.port, parsed.errorString());
        jig.in_hand = false;
        jig.id_given.reset();
        ++jig.done;
        if (!whole || !ledger_.record(line, error)) {
            // As with one jig: the module counts as failed, and the batch stops.
            record_failed_ = true;
            ++jig.failed;
            send_message(jig.socket, message_of(not_recorded, error.toUtf8()));
            stop_all();
            return;
        }
        if (line.value(QLatin1String("result")).toString() != QLatin1String("ok"))
            ++jig.failed;
        QByteArray answer = message_of(recorded);
        if (const std::optional<long> waiting = ledger_.waiting())
            answer += QByteArray::number(static_cast<qlonglong>(*waiting));
        send_message(jig.socket, answer);
    }

    QByteArray ticket_answer(Jig &jig) {
        const Ticket ticket = ledger_.next_module(jig.port);
        switch (ticket.verdict) {
        case Ticket::Verdict::Go:
            ++tickets_;
            jig.in_hand = true;
            jig.id_given = ticket.id;
            // The last module of the count is on its way: the other jigs end after theirs.
            if (invocation_.count > 0 && tickets_ >= invocation_.count)
                stop_all();
            return ticket.id ? message_of(give_go, QByteArray::number(*ticket.id)) : message_of(give_go);
        case Ticket::Verdict::IdsUsedUp:
            return message_of(give_used_up);
        case Ticket::Verdict::NotReserved:
            record_failed_ = true;
            stop_all();
            return message_of(not_reserved, ticket.error.toUtf8());
        default:
            return message_of(give_count);
        }
    }

    void end(Jig &jig) {
        ::close(jig.socket);
        jig.socket = -1;
        int wait_status = 0;
        while (::waitpid(jig.pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        const bool own_end = WIFEXITED(wait_status) && batch_status(WEXITSTATUS(wait_status));
        jig.status = own_end ? WEXITSTATUS(wait_status) : exit_port;
        if (own_end && !jig.in_hand)
            return;
        jig.ended = how_it_ended(wait_status);
        QString message = QStringLiteral("the jig on %1 ended (%2)").arg(jig.port, jig.ended);
        if (jig.in_hand) {
            // Its module may hold anything; its reservation stays without a result.
            ++jig.done;
            ++jig.failed;
            message += jig.id_given
                           ? QStringLiteral(" with a module in hand (ID %1 reserved, no result recorded); it "
                                            "counts as failed")
                                 .arg(*jig.id_given)
                           : QStringLiteral(" with a module in hand (no result recorded); it counts as failed");
            jig.in_hand = false;
        } else {
            message += QStringLiteral(" between modules");
        }
        print_message(message);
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
