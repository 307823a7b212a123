#pragma once
// A pseudo-terminal pair: the simulator serves the master side, the host opens the slave path.
//
// The simulator keeps a descriptor of the slave open for its whole run, so the master never
// sees a hang-up while no host has the path open. Two things follow that it takes care of by
// watching the path for opens and closes: bytes sent while no host has it open would wait in
// the pty and reach the next host that opens it, so they are dropped, as on a line with nothing
// attached; and a host that opened the port exclusively would leave it locked after closing,
// since the tty is never fully closed, so the lock is lifted once the last host has gone.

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

    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1; // inotify descriptor watching the slave path
    int hosts_ = 0;  // opens of the slave path by others, minus their closes
    bool loss_reported_ = false;
    std::string slave_path_;
};

} // namespace sim
