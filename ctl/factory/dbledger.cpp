#include "ctl/factory/dbledger.h"

#include "ctl/cli/output.h"
#include "ctl/factory/dbplatform.h"
#include "ctl/factory/records.h"
#include "ctl/factory/schema.h"
#include "ctl/module/commands.h"
#include "ctl/production/batch.h"
#include "ctl/production/jigs.h"
#include "ctl/production/stoprequest.h"
#include "link/platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>

#include "version.h"

using namespace std::chrono_literals;

namespace {

// Lines per call when many wait: a backlog goes in large steps, and one step is quick.
constexpr std::size_t lines_per_delivery = 500;
// A database that failed is tried again this often.
constexpr auto retry_period = 2s;
// With nothing to deliver, the deliverer asks the server this often whether it is there, so
// that an outage is said while the station is idle too.
constexpr auto probe_period = 1s;
// A call the server has not answered for this long: the database is said to be away (the call
// may still end well: then it is back) ...
constexpr auto silent_after = 3s;
// ... and after this long the call is cut, and the session made again. Above the server's own
// statement time-out of a station's sessions (10 s), so that only a silent network is cut.
constexpr auto cut_after = 12s;
// The watch looks at the sessions this often, and at the spool every fourth time.
constexpr auto watch_period = 250ms;
constexpr int spool_looks_per_watch = 4;
// How long the end of a batch waits for the last lines: briefly after a stop (Ctrl-C ends a batch
// within 2 s), a little longer at a count's end; not at all while the database is away.
constexpr auto settle_after_stop = 1s;
constexpr auto settle_time = 5s;
// How long the end waits for the background sessions to end once told to: a call under way is
// cut by the watch within its period, only a connection attempt lasts longer.
constexpr auto end_wait = 500ms;
// While next_module waits for a block of IDs, it looks for a stop this often.
constexpr auto block_wait_step = 200ms;
// IDs held: enough for the batch's rate over this long, at least and at most these many. The
// rate is over the IDs taken in the last `rate_window`.
constexpr auto ride_out = std::chrono::minutes(5);
constexpr auto rate_window = std::chrono::minutes(2);
constexpr long least_in_hand = static_cast<long>(id_block_size / 2);
constexpr long most_in_hand = 1000;

// The station's spool when --spool does not name one: in the user's data folder, one per
// station and database.
QString default_spool(const QString &station, const DatabaseTarget &target) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/sensorctl/spool");
    // The hash is taken over the URI without its password, so a changed password still leads to
    // the same spool and its waiting records.
    const QByteArray which = QCryptographicHash::hash(target.shown().toUtf8(), QCryptographicHash::Sha256).toHex();
    QString name = station;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return folder + QLatin1Char('/') + name + QLatin1Char('-') + QString::fromLatin1(which.left(12)) +
           QStringLiteral(".jsonl");
}

} // namespace

void SessionWatch::begin(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = socket;
    busy_ = true;
    since_ = Clock::now();
}

void SessionWatch::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = -1;
    busy_ = false;
}

SessionWatch::Clock::duration SessionWatch::waited() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ ? Clock::now() - since_ : Clock::duration::zero();
}

void SessionWatch::cut() {
    // Under the lock: the socket is the session's until end(), so it is never one reused since.
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ && socket_ >= 0)
        cut_socket(socket_);
}

// Only stores its arguments; files and the database are first touched in open(). Without an ID
// range id_from_ is a mere 0, and gives_ids_ is what decides.
DatabaseLedger::DatabaseLedger(DatabaseTarget target, QString spool, QString station, const Invocation &invocation)
    : target_(std::move(target)), spool_path_(std::move(spool)), station_(std::move(station)),
      gives_ids_(invocation.id_from.has_value()), id_from_(invocation.id_from.value_or(0)), id_to_(invocation.id_to),
      count_(invocation.count) {}

DatabaseLedger::~DatabaseLedger() {
    stop_threads();
    for (std::thread *thread : {&deliverer_, &taker_, &watch_})
        if (thread->joinable())
            thread->join();
}

