/*
 * Works through modules put one after another on a single port: it waits until one answers, gets a
 * ticket from the ledger, writes and reads back the values, records the outcome and waits for the
 * module to be taken off. Batch::run() drives these steps and acts on the Wait value that each
 * waiting step returns. An empty link_ sends the loop to connect(), and lose_port() empties it, so
 * a lost port is reopened on the next pass. finish() keeps the counters modules_ and failed_, from
 * which the limit, the summary and the exit status follow.
 */
#include "ctl/production/batch.h"

#include "ctl/cli/output.h"
#include "ctl/module/commands.h"
#include "ctl/module/wakeup.h"
#include "ctl/ports/portchoice.h"
#include "ctl/production/record.h"
#include "ctl/production/stoprequest.h"
#include "link/platform/platform.h"
#include "link/ser.h"
#include "version.h"

#include <QJsonObject>
#include <QSysInfo>

namespace {

// A read every this long while waiting for a module to come or to go.
constexpr std::chrono::milliseconds probe_period{500};
// Unanswered reads in a row after which the module counts as taken off: one lost frame on a
// loose jig contact does not end a module early.
constexpr int misses_for_removal = 2;
bool stop_requested() {
    return StopRequest::requested();
}

// Waits until `until` or a stop request, whichever comes first; a stop signal wakes it.
void pause_until(std::chrono::steady_clock::time_point until) {
    // Posts for decoded frames end a wait early as well, so the time and the stop request are
    // checked again after each. A time already past returns without sleeping.
    while (!stop_requested() && std::chrono::steady_clock::now() < until)
        wakeup::wait_until(until);
}

// The motion module carries an ID; the hand-sweep module has none.
std::optional<std::uint32_t> module_id(const ModuleValues &values) {
    if (values.kind != ModuleKind::Motion)
        return std::nullopt;
    return values.values[motion_id_field];
}

} // namespace

QString result_name(ModuleOutcome::Result result) {
    switch (result) {
    case ModuleOutcome::Result::Ok:
        return QStringLiteral("ok");
    case ModuleOutcome::Result::Mismatch:
        return QStringLiteral("mismatch");
    case ModuleOutcome::Result::NotSaved:
        return QStringLiteral("not-saved");
    default:
        return QStringLiteral("no-answer");
    }
}

QString station_name(const Invocation &invocation) {
    return invocation.station.isEmpty() ? QSysInfo::machineHostName() : invocation.station;
}

// Gives an ID only where it is certain. A read-back decides by itself, even when it differs from
// what was written. Without one, nobody knows whether the write took effect, so the ID is known
// only if writing could not change it: 7 before and 7 written gives 7, while 7 before and 12
// written gives none.
std::optional<std::uint32_t> ModuleOutcome::id_held() const {
    if (read_back)
        return module_id(back);
    const std::optional<std::uint32_t> before = module_id(first);
    if (module_id(written) != before)
        return std::nullopt;
    return before;
}

QJsonObject ModuleOutcome::record(const QString &port, const QString &station) const {
    QJsonObject object;
    object.insert(QStringLiteral("time"), record_time());
    object.insert(QStringLiteral("station"), station);
    object.insert(QStringLiteral("sensorctl"), QStringLiteral(SENSORCFG_VERSION));
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("kind"), kind_name(first.kind));
    if (const std::optional<std::uint32_t> id = id_held())
        object.insert(QStringLiteral("id"), static_cast<qint64>(*id));
    // What the module was before: a retried module's ID from an earlier batch ties its records.
    if (const std::optional<std::uint32_t> before = module_id(first))
        object.insert(QStringLiteral("id_before"), static_cast<qint64>(*before));
    if (id_given)
        object.insert(QStringLiteral("id_given"), static_cast<qint64>(*id_given));
    if (read_back)
        object.insert(QStringLiteral("values"), back.to_json());
    object.insert(QStringLiteral("result"), result_name(result));
    // configure() sets Mismatch only after an answered read, so `back` is filled here. Both sides
    // are dereferenced, so each field needs a value in `written` and in `back`.
    if (result == Result::Mismatch) {
        QJsonObject differs;
        const std::vector<Field> &fields = fields_of(first.kind);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (*written.values[i] != *back.values[i])
                differs.insert(QLatin1String(fields[i].key),
                               QJsonObject{{QStringLiteral("written"), static_cast<qint64>(*written.values[i])},
                                           {QStringLiteral("read"), static_cast<qint64>(*back.values[i])}});
        object.insert(QStringLiteral("differs"), differs);
    }
    if (first.kind == ModuleKind::Hand)
        object.insert(QStringLiteral("saved"), saved);
    object.insert(QStringLiteral("ms"), static_cast<qint64>(took.count()));
    return object;
}

