#include "ctl/factory/dbledger.h"

#include "ctl/cli/output.h"
#include "ctl/factory/records.h"
#include "ctl/factory/schema.h"
#include "ctl/module/commands.h"
#include "ctl/production/batch.h"
#include "ctl/production/jigs.h"
#include "ctl/production/stoprequest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include "version.h"

using namespace std::chrono_literals;

namespace {

// Lines per transaction when many wait: a backlog goes in large steps, and one step is quick.
constexpr int lines_per_delivery = 500;
// How often the deliverer looks for work when nothing wakes it, and tries a database that failed.
constexpr auto idle_period = 1s;
constexpr auto retry_period = 2s;
// How long the end of a batch waits for the last lines to be delivered before its summary.
constexpr auto settle_time = 5s;
// While next_module waits for a block of IDs, it looks for a stop this often.
constexpr auto block_wait_step = 200ms;

QString offset_path(const QString &spool) {
    return spool + QStringLiteral(".delivered");
}

qint64 read_offset(const QString &spool) {
    QFile file(offset_path(spool));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 offset = file.readAll().trimmed().toLongLong(&ok);
    return ok && offset >= 0 ? offset : 0;
}

// Lines that end in a line break from `offset` on.
long lines_after(const QString &path, qint64 offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return 0;
    long lines = 0;
    while (!file.atEnd())
        lines += file.readLine().endsWith('\n');
    return lines;
}

// The station's spool when --spool does not name one: in the user's data folder, one per
// station and database.
QString default_spool(const QString &station, const DatabaseTarget &target) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/sensorctl/spool");
    const QByteArray which = QCryptographicHash::hash(target.shown().toUtf8(), QCryptographicHash::Sha256).toHex();
    QString name = station;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return folder + QLatin1Char('/') + name + QLatin1Char('-') + QString::fromLatin1(which.left(12)) +
           QStringLiteral(".jsonl");
}

} // namespace

DatabaseLedger::DatabaseLedger(DatabaseTarget target, QString spool, QString station, const Invocation &invocation)
    : target_(std::move(target)), spool_path_(std::move(spool)), station_(std::move(station)),
      gives_ids_(invocation.id_from.has_value()), id_from_(invocation.id_from.value_or(0)), id_to_(invocation.id_to),
      count_(invocation.count) {}

DatabaseLedger::~DatabaseLedger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settling_ = true;
        give_up_ = true;
    }
    changed_.notify_all();
    if (deliverer_.joinable())
        deliverer_.join();
}

int DatabaseLedger::open() {
    QString error;
    QDir().mkpath(QFileInfo(spool_path_).absolutePath());
    if (!spool_.open(spool_path_, error)) {
        print_message(error);
        return exit_usage;
    }
    Connection setup(QStringLiteral("sensorctl-setup"));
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
    delivered_offset_ = read_offset(spool_path_);
    spooled_ = lines_after(spool_path_, delivered_offset_);
    if (spooled_ > 0)
        print_message(QStringLiteral("%1 record(s) of an earlier run wait in the spool %2; they are delivered first")
                          .arg(spooled_)
                          .arg(printable(spool_path_)));
    print_message(QStringLiteral("recording into the database %1 through the spool %2")
                      .arg(target_.shown(), printable(spool_path_)));
    return exit_done;
}

void DatabaseLedger::start() {
    if (!deliverer_.joinable())
        deliverer_ = std::thread([this] { deliver_in_background(); });
}

long DatabaseLedger::held_ids() const {
    long held = 0;
    for (const IdBlock &block : blocks_)
        held += static_cast<long>(block.last - block.first) + 1;
    return held;
}

Ticket DatabaseLedger::next_module(const QString &port) {
    Ticket ticket;
    if (count_ > 0 && tickets_ >= count_) {
        ticket.verdict = Ticket::Verdict::CountReached;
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
        if (!record(reservation, ticket.error)) {
            ticket.verdict = Ticket::Verdict::NotReserved;
            ticket.id.reset(); // taken from the block all the same: never given again
            return ticket;
        }
    }
    ++tickets_;
    return ticket;
}

std::optional<std::uint32_t> DatabaseLedger::take_id(bool &used_up) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool said = false;
    while (blocks_.empty()) {
        if (used_up_) {
            used_up = true;
            return std::nullopt;
        }
        if (StopRequest::requested())
            return std::nullopt;
        block_wanted_ = true;
        changed_.notify_all();
        if (!said && database_down_) {
            print_message(QStringLiteral("this station's module IDs are used up and the database %1 is away: "
                                         "waiting for it to give the next block")
                              .arg(target_.shown()));
            said = true;
        }
        changed_.wait_for(lock, block_wait_step);
    }
    IdBlock &block = blocks_.front();
    const std::uint32_t id = block.first;
    if (block.first == block.last)
        blocks_.pop_front();
    else
        ++block.first;
    // The next block is taken while half of this one is left, so an outage finds IDs in hand.
    if (!used_up_ && held_ids() <= static_cast<long>(id_block_size / 2)) {
        block_wanted_ = true;
        changed_.notify_all();
    }
    return id;
}

