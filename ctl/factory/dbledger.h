#pragma once
// The ledger of a batch that records into a database. Every line (reservations included) is
// first appended and synced to the station's spool (see spool.h), and the module counts as
// recorded then: the station never waits on the network. Three threads of the ledger's own do
// the rest, so that none of them holds up another or a jig:
//   the deliverer   (its own connection) carries the spooled lines to the database, 500 at most
//                   at a time, and moves the delivered mark; a line the server refuses is set
//                   aside and the others go on;
//   the block taker (its own connection) takes blocks of module IDs, enough to hold as many as
//                   the batch uses in five minutes at its own rate;
//   the watch       says when the database goes away and comes back, ends a session whose server
//                   has gone silent (a black-holed network answers nothing, and libpq would wait),
//                   and looks at the spool once a second.
// A line delivered twice (a kill between the commit and the mark) is added once: its key is the
// hash of the line.

#include "ctl/cli/commandline.h"
#include "ctl/factory/database.h"
#include "ctl/factory/idblocks.h"
#include "ctl/factory/spool.h"
#include "ctl/production/ledger.h"
#include "ctl/production/record.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// What the watch knows of one background session: whether a call to the server is under way,
// since when, and on which socket, so that it can cut a call the server never answers.
class SessionWatch {
public:
    using Clock = std::chrono::steady_clock;
    void begin(int socket);
    // Before the connection is closed: the socket is not the watch's to cut from then on.
    void end();
    // How long the call under way has waited; zero when none is.
    Clock::duration waited() const;
    // Ends the call under way (the socket is shut down; libpq then fails the call at once).
    void cut();

private:
    mutable std::mutex mutex_;
    int socket_ = -1;
    bool busy_ = false;
    Clock::time_point since_;
};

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
    void close_in_child() override { spool_.close_in_child(); }
    void settle() override;
    std::optional<long> waiting() const override;
    std::optional<long> set_aside() const override;
    bool must_wait_for_ids() override;

    // After the batch: its status, or exit_spool when lines reached no file. A background
    // session still stuck in a connection attempt is not waited for: the process ends here.
    int end(int status);

private:
    using Clock = std::chrono::steady_clock;
    void deliver_in_background();
    void take_blocks_in_background();
    void watch_in_background();
    // A call to the database ended: said when the database went away or came back.
    void report(bool ok, const QString &reason);
    bool block_wanted() const; // under mutex_
    void say_waiting();        // under mutex_: the IDs ran out, said once until a block comes
    long held_ids() const;     // under mutex_
    // The next ID of the blocks in hand, waiting for a block when none is; none on a stop or
    // when the range is used up (then `used_up`).
    std::optional<std::uint32_t> take_id(bool &used_up);
    // Waits `pause` or until the batch ends.
    void pause_unless_quit(Clock::duration pause);
    void stop_threads();

    const DatabaseTarget target_;
    const QString spool_path_;
    const QString station_;
    const bool gives_ids_;
    const std::uint32_t id_from_;
    const std::uint32_t id_to_;
    const int count_;
    Spool spool_;
    SessionWatch delivering_;
    SessionWatch taking_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    std::deque<IdBlock> blocks_;
    std::deque<Clock::time_point> ids_taken_; // when each recent ID was taken: the batch's rate
    int tickets_ = 0;
    bool used_up_ = false;
    bool away_ = false;
    bool stopping_ = false; // the batch is at its end: deliver what waits, take no more blocks
    bool quit_ = false;     // the threads end now
    bool broken_said_ = false;
    bool wait_said_ = false; // the IDs in hand ran out, and that was said
    int running_ = 0;        // background threads not yet at their end
    bool settled_ = false;
    bool threads_told_ = false; // the threads were told to end, and waited for briefly

    std::thread deliverer_;
    std::thread taker_;
    std::thread watch_;
};

// A batch whose --record names a database.
int run_database_batch(const Invocation &invocation, const ModuleValues &profile);
