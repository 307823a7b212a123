#include "link/platform/posixport.h"

#include "link/platform/baudrate.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns one descriptor; closes it on every path out.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd &operator=(UniqueFd &&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The fault a system error stands for, unless the caller knows better.
PortFault fault_of(int error) {
    switch (error) {
    case EBUSY:
        return PortFault::Busy;
    case EACCES:
    case EPERM:
        return PortFault::Permission;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:
        return PortFault::Gone;
    default:
        return PortFault::Other;
    }
}

// The system's reason for an errno. strerror speaks the locale's language in the locale's
// encoding (the window's application object sets the locale up from the environment; sensorctl
// keeps the C locale's English), so it is decoded as the locale's text here, once.
QString system_reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString &device, const char *what, int error = 0, PortFault fault = PortFault::Other) {
    if (fault == PortFault::Other && error != 0)
        fault = fault_of(error);
    throw PortError(port_error_text(device, what, error != 0 ? system_reason(error) : QString()), fault);
}

// A device the user may not open: name the group that owns it, which is what the user joins.
[[noreturn]] void fail_permission(const QString &device, const QByteArray &path, int error) {
    QString text = port_error_text(device, "cannot be opened", system_reason(error));
    struct stat info {};
    if (::stat(path.constData(), &info) == 0) {
        std::vector<char> buffer(16384);
        group entry{};
        group *found = nullptr;
        if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            text += QStringLiteral("; the device belongs to the group %1: join it (sudo usermod -aG %1 $USER) and "
                                   "log in again")
                        .arg(QString::fromLocal8Bit(found->gr_name));
    }
    throw PortError(text, PortFault::Permission);
}

// One open tty. The descriptors live as long as the object, that is until the window and the
// receiver have both let go of it; close() only marks the handle closed and wakes a waiting read
// through the eventfd, because a bare ::close() does not wake a poll on Linux and would let the
// receiver touch a descriptor number that may already belong to something else.
class PosixPortHandle : public PortHandle {
public:
    PosixPortHandle(QString device, UniqueFd port, UniqueFd wake)
        : device_(std::move(device)), port_(std::move(port)), wake_(std::move(wake)) {}

    ~PosixPortHandle() override { release_claim(); }

