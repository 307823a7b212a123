#include "ctl/production/jigs.h"

#include "ctl/cli/output.h"
#include "ctl/module/commands.h"
#include "ctl/production/batch.h"
#include "ctl/production/jigmessage.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <QProcessEnvironment>
#include <mutex>
#include <thread>
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace {

// Messages between a jig and the parent (see jigmessage.h), the first byte of each saying what
// it is. A jig asks, the parent answers.
constexpr char ask_ticket = 'T';   // jig: may I write the next module?
constexpr char give_go = 'G';      // parent: yes, with the ID after it when IDs are given
constexpr char give_count = 'C';   // parent: no, the count is done
constexpr char give_used_up = 'U'; // parent: no, every ID of the range is given
constexpr char not_reserved = 'N'; // parent: no, the ID could not be reserved, the reason after it
constexpr char hand_record = 'R';  // jig: this line, for the record file
constexpr char recorded = 'K';     // parent: on the disk; after it the lines still to deliver, if any
constexpr char not_recorded = 'E'; // parent: could not be written, the reason after it
constexpr char output_lost = 'O';  // jig: its standard output failed (said once, by the parent)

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
    ParentLedger(JigEndpoint from_parent, JigEndpoint to_parent) : in_(from_parent), out_(to_parent) {}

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

    void tell_output_lost() { send_message(out_, message_of(output_lost, output_failure_reason().toUtf8())); }

private:
    QByteArray ask(const QByteArray &question) {
        if (!send_message(out_, question))
            return {};
        return receive_message(in_);
    }

    JigEndpoint in_;
    JigEndpoint out_;
    std::optional<long> waiting_; // as the parent said with the last line recorded
};

// One jig as the parent keeps it.
struct Jig {
    QString port;
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE stop = nullptr; // set: the jig ends after its module in hand
    HANDLE in = nullptr;   // the parent's ends of the two pipes
    HANDLE out = nullptr;
#else
    pid_t pid = -1;
    int in = -1; // the parent's end of the socket, both ways
    int out = -1;
#endif
    bool running = false;
    int done = 0;
    int failed = 0;
    int status = 0;
    bool in_hand = false;                  // a module was let go and its line has not come
    std::optional<std::uint32_t> id_given; // of the module in hand
    QString ended;                         // how it ended, when not as a batch ends
};

// The statuses a jig ends with on its own (see Batch::run).
bool batch_status(long status) {
    return status == exit_done || status == exit_usage || status == exit_port || status == exit_mismatch ||
           status == exit_output;
}

// How a jig process ended.
struct Ending {
    bool own = false; // with a status of its own: not killed, not crashed
    int status = exit_port;
    QString how; // for the person at the line: "killed by signal 9 (Killed)", "status 1"
};

[[noreturn]] void run_as_jig(const Invocation &invocation, const ModuleValues &profile, const QString &port,
                             JigEndpoint from_parent, JigEndpoint to_parent) {
    quiet_output_failure(); // the parent says it, once for the batch
    ParentLedger ledger(from_parent, to_parent);
    const int status = Batch(invocation, port, profile, ledger, JigRole{true, false}).run();
    std::fflush(nullptr);
    if (output_failed())
        ledger.tell_output_lost();
    // Straight out: the parent's objects copied into this process are the parent's to end.
    ::_exit(status_after_output(status));
}

#ifdef _WIN32

// What a jig started by its parent finds in its environment: its port's index among the
// --port given, and the inherited handles of its pipes, its stop event and its parent.
constexpr char jig_variable[] = "SENSORCTL_JIG";

QString handle_text(HANDLE handle) {
    return QString::number(reinterpret_cast<quintptr>(handle));
}

HANDLE handle_of(const QString &text) {
    return reinterpret_cast<HANDLE>(static_cast<quintptr>(text.toULongLong()));
}

