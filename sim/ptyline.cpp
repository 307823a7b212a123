#include "sim/ptyline.h"

#include "link/platform/baudrate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Reads errno, so it must be called straight after the failing call; the closes in the catch block
// run only once the message is built.
std::runtime_error system_error(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

struct DirCloser {
    void operator()(DIR *folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, DirCloser>;

bool is_number(const char *name) {
    return *name != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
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

// Any process but this one with a descriptor on the slave, found through /proc. The slave is
// known by its inode, not its device number: another devpts instance (a container) has its own
// /dev/pts/1 with the same number. Processes of other users cannot be looked into unless this
// one runs as root; such a host is taken as gone after its close, as before the look-up existed.
bool PtyLine::others_hold_slave() const {
    struct stat own {};
    if (fstat(slave_, &own) != 0)
        return false;
    const Folder processes(::opendir("/proc"));
    if (!processes)
        return false;
    const std::string self = std::to_string(::getpid());
    while (const dirent *process = ::readdir(processes.get())) {
        if (!is_number(process->d_name) || self == process->d_name)
            continue;
        const Folder descriptors(::opendir(("/proc/" + std::string(process->d_name) + "/fd").c_str()));
        if (!descriptors)
            continue; // gone meanwhile, or not ours to look into
        while (const dirent *descriptor = ::readdir(descriptors.get())) {
            struct stat held {};
            if (is_number(descriptor->d_name) && fstatat(dirfd(descriptors.get()), descriptor->d_name, &held, 0) == 0 &&
                held.st_dev == own.st_dev && held.st_ino == own.st_ino)
                return true;
        }
    }
    return false;
}

bool PtyLine::events_waiting() const {
    int length = 0;
    return ioctl(watch_, FIONREAD, &length) == 0 && length > 0;
}

std::vector<std::uint32_t> PtyLine::read_events() {
    std::vector<std::uint32_t> masks;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(watch_, buffer, sizeof buffer);
        if (length <= 0)
            return masks;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_OPEN | IN_CLOSE))
                masks.push_back(event->mask);
        }
    }
}

void PtyLine::host_came(Input &input) {
    loss_reported_ = false;
    input.notes.push_back("host opened " + slave_path_);
}

void PtyLine::host_left(Input &input) {
    ioctl(slave_, TIOCNXCL);
    // What was sent to the host and not read is dropped, or the next host would read it first.
    tcflush(slave_, TCIFLUSH);
    input.notes.push_back("host closed " + slave_path_);
}

// Events are taken in order, so that a host that closed and another that opened since are both
// seen, and what the first left unread is dropped. A close that is the last event so far is
// checked against the processes that hold the slave: the kernel merges two like events that
// follow each other unread, so two quick opens can come as one and the count reach zero while a
// host still has the line. The look-up only tells that host apart from one that opened after
// the events were read, because an open queues its event before its descriptor appears: events
// waiting after the look-up mean the line was opened again, and they are taken first.
void PtyLine::take_open_events(Input &input) {
    for (;;) {
        const std::vector<std::uint32_t> masks = read_events();
        if (masks.empty())
            return;
        for (std::size_t i = 0; i + 1 < masks.size(); ++i) {
            if (masks[i] & IN_OPEN) {
                if (hosts_++ == 0)
                    host_came(input);
            } else if (hosts_ > 0 && --hosts_ == 0) {
                host_left(input);
            }
        }
        if (masks.back() & IN_OPEN) {
            if (hosts_++ == 0)
                host_came(input);
            return;
        }
        if (hosts_ == 0)
            return; // a close of a host already taken as gone
        const bool held = others_hold_slave();
        if (held && events_waiting()) {
            // Opened again since: this close ended a host of its own.
            if (--hosts_ == 0)
                host_left(input);
            continue;
        }
        if (!held) {
            // Two closes can merge as well: none left means none left, whatever the count.
            hosts_ = 0;
            host_left(input);
        } else if (hosts_ > 1) {
            --hosts_;
        }
        // else: a host whose open merged with this one's still has the line; it stays counted.
        return;
    }
}

// The bytes first, then the events: a host's open is queued before it can write, so the opens
// of whoever sent these bytes are taken before they are answered. The other way round, a host
// that opened between the two reads would have its first bytes answered as if nobody were there.
Line::Input PtyLine::take_input() {
    Input input;
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t length = ::read(master_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        input.bytes.insert(input.bytes.end(), buffer, buffer + length);
    }
    take_open_events(input);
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