Batch::Batch(const Invocation &invocation, QString port, ModuleValues profile, Ledger &ledger, JigRole role)
    : invocation_(invocation), port_(std::move(port)), profile_(std::move(profile)), station_(station_name(invocation)),
      ledger_(ledger), role_(role), facility_(ser.facility()) {}

// Returns exit_done only if no counted module failed. A stop or a reached count leaves the loop
// and still gets the summary and that status.
int Batch::run() {
    while (!limit_reached() && !stop_requested()) {
        if (!link_) {
            const Wait opened = connect();
            // Comes only before the first successful open, so no module has been handled and there
            // is nothing to sum up.
            if (opened == Wait::PortRefused)
                return exit_port;
            if (opened == Wait::Stopped)
                break;
        }
        ModuleValues first(invocation_.kind);
        Clock::time_point started;
        const Wait present = wait_for_module(first, started);
        if (present == Wait::Stopped)
            break;
        if (present == Wait::PortLost) {
            lose_port();
            continue;
        }
        // Asked for only once a module has answered, so an empty jig takes no ID, and before the
        // write, so the ID is fixed by then.
        const Ticket ticket = ledger_.next_module(port_);
        if (ticket.verdict == Ticket::Verdict::CountReached)
            break; // the other jigs have done the count
        if (ticket.verdict == Ticket::Verdict::NotReserved) {
            print_message(ticket.error + QStringLiteral("\n  the batch stops: the module on %1 was not written, since "
                                                        "its ID could not be reserved")
                                             .arg(port_));
            if (role_.summary)
                print_summary();
            return exit_mismatch;
        }
        if (ticket.verdict == Ticket::Verdict::IdsUsedUp) {
            print_message(QStringLiteral("every module ID from %1 to %2 has been given; the module on %3 was not "
                                         "written. Go on with another range (--id-from, --id-to).")
                              .arg(*invocation_.id_from)
                              .arg(invocation_.id_to)
                              .arg(port_));
            if (role_.summary)
                print_summary();
            return exit_usage;
        }
        // From here the module is finished and recorded even when a stop is asked for meanwhile.
        const ModuleOutcome outcome = configure(first, started, ticket.id);
        if (!finish(outcome)) {
            if (role_.summary)
                print_summary();
            return exit_mismatch;
        }
        // Checked before the removal wait so that the last module need not be taken off: with a
        // count of 3 the batch ends once the third is finished.
        if (limit_reached())
            break;
        // Without this wait the finished module would answer the next probe and be configured and
        // counted again.
        const Wait removed = wait_for_removal(outcome.last_known());
        if (removed == Wait::Stopped)
            break;
        if (removed == Wait::PortLost)
            lose_port();
    }
    if (role_.summary)
        print_summary();
    return failed_ == 0 ? exit_done : exit_mismatch;
}

// Tries until the port opens, a stop is asked for, or the first open is refused. On Ready both
// link_ and client_ are set.
Batch::Wait Batch::connect() {
    // Kept for one call: gone, gone, busy, gone prints three messages, since a text is held back
    // only while it repeats the one before.
    QString last_said;
    auto say_once = [&last_said](const QString &text) {
        if (text != last_said)
            print_message(text);
        last_said = text;
    };
    for (;;) {
        if (stop_requested())
            return Wait::Stopped;
        // The period runs from the start of the try: an open that takes 200 ms is followed by a
        // pause of 300 ms.
        const Clock::time_point tried = Clock::now();
        if (port_present(port_, *facility_)) {
            try {
                link_ = std::make_unique<ModuleLink>(port_, invocation_.baud, invocation_.kind);
                client_ = std::make_unique<ModuleClient>(*link_, invocation_.kind, invocation_.timeout);
                if (opened_once_)
                    print_message(QStringLiteral("%1 is back").arg(port_));
                opened_once_ = true;
                return Wait::Ready;
            } catch (const PortError &error) {
                // At the start a port that cannot be opened is the operator's to fix; a port that
                // comes back busy or half-ready is tried again.
                if (!opened_once_ && error.fault() != PortFault::Gone) {
                    print_message(port_failure(port_, error));
                    return Wait::PortRefused;
                }
                // A first open that fails with Gone lands here too: the port vanished after the
                // presence check and is waited for as if it had not appeared.
                say_once(port_failure(port_, error) + QStringLiteral("\n  trying again every 500 ms"));
            }
        } else {
            say_once(opened_once_ ? QStringLiteral("%1 is gone; waiting for it to come back").arg(port_)
                                  : QStringLiteral("waiting for %1 to appear").arg(port_));
        }
        pause_until(tried + probe_period);
    }
}

