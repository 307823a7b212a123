#pragma once
// A pseudo-terminal pair: the simulator serves the master side, the host opens the slave path.
//
// The simulator keeps a descriptor of the slave open for its whole run, so the master never
// sees a hang-up while no host has the path open. Two things follow that it takes care of by
// watching the path for opens and closes: bytes sent while no host has it open would wait in
// the pty and reach the next host that opens it, so they are dropped, as on a line with nothing
// attached; and a host that opened the port exclusively would leave it locked after closing,
// since the tty is never fully closed, so the lock is lifted once the last host has gone.
//
// Opens and closes are counted, but the kernel merges two like events that follow each other
// unread, so the count can fall short; after a close, the processes that still hold the slave
// are looked up before a host is taken as gone.

#include "sim/line.h"

namespace sim {

class PtyLine : public Line {
public:
    PtyLine(); // throws std::runtime_error
    ~PtyLine() override;
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    const std::string &slave_path() const { return slave_path_; }

    std::vector<int> poll_fds() const override;
    Input take_input() override;
    std::string send(const Bytes &bytes) override;
    // Read from the master side, which reports the settings the host made on the slave.
    long host_rate() const override;

private:
    void take_open_events(Input &input);
    std::vector<std::uint32_t> read_events();
    bool events_waiting() const;
    bool others_hold_slave() const;
    void host_came(Input &input);
    void host_left(Input &input);

    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1; // inotify descriptor watching the slave path
    int hosts_ = 0;  // hosts with the slave path open: opens minus closes, set right after a look-up
    bool loss_reported_ = false;
    std::string slave_path_;
};

} // namespace sim