int DatabaseLedger::open() {
    QString error;
    if (!spool_.open(spool_path_, error)) {
        print_message(error);
        return exit_usage;
    }
    Connection setup(QStringLiteral("sensorctl-setup"));
    // A command's session: creating or migrating the tables may take longer than a station's
    // statement time-out allows.
    if (!setup.open(target_, error) || !ensure_schema(setup.database(), target_, error)) {
        print_message(error + QStringLiteral("\n  nothing was sent"));
        return exit_database;
    }
    if (gives_ids_) {
        IdBlock block;
        QString reason;
        switch (take_id_block(setup.database(), id_from_, id_to_, station_, block, reason)) {
        case BlockTaken::Taken:
            blocks_.push_back(block);
            break;
        case BlockTaken::UsedUp:
            print_message(QStringLiteral("every module ID from %1 to %2 has been given (see the database %3); choose "
                                         "another range")
                              .arg(id_from_)
                              .arg(id_to_)
                              .arg(target_.shown()));
            return exit_usage;
        case BlockTaken::Failed:
            print_message(QStringLiteral("cannot take module IDs from the database %1: %2\n  nothing was sent")
                              .arg(target_.shown(), target_.without_password(reason)));
            return exit_database;
        }
    }
    print_message(QStringLiteral("recording into the database %1 through the spool %2")
                      .arg(target_.shown(), printable(spool_path_)));
    return exit_done;
}

void DatabaseLedger::start() {
    if (deliverer_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = 2;
    }
    deliverer_ = std::thread([this] { deliver_in_background(); });
    taker_ = std::thread([this] { take_blocks_in_background(); });
    watch_ = std::thread([this] { watch_in_background(); });
}

// Both ends of a block belong to it: 100 to 149 is 50 IDs. The caller holds mutex_.
long DatabaseLedger::held_ids() const {
    long held = 0;
    for (const IdBlock &block : blocks_)
        held += static_cast<long>(block.last - block.first) + 1;
    return held;
}

bool DatabaseLedger::block_wanted() const {
    if (!gives_ids_ || used_up_ || stopping_)
        return false;
    const long held = held_ids();
    const long left = count_ > 0 ? count_ - tickets_ : most_in_hand;
    if (held >= left)
        return false;
    // The batch's own rate: the IDs it took in the last minutes, over the time they took.
    long wanted = least_in_hand;
    if (ids_taken_.size() >= 2) {
        const double seconds = std::chrono::duration<double>(ids_taken_.back() - ids_taken_.front()).count();
        const double per_second = static_cast<double>(ids_taken_.size() - 1) / std::max(seconds, 1.0);
        wanted = std::max(wanted, static_cast<long>(per_second * std::chrono::seconds(ride_out).count()));
    }
    return held <= std::min({wanted, most_in_hand, left});
}

Ticket DatabaseLedger::next_module(const QString &port) {
    Ticket ticket;
    if (count_ > 0 && tickets_ >= count_) {
        ticket.verdict = Ticket::Verdict::CountReached;
        return ticket;
    }
    if (spool_.broken()) {
        // Said when it broke; the modules in hand are finished, no new one is started.
        ticket.verdict = Ticket::Verdict::CountReached;
        StopRequest::request();
        return ticket;
    }
    if (gives_ids_) {
        bool used_up = false;
        ticket.id = take_id(used_up);
        if (!ticket.id) {
            // On a stop while waiting for a block the batch ends as when its count is done.
            ticket.verdict = used_up ? Ticket::Verdict::IdsUsedUp : Ticket::Verdict::CountReached;
            return ticket;
        }
        // The reservation goes to the spool, and with it to the database, before the ID goes out.
        const QJsonObject reservation{{QStringLiteral("time"), record_time()},
                                      {QStringLiteral("station"), station_},
                                      {QStringLiteral("sensorctl"), QStringLiteral(SENSORCFG_VERSION)},
                                      {QStringLiteral("port"), port},
                                      {QStringLiteral("kind"), QStringLiteral("motion")},
                                      {QStringLiteral("id_given"), static_cast<qint64>(*ticket.id)},
                                      {QStringLiteral("result"), QStringLiteral("reserved")}};
        record(reservation, ticket.error);
        if (spool_.broken()) {
            // Held in memory and delivered, but the module is not sent its ID: nothing new
            // starts on a spool that cannot keep it.
            ticket.verdict = Ticket::Verdict::CountReached;
            ticket.id.reset(); // taken from the block all the same: never given again
            StopRequest::request();
            return ticket;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++tickets_;
    return ticket;
}

void DatabaseLedger::say_waiting() {
    if (wait_said_)
        return;
    // At once: the person at the line sees why the jigs wait.
    print_message(away_ ? QStringLiteral("this station's module IDs are used up and the database %1 is away: waiting "
                                         "for it to give the next block")
                              .arg(target_.shown())
                        : QStringLiteral("this station's module IDs are used up: waiting for the database %1 to give "
                                         "the next block")
                              .arg(target_.shown()));
    wait_said_ = true;
}

bool DatabaseLedger::must_wait_for_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!gives_ids_ || used_up_ || !blocks_.empty() || (count_ > 0 && tickets_ >= count_) || spool_.broken())
        return false;
    say_waiting();
    changed_.notify_all();
    return true;
}

