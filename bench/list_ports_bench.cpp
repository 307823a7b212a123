// Prints what the serial link costs: one port listing on the real /sys (ours opens no device)
// next to QSerialPortInfo (kept away from the real /dev, see qt_listing), how long a read waiting in poll takes to fail
// after close(), and the pause per byte when a frame is sent to a pseudo-terminal.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target list_ports_bench
//   build-bench/bench/list_ports_bench

#include "link/console.h"
#include "link/platform/posixport.h"
#include "link/protocol/frame.h"
#include "link/ser.h"
#include "tests/pty_pair.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <numeric>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double mean;
    double min;
    double max;
};

Figures figures(const std::vector<double> &samples) {
    const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    return {sum / double(samples.size()), *lo, *hi};
}

// Microseconds per call of `call`, over `rounds` calls after a few to warm the caches.
Figures time_calls(int rounds, const std::function<void()> &call) {
    for (int i = 0; i < 5; ++i)
        call();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return figures(samples);
}

void listing() {
    PosixPortFacility facility;
    QStringList ours;
    const Figures own = time_calls(2000, [&] { ours = facility.list_ports(); });
    std::printf("listing, per call (us)           mean %9.1f   min %9.1f   max %9.1f   ports %s\n", own.mean, own.min,
                own.max, qPrintable(ours.join(QLatin1Char(' '))));
    std::fflush(stdout);
}

// QSerialPortInfo runs in a child process whose /dev is an empty tmpfs holding a FIFO for each
// sysfs tty entry: it may open 8250 devices to ask their type, and no real port of this machine
// is to be opened. An inotify watch counts what it opens. Its figure is then a lower bound, since
// opening a FIFO costs less than opening a UART.
void qt_listing() {
    const pid_t child = ::fork();
    if (child < 0)
        return;
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
        std::printf("QSerialPortInfo::availablePorts  not run: /dev cannot be hidden here (needs root)\n");
        std::fflush(stdout);
        ::_exit(0);
    }
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir("/sys/class/tty"), ::closedir);
    while (const dirent *entry = dir ? ::readdir(dir.get()) : nullptr)
        if (entry->d_name[0] != '.')
            ::mkfifo((std::string("/dev/") + entry->d_name).c_str(), 0600);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch, "/dev", IN_OPEN);

    int argc = 1;
    char name[] = "list_ports_bench";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QStringList theirs;
    const int rounds = 200;
    const Figures qt = time_calls(rounds, [&] {
        theirs.clear();
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
            theirs << info.systemLocation();
    });
    // One more call, watched on its own: inotify merges repeated identical events, so the names
    // opened tell more than a count.
    alignas(inotify_event) char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    QSerialPortInfo::availablePorts();
    QStringList opened;
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->len > 0 && !opened.contains(QString::fromLocal8Bit(event->name)))
                opened << QString::fromLocal8Bit(event->name);
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
    }
    std::printf("QSerialPortInfo::availablePorts  mean %9.1f   min %9.1f   max %9.1f   ports %s\n", qt.mean, qt.min,
                qt.max, qPrintable(theirs.join(QLatin1Char(' '))));
    std::printf("  device nodes it opened in one call (stand-in FIFOs): %s; our listing opens none\n",
                opened.isEmpty() ? "none" : qPrintable(opened.join(QLatin1Char(' '))));
    std::fflush(stdout);
    ::_exit(0);
}

void close_wake_up() {
    std::vector<double> samples;
    for (int round = 0; round < 50; ++round) {
        PtyPair pty;
        const auto port = PosixPortFacility().open(pty.slave_path(), 115200);
        std::atomic<bool> done{false};
        Clock::time_point ended;
        std::thread reader([&] {
            try {
                port->read_byte();
            } catch (const PortError &) {
            }
            ended = Clock::now();
            done.store(true);
        });
        // Long enough for the reader to be asleep in poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto closed = Clock::now();
        port->close();
        reader.join();
        samples.push_back(std::chrono::duration<double, std::micro>(ended - closed).count());
    }
    const Figures wake = figures(samples);
    std::printf("close -> waiting read fails (us) mean %8.1f   min %9.1f   max %9.1f   (50 rounds)\n", wake.mean,
                wake.min, wake.max);
}

// Milliseconds per byte for `send` over a 17-byte frame, a reader draining the master meanwhile.
Figures pacing(const std::function<void(const std::shared_ptr<PortHandle> &, const Frame &)> &send) {
    const Frame frame{
        {0x3C, 0x3A, 0x11, 0xFD, 0x00, 0x03, 0xE8, 0x64, 0x00, 0x1E, 0x00, 0xBC, 0x61, 0x4E, 0x00, 0x3A, 0x3E}, 4, 14};
    PtyPair pty;
    const auto port = PosixPortFacility().open(pty.slave_path(), 115200);
    std::vector<double> samples;
    for (int round = 0; round < 20; ++round) {
        std::thread drain([&] { pty.read(frame.size(), 1000); });
        const auto start = Clock::now();
        send(port, frame);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                          double(frame.size()));
        drain.join();
    }
    return figures(samples);
}

void send_pacing() {
    console_set_sink([](const std::string &) {});
    const Figures ours =
        pacing([](const std::shared_ptr<PortHandle> &port, const Frame &frame) { ser.send(port, frame); });
    // What a pause of 1 ms after each byte costs when each pause is taken on its own.
    const Figures naive = pacing([](const std::shared_ptr<PortHandle> &port, const Frame &frame) {
        for (std::uint8_t byte : frame.bytes) {
            port->write_byte(byte);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    console_set_sink({});
    std::printf("send, pause per byte (ms)        mean %8.3f   min %9.3f   max %9.3f   (17-byte frame, 20 rounds)\n",
                ours.mean, ours.min, ours.max);
    std::printf("  sleep_for(1 ms) after each byte mean %6.3f   min %9.3f   max %9.3f\n", naive.mean, naive.min,
                naive.max);
}

} // namespace

int main() {
    listing();
    qt_listing();
    close_wake_up();
    send_pacing();
    return 0;
}
