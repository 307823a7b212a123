/*
 * Bytes read on a background thread collect under a mutex until the polling thread swaps them out,
 * so one take can return several. Sending bypasses that queue and writes to the port on the
 * caller's thread. A failed read ends the background thread, and its message stays set, so later
 * takes report it again.
 */
#include "sim/deviceline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sim {

DeviceLine::DeviceLine(std::shared_ptr<PortHandle> port) : port_(std::move(port)) {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Started last, because the loop needs the pipe already open.
    reader_ = std::thread([this] { read_loop(); });
}

DeviceLine::~DeviceLine() {
    // Set before the close, so the reader it wakes returns without recording a failure.
    closing_ = true;
    port_->close(); // ends the reader's waiting read
    reader_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DeviceLine::read_loop() {
    for (bool failed = false; !failed;) {
        std::uint8_t byte = 0;
        std::string failure;
        try {
            byte = port_->read_byte();
        } catch (const PortError &error) {
            failed = true;
            failure = error.what();
        }
        if (closing_)
            return; // our own close ended the read: not a failure of the line
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed)
                failure_ = "the port failed: " + failure;
            else
                received_.push_back(byte);
        }
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        const char wake = 1;
        (void)!::write(wake_[1], &wake, 1);
    }
}

std::vector<int> DeviceLine::poll_fds() const {
    return {wake_[0]};
}

Line::Input DeviceLine::take_input() {
    char drain[64];
    // Drained before the swap: a byte arriving in between leaves at worst a spare wake-up, while
    // the reverse order could strand it unannounced.
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    Input input;
    std::lock_guard<std::mutex> lock(mutex_);
    input.bytes.swap(received_);
    if (!failure_.empty()) {
        input.failed = true;
        input.notes.push_back(failure_);
    }
    return input;
}

std::string DeviceLine::send(const Bytes &bytes) {
    try {
        for (std::uint8_t byte : bytes)
            port_->write_byte(byte);
    } catch (const PortError &error) {
        return std::string("write failed: ") + error.what();
    }
    return {};
}

} // namespace sim