std::optional<std::uint32_t> DatabaseLedger::take_id(bool &used_up) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (blocks_.empty()) {
        if (used_up_) {
            used_up = true;
            return std::nullopt;
        }
        if (StopRequest::requested())
            return std::nullopt;
        say_waiting();
        changed_.notify_all();
        changed_.wait_for(lock, block_wait_step);
    }
    IdBlock &block = blocks_.front();
    const std::uint32_t id = block.first;
    if (block.first == block.last)
        blocks_.pop_front();
    else
        ++block.first;
    const Clock::time_point now = Clock::now();
    ids_taken_.push_back(now);
    while (!ids_taken_.empty() && now - ids_taken_.front() > rate_window)
        ids_taken_.pop_front();
    if (block_wanted())
        changed_.notify_all();
    return id;
}

bool DatabaseLedger::record(const QJsonObject &line, QString &error) {
    if (!spool_.append(line, error)) {
        // The line is held and delivered from memory; the batch takes no new module.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!broken_said_)
            print_message(error + QStringLiteral("\n  the batch stops taking modules; what it holds goes on to the "
                                                 "database %1 from memory")
                                      .arg(target_.shown()));
        broken_said_ = true;
    }
    changed_.notify_all();
    return true;
}

std::optional<long> DatabaseLedger::waiting() const {
    return spool_.waiting();
}

std::optional<long> DatabaseLedger::set_aside() const {
    return spool_.set_aside();
}

void DatabaseLedger::pause_unless_quit(Clock::duration pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, pause, [this] { return quit_; });
}

void DatabaseLedger::report(bool ok, const QString &reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ok && away_)
        print_message(QStringLiteral("the database %1 is back; %2 record(s) wait for delivery")
                          .arg(target_.shown())
                          .arg(spool_.waiting()));
    else if (!ok && !away_)
        print_message(QStringLiteral("the database %1 is away (%2); the batch goes on, %3 record(s) wait in the "
                                     "spool, trying again every %4 s")
                          .arg(target_.shown(), target_.without_password(reason))
                          .arg(spool_.waiting())
                          .arg(std::chrono::seconds(retry_period).count()));
    away_ = !ok;
    changed_.notify_all();
}