Ending wait_for_end(const Jig &jig) {
    ::WaitForSingleObject(jig.process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(jig.process, &code);
    Ending ending;
    ending.own = batch_status(static_cast<long>(code));
    ending.status = ending.own ? static_cast<int>(code) : exit_port;
    ending.how = code > 255 ? QStringLiteral("code 0x%1").arg(code, 8, 16, QLatin1Char('0'))
                            : QStringLiteral("status %1").arg(code);
    return ending;
}

void kill_jig(const Jig &jig) {
    ::TerminateProcess(jig.process, exit_port);
}

void close_jig(Jig &jig) {
    for (HANDLE *handle : {&jig.in, &jig.out, &jig.stop, &jig.process})
        if (*handle) {
            ::CloseHandle(*handle);
            *handle = nullptr;
        }
}

// In the jig: stops asked for by the parent, and the parent's end, which ends the jig at once
// (its port is free for the batch started again).
void watch_parent(HANDLE stop, HANDLE parent) {
    const HANDLE watched[] = {stop, parent};
    if (::WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0) {
        StopRequest::request();
        ::WaitForSingleObject(parent, INFINITE);
    }
    ::TerminateProcess(::GetCurrentProcess(), exit_port);
}

#else

Ending wait_for_end(const Jig &jig) {
    int wait_status = 0;
    while (::waitpid(jig.pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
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

void kill_jig(const Jig &jig) {
    ::kill(jig.pid, SIGKILL);
}

void close_jig(Jig &jig) {
    if (jig.in >= 0)
        ::close(jig.in);
    jig.in = jig.out = -1;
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

#endif

class JigParent {
public:
    JigParent(const Invocation &invocation, Ledger &ledger) : invocation_(invocation), ledger_(ledger) {}
    ~JigParent() {
        for (Jig &jig : jigs_)
            close_jig(jig);
    }
    JigParent(const JigParent &) = delete;
    JigParent &operator=(const JigParent &) = delete;

#ifdef _WIN32
    // Starts sensorctl itself per port, as a jig; false when one could not be started (the ones
    // started are stopped and waited for).
    bool start(const ModuleValues &) {
        HANDLE self = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE, TRUE,
                          0);
        for (int index = 0; index < invocation_.ports.size(); ++index) {
            const QString &port = invocation_.ports[index];
            Jig jig;
            jig.port = port;
            HANDLE child_in = nullptr;  // the jig reads the parent's messages here
            HANDLE child_out = nullptr; // and writes its own here
            SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
            if (!::CreatePipe(&child_in, &jig.out, &plain, 0) || !::CreatePipe(&jig.in, &child_out, &plain, 0) ||
                !(jig.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string()));
                close_jig(jig);
                return false;
            }
            // Only this jig's handles are inherited, so that a jig that ends closes its pipes.
            const HANDLE inherited[] = {child_in, child_out, jig.stop, self};
            for (HANDLE handle : inherited)
                ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            const QString variable =
                QStringLiteral("%1;%2;%3;%4;%5")
                    .arg(index)
                    .arg(handle_text(child_in), handle_text(child_out), handle_text(jig.stop), handle_text(self));
            ::SetEnvironmentVariableW(L"SENSORCTL_JIG", reinterpret_cast<const wchar_t *>(variable.utf16()));
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            // The jigs print their live lines where the batch prints.
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
            startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
            for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
                ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            PROCESS_INFORMATION started{};
            std::wstring command_line(reinterpret_cast<const wchar_t *>(::GetCommandLineW()));
            wchar_t program[MAX_PATH + 1] = {};
            ::GetModuleFileNameW(nullptr, program, MAX_PATH);
            const BOOL ok = ::CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                             &startup, &started);
            const DWORD reason = ::GetLastError();
            ::SetEnvironmentVariableW(L"SENSORCTL_JIG", nullptr);
            for (HANDLE handle : inherited)
                ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
            ::CloseHandle(child_in);
            ::CloseHandle(child_out);
            if (!ok) {
                print_message(QStringLiteral("cannot start the jig for %1: %2").arg(port, qt_error_string(reason)));
                close_jig(jig);
                return false;
            }
            ::CloseHandle(started.hThread);
            jig.process = started.hProcess;
            jig.running = true;
            jigs_.push_back(jig);
        }
        ledger_.start(); // delivers the jigs' records (into a database) in the background
        return true;
    }

    // Serves the jigs until every one has ended: a thread per jig, each reading its pipe.
    void serve() {
        std::vector<std::thread> readers;
        for (Jig &jig : jigs_)
            readers.emplace_back([this, &jig] {
                for (;;) {
                    const QByteArray message = receive_message(jig.in);
                    std::optional<QByteArray> reply;
                    {
                        std::lock_guard<std::mutex> locked(mutex_);
                        if (message.isEmpty()) {
                            end(jig);
                            return;
                        }
                        reply = handle(jig, message);
                        if (!jig.running)
                            return;
                    }
                    if (reply)
                        send_message(jig.out, *reply);
                }
            });
        for (std::thread &reader : readers)
            reader.join();
    }

    void stop_all() {
        StopRequest::request();
        for (const Jig &jig : jigs_)
            ::SetEvent(jig.stop);
    }
#else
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
                for (Jig &other : jigs_)
                    close_jig(other);
                StopRequest::install_for_jig();
                run_as_jig(invocation_, profile, port, pair[1], pair[1]);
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
            jig.in = jig.out = pair[0];
            jig.running = true;
            jigs_.push_back(jig);
            StopRequest::pass_on_to(pid);
        }
        ledger_.start(); // its thread, if any, only once no more jigs are forked
        return true;
    }

    // Serves the jigs until every one has ended.
    void serve() {
        for (;;) {
            std::vector<pollfd> watched;
            std::vector<Jig *> of;
            for (Jig &jig : jigs_)
                if (jig.running) {
                    watched.push_back({jig.in, POLLIN, 0});
                    of.push_back(&jig);
                }
            if (watched.empty())
                return;
            if (::poll(watched.data(), watched.size(), -1) < 0)
                continue; // a signal: it was passed on to the jigs already
            for (std::size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents != 0) {
                    Jig &jig = *of[i];
                    const QByteArray message = receive_message(jig.in);
                    if (message.isEmpty()) {
                        end(jig);
                        continue;
                    }
                    const std::optional<QByteArray> reply = handle(jig, message);
                    if (reply && jig.running)
                        send_message(jig.out, *reply);
                }
        }
    }

    void stop_all() {
        StopRequest::request();
    }
#endif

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
        if (failed > 0 || record_failed_)
            return exit_mismatch;
        return status == exit_done && !all_started_ ? exit_port : status;
    }

    // Some jig could not be started: the batch fails as with a port that cannot be opened.
    void not_all_started() {
        all_started_ = false;
    }

