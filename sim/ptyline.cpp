/*
 * Opens a pseudo-terminal pair, sets it raw with a non-blocking master, and counts through inotify
 * how many hosts have the slave path open. take_input first turns queued open and close events
 * into that count and its notes, then drains the master. send relies on the same count, so its
 * view of the host is as fresh as the last take_input.
 */
#include "sim/ptyline.h"

#include "link/platform/baudrate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Reads errno, so it must be called straight after the failing call; the closes in the catch block
// run only once the message is built.
std::runtime_error system_error(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyLine::PtyLine() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw system_error("openpty");
    try {
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw system_error("ptsname");
        slave_path_ = name;

        // Raw from the start: no echo of what the module sends back into its own input, and
        // no line editing of the host's bytes, even for a host that leaves the settings alone.
        termios settings{};
        if (tcgetattr(slave_, &settings) != 0)
            throw system_error("tcgetattr");
        cfmakeraw(&settings);
        if (tcsetattr(slave_, TCSANOW, &settings) != 0)
            throw system_error("tcsetattr");

        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
            throw system_error("fcntl");

        // Added after openpty has opened the slave, so this object's own descriptor is not counted
        // as a host and hosts_ can start at 0.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || inotify_add_watch(watch_, slave_path_.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw system_error("inotify");
    } catch (...) {
        // The destructor does not run when the constructor throws, so the descriptors are closed
        // here; watch_ is still -1 if the failure came before inotify.
        if (watch_ >= 0)
            ::close(watch_);
        ::close(slave_);
        ::close(master_);
        throw;
    }
}

PtyLine::~PtyLine() {
    ::close(watch_);
    ::close(slave_);
    ::close(master_);
}

std::vector<int> PtyLine::poll_fds() const {
    return {watch_, master_};
}

void PtyLine::take_open_events(Input &input) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(watch_, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                // Two overlapping opens take the count 0, 1, 2 and their closes 2, 1, 0, which
                // gives one opened note and one closed note.
                if (hosts_++ == 0) {
                    loss_reported_ = false;
                    input.notes.push_back("host opened " + slave_path_);
                }
            } else if ((event->mask & IN_CLOSE) && hosts_ > 0 && --hosts_ == 0) {
                ioctl(slave_, TIOCNXCL);
                // Discards what the last host left unread, or the next one would receive it.
                tcflush(slave_, TCIFLUSH);
                input.notes.push_back("host closed " + slave_path_);
            }
        }
    }
}

Line::Input PtyLine::take_input() {
    Input input;
    take_open_events(input);
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t length = ::read(master_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        input.bytes.insert(input.bytes.end(), buffer, buffer + length);
    }
    return input;
}

std::string PtyLine::send(const Bytes &bytes) {
    if (hosts_ == 0) {
        // Said once per absence, or a split frame would say it for every byte.
        if (loss_reported_)
            return {};
        loss_reported_ = true;
        return "no host has the port open: what is sent is lost";
    }
    std::size_t written = 0;
    // The non-blocking master may take only part: of 10 bytes, if 6 go and the next write fails,
    // the text reports 4 lost.
    while (written < bytes.size()) {
        const ssize_t length = ::write(master_, bytes.data() + written, bytes.size() - written);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return "the host is not reading: " + std::to_string(bytes.size() - written) + " bytes lost";
        written += static_cast<std::size_t>(length);
    }
    return {};
}

long PtyLine::host_rate() const {
    // A negative result from line_rate is reported as 0.
    return std::max(line_rate(master_), 0L);
}

} // namespace sim