void DatabaseLedger::deliver_in_background() {
    Connection connection(QStringLiteral("sensorctl-deliverer"));
    Clock::time_point last_call = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, probe_period, [this] { return quit_ || stopping_ || spool_.waiting() > 0; });
            if (quit_ || (stopping_ && (spool_.waiting() == 0 || away_)))
                break;
        }
        const std::vector<SpoolLine> lines = spool_.waiting_lines(lines_per_delivery);
        if (lines.empty() && Clock::now() - last_call < probe_period)
            continue;
        QString reason;
        if (!connection.is_open() && !connection.open(target_, reason, Session::Station)) {
            report(false, reason);
            pause_unless_quit(retry_period);
            continue;
        }
        QSqlDatabase &database = connection.database();
        std::vector<RecordRow> rows;
        std::vector<std::size_t> line_of; // the line of each row
        for (std::size_t i = 0; i < lines.size(); ++i) {
            RecordRow row;
            // A line that is no record is passed over, as the report passes over it.
            if (row.read(
                    std::string_view(lines[i].bytes.constData(), static_cast<std::size_t>(lines[i].bytes.size())))) {
                rows.push_back(std::move(row));
                line_of.push_back(i);
            }
        }
        std::vector<RefusedRow> refused;
        delivering_.begin(connection_socket(database));
        bool ok = false;
        if (lines.empty()) {
            QSqlQuery probe(database);
            ok = probe.exec(QStringLiteral("SELECT 1"));
            if (!ok)
                reason = probe.lastError().databaseText().isEmpty() ? probe.lastError().text()
                                                                    : probe.lastError().databaseText();
        } else {
            ok = insert_rows(database, rows, refused, reason) >= 0;
        }
        delivering_.end();
        last_call = Clock::now();
        if (!ok) {
            connection.close();
            report(false, reason.simplified().isEmpty() ? QStringLiteral("the server went away") : reason.simplified());
            pause_unless_quit(retry_period);
            continue;
        }
        report(true, {});
        if (lines.empty())
            continue;
        std::vector<SetAside> set_aside;
        for (const RefusedRow &row : refused) {
            const SpoolLine &line = lines[line_of[row.index]];
            set_aside.push_back({line_of[row.index], row.reason});
            print_message(QStringLiteral("the database %1 refused the record line %2:%3 (%4); it is set aside in %5, "
                                         "the others go on")
                              .arg(target_.shown(), printable(spool_path_))
                              .arg(line.number)
                              .arg(target_.without_password(row.reason.simplified()),
                                   printable(spool_path_ + QStringLiteral(".refused"))));
        }
        QString error;
        if (!spool_.delivered(lines.size(), set_aside, error)) {
            print_message(error);
            pause_unless_quit(retry_period);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    connection.close();
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

void DatabaseLedger::take_blocks_in_background() {
    Connection connection(QStringLiteral("sensorctl-blocks"));
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return quit_ || stopping_ || block_wanted(); });
            if (quit_ || stopping_)
                break;
        }
        QString reason;
        if (!connection.is_open() && !connection.open(target_, reason, Session::Station)) {
            report(false, reason);
            pause_unless_quit(retry_period);
            continue;
        }
        IdBlock block;
        taking_.begin(connection_socket(connection.database()));
        const BlockTaken taken = take_id_block(connection.database(), id_from_, id_to_, station_, block, reason);
        taking_.end();
        if (taken == BlockTaken::Failed) {
            connection.close();
            report(false, reason.simplified().isEmpty() ? QStringLiteral("the server went away") : reason.simplified());
            pause_unless_quit(retry_period);
            continue;
        }
        report(true, {});
        std::lock_guard<std::mutex> lock(mutex_);
        if (taken == BlockTaken::UsedUp)
            used_up_ = true;
        else
            blocks_.push_back(block);
        wait_said_ = false;
        changed_.notify_all();
    }
    connection.close();
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

void DatabaseLedger::watch_in_background() {
    int looks = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, watch_period, [this] { return running_ == 0; });
            if (running_ == 0)
                return;
            for (SessionWatch *session : {&delivering_, &taking_}) {
                const auto waited = session->waited();
                if (waited >= silent_after && !away_) {
                    print_message(QStringLiteral("the database %1 is away (no answer for %2 s); the batch goes on, %3 "
                                                 "record(s) wait in the spool, trying again every %4 s")
                                      .arg(target_.shown())
                                      .arg(std::chrono::duration_cast<std::chrono::seconds>(waited).count())
                                      .arg(spool_.waiting())
                                      .arg(std::chrono::seconds(retry_period).count()));
                    away_ = true;
                }
                if (waited >= cut_after || (quit_ && waited > Clock::duration::zero()))
                    session->cut();
            }
        }
        if (++looks % spool_looks_per_watch == 0 && !spool_.watch()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!broken_said_)
                print_message(spool_.broken_reason() +
                              QStringLiteral("\n  the batch stops taking modules; what it holds goes on to the "
                                             "database %1 from memory")
                                  .arg(target_.shown()));
            broken_said_ = true;
        }
    }
}

