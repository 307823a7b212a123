#include "ctl/production/jigs.h"

#include "ctl/cli/output.h"
#include "ctl/module/commands.h"
#include "ctl/production/batch.h"
#include "ctl/production/jigmessage.h"
#include "ctl/production/jigs_platform.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"
#include "link/platform/platform.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Messages between a jig and the parent (see jigmessage.h), the first byte of each saying what
// it is. A jig asks, the parent answers.
constexpr char ask_ticket = 'T';   // jig: may I write the next module?
constexpr char give_go = 'G';      // parent: yes, with the ID after it when IDs are given
constexpr char give_count = 'C';   // parent: no, the count is done
constexpr char give_used_up = 'U'; // parent: no, every ID of the range is given
constexpr char not_reserved = 'N'; // parent: no, the ID could not be reserved, the reason after it
constexpr char give_wait = 'W';    // parent: not yet, the IDs are on their way: ask again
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
        QByteArray answer = ask(message_of(ask_ticket));
        while (answer == message_of(give_wait)) {
            if (StopRequest::requested()) {
                ticket.verdict = Ticket::Verdict::CountReached; // ends as when the count is done
                return ticket;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            answer = ask(message_of(ask_ticket));
        }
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

// One jig as the parent keeps it; its process is the platform's (jigs_platform.h).
struct Jig {
    QString port;
    int done = 0;
    int failed = 0;
    int status = 0;
    bool in_hand = false;                  // a module was let go and its line has not come
    std::optional<std::uint32_t> id_given; // of the module in hand
    QString ended;                         // how it ended, when not as a batch ends
};

} // namespace

bool batch_status(long status) {
    return status == exit_done || status == exit_usage || status == exit_port || status == exit_mismatch ||
           status == exit_output;
}

void run_as_jig(const Invocation &invocation, const ModuleValues &profile, const QString &port, JigEndpoint from_parent,
                JigEndpoint to_parent) {
    quiet_output_failure(); // the parent says it, once for the batch
    ParentLedger ledger(from_parent, to_parent);
    const int status = Batch(invocation, port, profile, ledger, JigRole{true, false}).run();
    std::fflush(nullptr);
    if (output_failed())
        ledger.tell_output_lost();
    // Straight out: the parent's objects copied into this process are the parent's to end, and
    // the watch of the parent still runs.
    end_process_now(status_after_output(status));
}

namespace {

// The parent of the jigs: hands out tickets and records, counts each jig's modules, and sums
// the batch up. Its jigs' processes are the platform's.
class JigParent : public JigHandler {
public:
    JigParent(const Invocation &invocation, Ledger &ledger, JigProcesses &processes)
        : invocation_(invocation), ledger_(ledger), processes_(processes) {}
    JigParent(const JigParent &) = delete;
    JigParent &operator=(const JigParent &) = delete;

    // Starts a jig per port; false when one could not be started (the ones started are then to
    // be stopped and served until they end).
    bool start() {
        const bool all = processes_.start();
        for (std::size_t index = 0; index < processes_.count(); ++index) {
            Jig jig;
            jig.port = invocation_.ports[static_cast<int>(index)];
            jigs_.push_back(jig);
        }
        // The ledger's thread, if any, only once every jig is started: a POSIX jig is a fork,
        // which takes no thread with it.
        if (all)
            ledger_.start();
        return all;
    }

    // Serves the jigs until every one has ended.
    void serve() { processes_.serve(*this); }

    void stop_all() { processes_.stop_all(); }

    int summarise() const {
        ledger_.settle();
        const std::optional<long> waiting = ledger_.waiting();
        const std::optional<long> set_aside = ledger_.set_aside();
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
            if (set_aside)
                summary.insert(QStringLiteral("set_aside"), static_cast<qint64>(*set_aside));
            print_result(summary);
        } else {
            lines += QStringLiteral("done=%1\npassed=%2\nfailed=%3\n").arg(done).arg(done - failed).arg(failed);
            if (waiting)
                lines += QStringLiteral("undelivered=%1\n").arg(*waiting);
            if (set_aside)
                lines += QStringLiteral("set_aside=%1\n").arg(*set_aside);
            print_result(lines);
        }
        if (failed > 0 || record_failed_)
            return exit_mismatch;
        return status == exit_done && !all_started_ ? exit_port : status;
    }

    // Some jig could not be started: the batch fails as with a port that cannot be opened.
    void not_all_started() { all_started_ = false; }

private:
    std::optional<QByteArray> handle(std::size_t index, const QByteArray &message) override {
        Jig &jig = jigs_[index];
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
        processes_.kill(index);
        end(index);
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
        if (ledger_.must_wait_for_ids())
            return message_of(give_wait);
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

    void closed(std::size_t index) override { end(index); }

    // The jig's end, named when it did not end as a batch ends or had a module in hand.
    void end(std::size_t index) {
        Jig &jig = jigs_[index];
        const Ending ending = processes_.finish(index);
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
    JigProcesses &processes_;
    std::vector<Jig> jigs_;
    int tickets_ = 0;
    bool record_failed_ = false;
    bool all_started_ = true;
};

} // namespace

int run_jigs(const Invocation &invocation, const ModuleValues &profile, Ledger &ledger) {
    // Installed before the jigs start, so that a stop never finds a jig it does not reach; each
    // jig sets its own right after it starts.
    StopRequest::install();
    const std::unique_ptr<JigProcesses> processes = make_jig_processes(invocation, profile, ledger);
    JigParent parent(invocation, ledger, *processes);
    if (!parent.start()) {
        parent.not_all_started();
        parent.stop_all();
    }
    parent.serve();
    return parent.summarise();
}