bool DatabaseLedger::record(const QJsonObject &line, QString &error) {
    if (!spool_.append(line, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++spooled_;
    }
    changed_.notify_all();
    return true;
}

std::optional<long> DatabaseLedger::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spooled_ - delivered_;
}

void DatabaseLedger::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    settling_ = true;
    changed_.notify_all();
    if (deliverer_.joinable())
        changed_.wait_for(lock, settle_time, [this] { return delivered_ == spooled_; });
    give_up_ = true;
    changed_.notify_all();
    lock.unlock();
    if (deliverer_.joinable())
        deliverer_.join();
    const long left = spooled_ - delivered_;
    if (left > 0)
        print_message(QStringLiteral("%1 record(s) wait in the spool %2 for the database %3; the next batch with "
                                     "this spool delivers them, or: sensorctl import %2 --to %3")
                          .arg(left)
                          .arg(printable(spool_path_), target_.shown()));
}

void DatabaseLedger::deliver_in_background() {
    Connection connection(QStringLiteral("sensorctl-deliverer"));
    QString last_said;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto pause = database_down_ ? retry_period : idle_period;
            changed_.wait_for(lock, pause, [this] {
                return give_up_ || ((block_wanted_ || delivered_ < spooled_) && !database_down_) || settling_;
            });
            if (give_up_ || (settling_ && delivered_ == spooled_ && !block_wanted_))
                return;
        }
        QString reason;
        bool ok = connection.is_open() || connection.open(target_, reason);
        if (ok)
            ok = take_block(connection.database()) && deliver_waiting(connection.database(), reason);
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            if (database_down_)
                print_message(QStringLiteral("the database %1 is back; %2 record(s) wait for delivery")
                                  .arg(target_.shown())
                                  .arg(spooled_ - delivered_));
            database_down_ = false;
            last_said.clear();
            continue;
        }
        connection.close();
        if (reason.isEmpty())
            reason = QStringLiteral("the server went away");
        reason = target_.without_password(reason);
        if (!database_down_ || reason != last_said)
            print_message(QStringLiteral("the database %1 is away (%2); the batch goes on, %3 record(s) wait in the "
                                         "spool, trying again every %4 s")
                              .arg(target_.shown(), reason)
                              .arg(spooled_ - delivered_)
                              .arg(std::chrono::seconds(retry_period).count()));
        last_said = reason;
        database_down_ = true;
        if (settling_) {
            changed_.notify_all();
            return; // the batch is over and the database away: the spool keeps the rest
        }
    }
}

bool DatabaseLedger::take_block(QSqlDatabase &database) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!block_wanted_ || !gives_ids_)
            return true;
    }
    IdBlock block;
    QString reason;
    const BlockTaken taken = take_id_block(database, id_from_, id_to_, station_, block, reason);
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken == BlockTaken::Failed)
        return false;
    block_wanted_ = false;
    if (taken == BlockTaken::UsedUp)
        used_up_ = true;
    else
        blocks_.push_back(block);
    changed_.notify_all();
    return true;
}

bool DatabaseLedger::deliver_waiting(QSqlDatabase &database, QString &reason) {
    QFile spool(spool_path_);
    if (!spool.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot read the spool %1: %2").arg(printable(spool_path_), spool.errorString());
        return false;
    }
    for (;;) {
        if (!spool.seek(delivered_offset_))
            return true;
        std::vector<RecordRow> rows;
        long lines = 0;
        qint64 offset = delivered_offset_;
        while (lines < lines_per_delivery && !spool.atEnd()) {
            const QByteArray line = spool.readLine();
            if (!line.endsWith('\n'))
                break; // being written: the next round takes it
            ++lines;
            offset += line.size();
            RecordRow row;
            if (row.read(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))))
                rows.push_back(std::move(row));
        }
        if (lines == 0)
            return true;
        std::vector<RefusedRow> refused;
        if (!database.transaction() || insert_rows(database, rows, refused, reason) < 0 || !database.commit()) {
            database.rollback();
            return false;
        }
        note_delivered(offset);
        std::lock_guard<std::mutex> lock(mutex_);
        delivered_ += lines;
        changed_.notify_all();
    }
}

void DatabaseLedger::note_delivered(qint64 offset) {
    delivered_offset_ = offset;
    // Lost or stale, the note only costs a second delivery of lines the database then skips.
    QSaveFile note(offset_path(spool_path_));
    if (note.open(QIODevice::WriteOnly)) {
        note.write(QByteArray::number(offset) + '\n');
        note.commit();
    }
}

int run_database_batch(const Invocation &invocation, const ModuleValues &profile) {
    DatabaseTarget target;
    QString error;
    if (!target.parse(invocation.record, error)) {
        print_message(error);
        return exit_usage;
    }
    const QString station = station_name(invocation);
    const QString spool = invocation.spool.isEmpty() ? default_spool(station, target) : invocation.spool;
    DatabaseLedger ledger(target, spool, station, invocation);
    if (const int status = ledger.open())
        return status;
    if (invocation.ports.size() > 1)
        return run_jigs(invocation, profile, ledger);
    QString port;
    if (const int status = choose_port_for(invocation, port))
        return status;
    ledger.start();
    StopRequest::install();
    return Batch(invocation, port, profile, ledger).run();
}
