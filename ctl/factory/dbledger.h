#pragma once
// The ledger of a batch that records into a database. Every line (reservations included) is
// first appended and synced to the station's spool file, exactly as a record file is written,
// and the module counts as recorded then: the station never waits on the network. A thread of
// its own (the deliverer, with its own connection) carries the spooled lines to the database in
// the background, notes how far it got next to the spool ("SPOOL.delivered"), and takes the
// station's next block of module IDs before the one in hand is used up. When the database is
// away the batch goes on; the deliverer tries again every few seconds and delivers what waits
// once it is back. A line delivered twice (a kill between the commit and the note) is added
// once: its key is the hash of the line.

#include "ctl/cli/commandline.h"
#include "ctl/factory/database.h"
#include "ctl/factory/idblocks.h"
#include "ctl/production/ledger.h"
#include "ctl/production/record.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class DatabaseLedger : public Ledger {
public:
    DatabaseLedger(DatabaseTarget target, QString spool, QString station, const Invocation &invocation);
    ~DatabaseLedger() override;
    DatabaseLedger(const DatabaseLedger &) = delete;
    DatabaseLedger &operator=(const DatabaseLedger &) = delete;

    // Before any port is touched: the spool, the database and its tables, the first block of
    // IDs; the exit status (0: ready) with its message said.
    int open();

    Ticket next_module(const QString &port) override;
    bool record(const QJsonObject &line, QString &error) override;
    void start() override;
    void close_in_child() override { spool_.close(); }
    void settle() override;
    std::optional<long> waiting() const override;

private:
    void deliver_in_background();
    // One round of the deliverer: a block if one is wanted, then the waiting lines; false when
    // the database failed.
    bool take_block(QSqlDatabase &database);
    bool deliver_waiting(QSqlDatabase &database, QString &reason);
    void note_delivered(qint64 offset);
    long held_ids() const;
    // The next ID of the blocks in hand, waiting for a block when none is; none on a stop or
    // when the range is used up (then `used_up`).
    std::optional<std::uint32_t> take_id(bool &used_up);

    const DatabaseTarget target_;
    const QString spool_path_;
    const QString station_;
    const bool gives_ids_;
    const std::uint32_t id_from_;
    const std::uint32_t id_to_;
    const int count_;
    RecordFile spool_;
    int tickets_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    std::deque<IdBlock> blocks_;
    bool used_up_ = false;
    bool block_wanted_ = false;
    long spooled_ = 0;   // lines in the spool past where delivery stood at the start, plus those added
    long delivered_ = 0; // of those, delivered
    bool settling_ = false;
    bool give_up_ = false;
    bool database_down_ = false;

    qint64 delivered_offset_ = 0; // the deliverer's alone once it runs
    std::thread deliverer_;
};

// A batch whose --record names a database.
int run_database_batch(const Invocation &invocation, const ModuleValues &profile);