// The client goes before the link it was built on. Destroying the link closes the port and joins
// the receiver thread, and the empty link_ makes run() connect again.
void Batch::lose_port() {
    client_.reset();
    link_.reset();
    if (!port_present(port_, *facility_))
        return; // connect() says it is gone and waits
    // The device is there but failed: give it a moment rather than reopening at once.
    print_message(QStringLiteral("%1 failed; opening it again").arg(port_));
    pause_until(Clock::now() + probe_period);
}

Batch::Wait Batch::wait_for_module(ModuleValues &first, Clock::time_point &answered_from) {
    print_message(modules_ == 0 ? QStringLiteral("waiting for a module on %1").arg(port_)
                                : QStringLiteral("waiting for the next module on %1").arg(port_));
    bool said_garbled = false;
    for (;;) {
        if (stop_requested())
            return Wait::Stopped;
        if (!port_present(port_, *facility_))
            return Wait::PortLost;
        const Clock::time_point start = Clock::now();
        switch (client_->probe(first, start + probe_period, stop_requested)) {
        case Reply::Answered:
            // The start of the answered probe, not its end, so the recorded time includes that
            // first read.
            answered_from = start;
            return Wait::Ready;
        case Reply::PortLost:
            return Wait::PortLost;
        case Reply::Cancelled:
            return Wait::Stopped;
        case Reply::Garbled:
            if (!said_garbled)
                print_message(QStringLiteral("only garbled answers on %1 (checksum failures or frames of no known "
                                             "kind): is the module of the %2 kind, and the baud rate right?")
                                  .arg(port_, kind_name(invocation_.kind)));
            said_garbled = true;
            break;
        default:
            break;
        }
        pause_until(start + probe_period);
    }
}