    // Refuses a port that another program holds, then makes it ours alone. The claim is
    // released in close() or, after a failed open, by the destructor.
    void claim() {
        // Root passes TIOCEXCL, so ask whether someone else set it rather than rely on EBUSY.
        int exclusive = 0;
        if (::ioctl(port_.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
            fail(device_, "held by another program", 0, PortFault::Busy);
        if (::flock(port_.get(), LOCK_EX | LOCK_NB) != 0)
            fail(device_, "held by another program", errno, PortFault::Busy);
        claimed_.store(true);
        if (::ioctl(port_.get(), TIOCEXCL) != 0)
            fail(device_, "cannot be made exclusive", errno);
    }

    void configure(std::int32_t baud) {
        const int fd = port_.get();
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            fail(device_, "is not a serial device", errno);
        // What cfmakeraw does, plus 8N1 without any flow control and a receiver that ignores
        // the modem lines.
        tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            fail(device_, "refuses the line settings", errno);
        // tcsetattr succeeds when any part took effect, so look at what the driver kept.
        termios now{};
        if (::tcgetattr(fd, &now) != 0 || (now.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != CS8 ||
            (now.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (now.c_iflag & (IXON | IXOFF)) != 0)
            fail(device_, "refuses the line settings");
        if (!set_line_rate(fd, static_cast<std::uint32_t>(baud)))
            fail(device_, "refuses the baud rate", errno, PortFault::BaudRate);
        if (line_rate(fd) != baud)
            fail(device_, "runs at another baud rate than asked", 0, PortFault::BaudRate);
        // Bytes that came in before the port was ours belong to nobody's request.
        ::tcflush(fd, TCIFLUSH);
    }

    void write_byte(std::uint8_t byte) override {
        for (;;) {
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            const ssize_t n = ::write(port_.get(), &byte, 1);
            if (n == 1)
                return;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wait_for(POLLOUT);
                continue;
            }
            fail(device_, "write failed", n < 0 ? errno : EIO);
        }
    }

    // One thread at a time reads (the receiver); the small buffer is its alone.
    std::uint8_t read_byte() override {
        for (;;) {
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            if (next_ < filled_)
                return buffer_[next_++];
            const short events = wait_for(POLLIN);
            const ssize_t n = ::read(port_.get(), buffer_, sizeof buffer_);
            if (n > 0) {
                next_ = 0;
                filled_ = static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0)
                fail(device_, "device gone", 0, PortFault::Gone);
            if (errno == EINTR)
                continue;
            // A hang-up with nothing to read would wake the poll forever: the device is gone.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && (events & (POLLHUP | POLLERR)) == 0)
                continue;
            fail(device_, "read failed", errno);
        }
    }

    RateReadback applied_rate() override {
        RateReadback readback;
        const long rate = line_rate(port_.get());
        readback.rate = rate > 0 ? static_cast<std::int32_t>(rate) : 0;
        if (is_pseudo_terminal())
            readback.meaningless = "a pseudo-terminal takes any rate and carries its bytes at none";
        return readback;
    }

    void close() override {
        if (closed_.exchange(true))
            return;
        // Let the same device be opened again at once, even while this object lingers in the
        // window's field or in a receiver that is still waking up.
        release_claim();
        const std::uint64_t one = 1;
        // The eventfd is never read, so every later poll sees it too.
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }

private:
    // Waits until the port is ready for `event` or the handle is closed. Returns the port's
    // revents; throws when the handle was closed or the device reports an error.
    short wait_for(short event) {
        for (;;) {
            pollfd fds[2] = {{port_.get(), event, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                fail(device_, "wait failed", errno);
            }
            if (fds[1].revents != 0)
                throw PortError("port closed", PortFault::Closed);
            if (fds[0].revents & POLLNVAL)
                fail(device_, "device gone", 0, PortFault::Gone);
            if (event == POLLOUT && (fds[0].revents & (POLLERR | POLLHUP)))
                fail(device_, "device gone", 0, PortFault::Gone);
            if (fds[0].revents != 0)
                return fds[0].revents;
        }
    }

    // Unix 98 pseudo-terminal slaves have the majors 136 to 143.
    bool is_pseudo_terminal() const {
        struct stat info {};
        if (::fstat(port_.get(), &info) != 0 || !S_ISCHR(info.st_mode))
            return false;
        const unsigned int device_major = major(info.st_rdev);
        return device_major >= 136 && device_major <= 143;
    }

    void release_claim() {
        if (!claimed_.exchange(false))
            return;
        // A pseudo-terminal keeps its exclusive flag after our last close while the other side
        // stays open, so drop it by hand.
        ::ioctl(port_.get(), TIOCNXCL);
        ::flock(port_.get(), LOCK_UN);
    }

    const QString device_;
    const UniqueFd port_;
    const UniqueFd wake_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> claimed_{false};
    std::uint8_t buffer_[64];
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

// Whether the sysfs entry `name` under the directory `root` is a port.
bool is_port(int root, const char *name) {
    const std::string entry(name);
    struct stat info {};
    if (::fstatat(root, (entry + "/device").c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const UniqueFd type(::openat(root, (entry + "/type").c_str(), O_RDONLY | O_CLOEXEC));
    if (!type)
        return true; // USB and most other UARTs have no type file
    char text[16] = {};
    const ssize_t n = ::read(type.get(), text, sizeof text - 1);
    if (n <= 0)
        return true;
    return std::strtol(text, nullptr, 10) != 0;
}

} // namespace

// Says whether something may have come or gone in the device folder or the tty folder since it
// was last asked. The kernel makes and removes a port's node in the device folder; its own tty
// folder never reports a change, but a hand-made one does. Where inotify is missing, a watch
// cannot be set, or events were lost, it says yes every time from then on.
class PosixPortFacility::Watch {
public:
    Watch(const QByteArray &tty_folder, const QByteArray &device_folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        constexpr std::uint32_t comings_and_goings =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        trusted_ = fd_ && ::inotify_add_watch(fd_.get(), device_folder.constData(), comings_and_goings) >= 0 &&
                   ::inotify_add_watch(fd_.get(), tty_folder.constData(), comings_and_goings) >= 0;
    }

    // Takes every event queued since the last call.
    bool changed() {
        if (!trusted_)
            return true;
        bool any = false;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
            any = true;
            for (const char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                // A folder that went away, or a queue that overflowed, leaves nothing to go by.
                if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    trusted_ = false;
            }
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            trusted_ = false;
        return any || !trusted_;
    }

private:
    const UniqueFd fd_;
    bool trusted_ = false;
};

PosixPortFacility::PosixPortFacility(const QString &sysfs_root, const QString &dev_prefix)
    : sysfs_root_(QFile::encodeName(sysfs_root)), dev_prefix_(dev_prefix) {}

PosixPortFacility::~PosixPortFacility() = default;

QStringList PosixPortFacility::list_ports() {
    const std::lock_guard<std::mutex> lock(listing_mutex_);
    // Set before the first read, so that nothing that comes during it is missed.
    if (!watch_) {
        const QByteArray device_folder = QFile::encodeName(dev_prefix_.left(dev_prefix_.lastIndexOf('/') + 1));
        watch_ = std::make_unique<Watch>(sysfs_root_, device_folder.isEmpty() ? QByteArray(".") : device_folder);
    }
    // A change is read on this listing and the next: the kernel removes a port's node a moment
    // before the port's tty entry, so the first read may still find the entry.
    if (watch_->changed())
        reads_due_ = 2;
    if (reads_due_ == 0)
        return ports_;
    --reads_due_;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(sysfs_root_.constData()), ::closedir);
    if (!dir) {
        reads_due_ = 1; // not there yet, or not any more: looked for again next time
        entries_.clear();
        ports_.clear();
        return ports_;
    }
    // Only names not seen in the previous read are looked into: the folder holds some seventy
    // entries that are almost all virtual consoles. A name that went away in between is looked
    // into afresh when it comes back.
    const int root = ::dirfd(dir.get());
    std::vector<Entry> fresh;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const auto known = std::find_if(entries_.begin(), entries_.end(),
                                        [entry](const Entry &old) { return old.name == entry->d_name; });
        fresh.push_back({entry->d_name, known != entries_.end() ? known->port : is_port(root, entry->d_name)});
    }
    entries_.swap(fresh);
    ports_.clear();
    for (const Entry &entry : entries_)
        if (entry.port)
            ports_ << QFile::decodeName(entry.name.c_str());
    return ports_;
}

std::shared_ptr<PortHandle> PosixPortFacility::open(const QString &device, std::int32_t baud) {
    if (device.isEmpty())
        throw PortError("no port chosen", PortFault::NoPort);
    if (baud <= 0)
        fail(device, "baud rate must be positive", 0, PortFault::BaudRate);
    // A listed name lives under /dev; a name that is already a path is opened as given.
    const QByteArray path = QFile::encodeName(device.contains(QLatin1Char('/')) ? device : dev_prefix_ + device);
    UniqueFd port(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!port && (errno == EACCES || errno == EPERM))
        fail_permission(device, path, errno);
    if (!port)
        fail(device, "cannot be opened", errno);
    if (!::isatty(port.get()))
        fail(device, "is not a serial device");
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        fail(device, "no eventfd", errno);
    // From here the handle owns both descriptors, so a failure below closes them and drops any
    // claim already taken.
    auto handle = std::make_shared<PosixPortHandle>(device, std::move(port), std::move(wake));
    handle->claim();
    handle->configure(baud);
    return handle;
}

std::shared_ptr<PortFacility> make_platform_facility() {
    return std::make_shared<PosixPortFacility>();
}
