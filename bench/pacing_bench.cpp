// Prints the pause after each sent byte as the receiving end of a pseudo-terminal sees it is
// not needed: the sender's own clock is what the module's UART gap depends on, so the pause is
// measured from the moment a byte's write returns to the start of the next write.
//
// Two schemes over the same frames on the same pty, at least 1,000 pauses each:
//   now:  ser.send: at least 1 ms from each write's return (precise_pause, absolute deadline)
//   old:  deadlines k ms after the frame's first byte (sleep_until), which sends bytes back to
//         back to catch up after a stall
// A background load (a busy thread per core) runs in a second pass, as a loaded machine.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target pacing_bench
//   build-bench/bench/pacing_bench [frames]

#include "link/console.h"
#include "link/platform/posixport.h"
#include "link/protocol/frame.h"
#include "link/ser.h"
#include "tests/pty_pair.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Wraps the real port and records when each write starts and returns.
class TimingHandle : public PortHandle {
public:
    explicit TimingHandle(std::shared_ptr<PortHandle> inner) : inner_(std::move(inner)) {}
    void write_byte(std::uint8_t byte) override {
        starts.push_back(Clock::now());
        inner_->write_byte(byte);
        returns.push_back(Clock::now());
    }
    std::uint8_t read_byte() override { return inner_->read_byte(); }
    void close() override { inner_->close(); }

    // Pause k: from the return of write k to the start of write k + 1, within one frame.
    std::vector<double> pauses_ms(std::size_t frame_size) const {
        std::vector<double> out;
        for (std::size_t k = 0; k + 1 < starts.size(); ++k)
            if ((k + 1) % frame_size != 0)
                out.push_back(std::chrono::duration<double, std::milli>(starts[k + 1] - returns[k]).count());
        return out;
    }

    std::vector<Clock::time_point> starts, returns;

private:
    std::shared_ptr<PortHandle> inner_;
};

// The scheme the sender used before: deadlines from the frame's first byte.
void send_old(PortHandle &port, const Frame &frame) {
    const auto start = Clock::now();
    for (std::size_t k = 0; k < frame.size(); ++k) {
        port.write_byte(frame.bytes[k]);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(k + 1));
    }
}

void report(const char *name, std::vector<double> pauses) {
    std::sort(pauses.begin(), pauses.end());
    const auto at = [&](double q) { return pauses[std::min(pauses.size() - 1, std::size_t(q * pauses.size()))]; };
    const auto under = std::count_if(pauses.begin(), pauses.end(), [](double p) { return p < 1.0; });
    const auto tiny = std::count_if(pauses.begin(), pauses.end(), [](double p) { return p < 0.5; });
    std::printf("  %-5s pauses %5zu  min %.3f ms  median %.3f ms  p99 %.3f ms  max %.3f ms  under 1 ms: %ld  under 0.5 ms: %ld\n",
                name, pauses.size(), pauses.front(), at(0.5), at(0.99), pauses.back(), long(under), long(tiny));
}

// A busy thread per core while it lives, as another program loading the machine.
class Load {
public:
    explicit Load(bool on) {
        if (!on)
            return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto &t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    console_set_sink([](const std::string &) {}); // the frames' log lines are not measured
    const int frames = argc > 1 ? std::atoi(argv[1]) : 80; // 80 x 16 pauses = 1,280 per scheme
    // The motion parameter frame: 17 bytes, 16 pauses within it.
    const Frame frame{{0x3C, 0x3A, 0x11, 0xFD, 0x00, 0x03, 0xE8, 0x64, 0x00, 0x1E, 0x00, 0xBC, 0x61, 0x4E, 0x00, 0x3A,
                       0x3E}};
    PtyPair pty;
    pty.set_raw();
    // Drain the master side so the pty never fills.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop)
            pty.read(4096, 20);
    });
    for (const bool loaded : {false, true}) {
        std::printf("%s:\n", loaded ? "machine loaded (a busy thread per core)" : "machine idle");
        Load load(loaded);
        for (const bool old : {false, true}) {
            auto port = std::make_shared<TimingHandle>(PosixPortFacility().open(pty.slave_path(), 9600));
            for (int i = 0; i < frames; ++i) {
                if (old)
                    send_old(*port, frame);
                else
                    ser.send(port, frame);
            }
            port->close();
            report(old ? "old" : "now", port->pauses_ms(frame.size()));
        }
    }
    stop = true;
    drain.join();
    std::printf("goal: minimum >= 1.000 ms and median <= 1.06 ms for \"now\"\n");
    return 0;
}