ModuleOutcome Batch::configure(const ModuleValues &first, Clock::time_point started, std::optional<std::uint32_t> id) {
    ModuleOutcome outcome;
    outcome.first = first;
    outcome.written = profile_.over(first);
    if (id) {
        outcome.written.values[motion_id_field] = *id;
        outcome.id_given = id;
    }
    // An unanswered write is not followed by a read, so it ends as NoAnswer just like an
    // unanswered read-back.
    const Reply written = client_->write(outcome.written);
    if (written == Reply::Answered) {
        outcome.back = ModuleValues(invocation_.kind);
        outcome.read_back = client_->read(outcome.back) == Reply::Answered;
    }
    if (!outcome.read_back)
        outcome.result = ModuleOutcome::Result::NoAnswer;
    else if (outcome.written.differences(outcome.back).isEmpty())
        outcome.result = ModuleOutcome::Result::Ok;
    else
        outcome.result = ModuleOutcome::Result::Mismatch;
    // Only values that were read back as written are stored. An unanswered save turns the Ok into
    // NotSaved although the values matched.
    if (outcome.passed() && invocation_.save) {
        // Stored, it keeps its settings at its next power-up.
        outcome.saved = client_->save() == Reply::Answered;
        if (!outcome.saved)
            outcome.result = ModuleOutcome::Result::NotSaved;
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return outcome;
}

// Counts first, then records, then prints, so a printed result line stands for a module already in
// the ledger. False tells run() to stop.
bool Batch::finish(const ModuleOutcome &outcome) {
    ++modules_;
    if (!outcome.passed())
        ++failed_;
    const QJsonObject record = outcome.record(port_, station_);
    QString error;
    // A module that had not passed is in failed_ already and must not be counted twice: if the
    // third module is the first failure and its record fails, the message says module 3 and
    // failed_ is 1.
    if (!ledger_.record(record, error)) {
        // Not recorded, so not passed: whatever the module holds, nothing says so.
        if (outcome.passed())
            ++failed_;
        print_message(error +
                      QStringLiteral("\n  the batch stops: module %1 on %2 is not recorded").arg(modules_).arg(port_));
        return false;
    }
    const std::optional<long> waiting = ledger_.waiting();
    if (invocation_.json) {
        // The live line is the record, and with a database how many lines wait for delivery.
        QJsonObject shown = record;
        // `shown` is a copy made after recording, so the undelivered count appears on the line but
        // not in the stored record.
        if (waiting)
            shown.insert(QStringLiteral("undelivered"), static_cast<qint64>(*waiting));
        print_result(shown);
        return true;
    }
    QString line = QStringLiteral("module %1: %2").arg(modules_).arg(result_name(outcome.result));
    if (role_.lead_with_port)
        line.prepend(port_ + QLatin1Char(' '));
    // Example: 12 was given to a module holding 7. A read-back that still shows 7 prints
    // id_given=12 holds=7; an unanswered write leaves the held ID unknown and prints id_given=12
    // alone.
    const std::optional<std::uint32_t> held = outcome.id_held();
    if (outcome.id_given && !outcome.passed()) {
        // The ID its record is under, then the one it holds, if that is known and another.
        line += QStringLiteral(" id_given=%1").arg(*outcome.id_given);
        if (held && *held != *outcome.id_given)
            line += QStringLiteral(" holds=%1").arg(*held);
    } else if (held) {
        line += QStringLiteral(" id=%1").arg(*held);
    }
    if (outcome.saved)
        line += QStringLiteral(" saved");
    if (outcome.result == ModuleOutcome::Result::Mismatch)
        line += QStringLiteral(" differs: %1").arg(outcome.written.differences(outcome.back).join(QLatin1Char(',')));
    line += QStringLiteral(" (%1 ms; done %2, failed %3").arg(outcome.took.count()).arg(modules_).arg(failed_);
    if (waiting)
        line += QStringLiteral(", undelivered %1").arg(*waiting);
    line += QStringLiteral(")\n");
    print_result(line);
    return true;
}

Batch::Wait Batch::wait_for_removal(const ModuleValues &last_known) {
    int misses = 0;
    for (;;) {
        if (stop_requested())
            return Wait::Stopped;
        if (!port_present(port_, *facility_))
            return Wait::PortLost;
        const Clock::time_point start = Clock::now();
        ModuleValues seen(invocation_.kind);
        switch (client_->probe(seen, start + probe_period, stop_requested)) {
        case Reply::Answered:
            // Other values than the module had: another module was put on between two reads.
            if (!seen.differences(last_known).isEmpty())
                return Wait::Ready;
            misses = 0;
            break;
        case Reply::NoAnswer:
            // Only misses in a row count: a miss, a garbled answer and a miss leave the count at
            // 1, while two misses together reach 2 and end the wait.
            if (++misses == misses_for_removal)
                return Wait::Ready;
            break;
        case Reply::PortLost:
            return Wait::PortLost;
        case Reply::Cancelled:
            return Wait::Stopped;
        default:
            misses = 0; // something still answers, garbled or not
            break;
        }
        pause_until(start + probe_period);
    }
}

// A count of 0 sets no limit. Failed modules count as well: with a count of 10 and 3 failures the
// batch ends after 10 modules, not 13.
bool Batch::limit_reached() const {
    return invocation_.count > 0 && modules_ >= invocation_.count;
}

// Settles the ledger before asking for its counts, so the numbers shown are those after settling.
// A count the ledger does not have is left out rather than shown as 0.
void Batch::print_summary() const {
    ledger_.settle();
    const std::optional<long> waiting = ledger_.waiting();
    const std::optional<long> set_aside = ledger_.set_aside();
    // finish() raises failed_ at most once per module, so this cannot go below zero.
    const int passed = modules_ - failed_;
    if (invocation_.json) {
        QJsonObject summary{{QStringLiteral("done"), modules_},
                            {QStringLiteral("passed"), passed},
                            {QStringLiteral("failed"), failed_}};
        if (waiting)
            summary.insert(QStringLiteral("undelivered"), static_cast<qint64>(*waiting));
        if (set_aside)
            summary.insert(QStringLiteral("set_aside"), static_cast<qint64>(*set_aside));
        print_result(summary);
        return;
    }
    QString text = QStringLiteral("done=%1\npassed=%2\nfailed=%3\n").arg(modules_).arg(passed).arg(failed_);
    if (waiting)
        text += QStringLiteral("undelivered=%1\n").arg(*waiting);
    if (set_aside)
        text += QStringLiteral("set_aside=%1\n").arg(*set_aside);
    print_result(text);
}