void DatabaseLedger::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (settled_)
        return;
    settled_ = true;
    stopping_ = true;
    changed_.notify_all();
    if (deliverer_.joinable())
        changed_.wait_for(lock, StopRequest::requested() ? settle_after_stop : settle_time,
                          [this] { return spool_.waiting() == 0 || away_ || running_ == 0; });
    lock.unlock();
    stop_threads();
    const long left = spool_.waiting();
    const std::vector<SpoolLine> lost = spool_.only_in_memory();
    if (!lost.empty()) {
        // Exactly what reached neither a file nor the database.
        QString lines;
        for (const SpoolLine &line : lost)
            lines += QStringLiteral("\n  ") + QString::fromUtf8(line.bytes);
        print_message(QStringLiteral("%1 record(s) reached neither the spool %2 nor the database %3 (%4); they are "
                                     "here, to be kept by hand:%5")
                          .arg(lost.size())
                          .arg(printable(spool_path_), target_.shown(), spool_.broken_reason(), lines));
    }
    if (left > static_cast<long>(lost.size()))
        print_message(QStringLiteral("%1 record(s) wait in the spool %2 for the database %3; the next batch with "
                                     "this spool delivers them, or: sensorctl import %2 --to %3")
                          .arg(left - static_cast<long>(lost.size()))
                          .arg(printable(spool_path_), target_.shown()));
    if (const long refused = spool_.set_aside())
        print_message(QStringLiteral("%1 record(s) refused by the database %2 are set aside in %3 with the server's "
                                     "reasons")
                          .arg(refused)
                          .arg(target_.shown(), printable(spool_path_ + QStringLiteral(".refused"))));
}

void DatabaseLedger::stop_threads() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    quit_ = true;
    changed_.notify_all();
    if (threads_told_)
        return;
    threads_told_ = true;
    // The watch cuts a call under way; a connection attempt ends within its own time-out.
    changed_.wait_for(lock, end_wait, [this] { return running_ == 0; });
}

int DatabaseLedger::end(int status) {
    stop_threads();
    const int final_status = spool_.broken() ? exit_spool : status;
    bool stuck = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stuck = running_ > 0;
    }
    if (stuck) {
        // A background session is inside a connection attempt to a silent server, which no call
        // can cut: everything is on the disk and said, so the process ends without it (and
        // without the libraries' clean-up, which could wait for what that session holds).
        end_process_now(status_after_output(final_status));
    }
    for (std::thread *thread : {&deliverer_, &taker_, &watch_})
        if (thread->joinable())
            thread->join();
    return final_status;
}

namespace {

// Qt's own warnings (the driver's "Database not open" at each outage, a file's position) are no
// message of sensorctl's: each failure is said once, in sensorctl's words.
void quiet_qt_warnings(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        print_message(QStringLiteral("Qt: ") + text);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

int run_database_batch(const Invocation &invocation, const ModuleValues &profile) {
    DatabaseTarget target;
    QString error;
    if (!target.parse(invocation.record, error)) {
        print_message(error);
        return exit_usage;
    }
    qInstallMessageHandler(quiet_qt_warnings);
    const QString station = station_name(invocation);
    const QString spool = invocation.spool.isEmpty() ? default_spool(station, target) : invocation.spool;
    DatabaseLedger ledger(target, spool, station, invocation);
    if (const int status = ledger.open())
        return status;
    if (invocation.ports.size() > 1)
        return ledger.end(run_jigs(invocation, profile, ledger));
    QString port;
    if (const int status = choose_port_for(invocation, port))
        return status;
    ledger.start();
    StopRequest::install();
    return ledger.end(Batch(invocation, port, profile, ledger).run());
}
