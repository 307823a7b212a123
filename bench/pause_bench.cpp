// Prints how long the sender's 1 ms pause really takes on this system, next to the plain sleep
// it replaces, and what that makes of a 17-byte frame (17 pauses). Needs no port, so it runs on
// Windows itself, where it matters: there Sleep(1) and sleep_for(1 ms) wait a whole scheduler
// period (15.6 ms by default), and precise_pause uses a high-resolution waitable timer. Under
// Wine both use Linux timers, so only a run on Windows shows the difference.
//
//   Linux:   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target pause_bench
//            build-bench/bench/pause_bench [pauses]
//   Windows: built by the cross build with -DSENSORCFG_BENCH=ON (build-win/bench/pause_bench.exe);
//            copy it beside the installed sensorcfg.exe and run it in a console there.

#include "link/platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto pause = 1ms;
constexpr int frame_bytes = 17; // the longest frame the tool sends

struct Figures {
    double min_us, median_us, p99_us, max_us, frame_ms;
};

// Times `pauses` single pauses and `frames` runs of 17 pauses.
Figures measure(const std::function<void()> &one_pause, int pauses, int frames) {
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(pauses));
    for (int i = 0; i < pauses; ++i) {
        const auto started = Clock::now();
        one_pause();
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    std::sort(took.begin(), took.end());
    double frame_total_ms = 0;
    for (int f = 0; f < frames; ++f) {
        const auto started = Clock::now();
        for (int b = 0; b < frame_bytes; ++b)
            one_pause();
        frame_total_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    const auto at = [&](double share) { return took[static_cast<std::size_t>(share * double(took.size() - 1))]; };
    return {took.front(), at(0.5), at(0.99), took.back(), frame_total_ms / frames};
}

void print(const char *name, const Figures &f) {
    std::printf("%-28s %9.0f %9.0f %9.0f %9.0f %12.1f\n", name, f.min_us, f.median_us, f.p99_us, f.max_us,
                f.frame_ms);
}

} // namespace

int main(int argc, char *argv[]) {
    const int pauses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int frames = std::max(3, pauses / 100);
    std::printf("%d pauses of 1 ms, then %d frames of %d pauses\n", pauses, frames, frame_bytes);
    std::printf("%-28s %9s %9s %9s %9s %12s\n", "", "min us", "median", "p99", "max", "17-byte ms");
    print("precise_pause (the sender)", measure([] { precise_pause(pause); }, pauses, frames));
    print("sleep_for(1 ms)", measure([] { std::this_thread::sleep_for(pause); }, pauses, frames));
    return 0;
}
