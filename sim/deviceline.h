#pragma once
// A real serial port, opened through the project's port facility. The facility's read waits
// for a byte without time-out, so a reader thread does the waiting and hands bytes to the
// main loop through a queue, waking it through a pipe.

#include "link/platform/serialport.h"
#include "sim/line.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

class DeviceLine : public Line {
public:
    explicit DeviceLine(std::shared_ptr<PortHandle> port); // throws std::runtime_error
    ~DeviceLine() override;                                // closes the port, then joins the reader
    DeviceLine(const DeviceLine &) = delete;
    DeviceLine &operator=(const DeviceLine &) = delete;

    std::vector<int> poll_fds() const override;
    Input take_input() override;
    std::string send(const Bytes &bytes) override;

private:
    void read_loop();

    std::shared_ptr<PortHandle> port_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> closing_{false}; // set by the destructor, read by the reader after a failed read

    // Written by the reader thread, taken by the main loop.
    std::mutex mutex_;
    Bytes received_;
    std::string failure_;

    std::thread reader_;
};

} // namespace sim