private:
    // One message from `jig`; the answer to send back, if any.
    std::optional<QByteArray> handle(Jig &jig, const QByteArray &message) {
        if (message == message_of(ask_ticket))
            return ticket_answer(jig);
        if (message.startsWith(output_lost)) {
            output_failed_elsewhere(QString::fromUtf8(message.mid(1)));
            return std::nullopt;
        }
        if (message.startsWith(hand_record))
            return take_record(jig, message.mid(1));
        // Not a message a jig sends: the jig is broken, and ends.
        print_message(QStringLiteral("the jig on %1 sent what no jig sends; it is stopped").arg(jig.port));
        kill_jig(jig);
        end(jig);
        return std::nullopt;
    }

    QByteArray take_record(Jig &jig, const QByteArray &text) {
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
            stop_all();
            return message_of(not_recorded, error.toUtf8());
        }
        if (line.value(QLatin1String("result")).toString() != QLatin1String("ok"))
            ++jig.failed;
        QByteArray answer = message_of(recorded);
        if (const std::optional<long> waiting = ledger_.waiting())
            answer += QByteArray::number(static_cast<qlonglong>(*waiting));
        return answer;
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

    // The jig's end, named when it did not end as a batch ends or had a module in hand.
    void end(Jig &jig) {
        const Ending ending = wait_for_end(jig);
        jig.running = false;
        close_jig(jig);
        jig.status = ending.status;
        if (ending.own && !jig.in_hand)
            return;
        jig.ended = ending.how;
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
    bool all_started_ = true;
#ifdef _WIN32
    std::mutex mutex_; // the ledger and the counts, for the reader threads
#endif
};

} // namespace

std::optional<int> run_if_started_as_jig(const Invocation &invocation) {
#ifdef _WIN32
    const QStringList given = qEnvironmentVariable(jig_variable).split(QLatin1Char(';'));
    if (given.size() != 5)
        return std::nullopt;
    const int index = given[0].toInt();
    if (index < 0 || index >= invocation.ports.size())
        return exit_usage;
    ModuleValues profile(invocation.kind);
    if (const int status = load_profile(invocation, profile))
        return status;
    StopRequest::install(); // a Ctrl-C at the console reaches every process on it
    // Owned by this frame, which the process leaves only through run_as_jig's end.
    std::thread watcher(watch_parent, handle_of(given[3]), handle_of(given[4]));
    run_as_jig(invocation, profile, invocation.ports[index], handle_of(given[1]), handle_of(given[2]));
#else
    (void)invocation;
    return std::nullopt;
#endif
}

int run_jigs(const Invocation &invocation, const ModuleValues &profile, Ledger &ledger) {
    // Installed before the jigs start, so that a stop never finds a jig it does not reach; each
    // jig sets its own right after it starts.
    StopRequest::install();
    JigParent parent(invocation, ledger);
    if (!parent.start(profile)) {
        parent.not_all_started();
        parent.stop_all();
    }
    parent.serve();
    return parent.summarise();
}
