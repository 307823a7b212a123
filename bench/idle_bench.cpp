// Prints what the idle window costs: the CPU time of sensorcfg with no port open next to that of
// a bare Qt window whose 1 ms timer does nothing, both running side by side for the same span,
// in rounds that alternate which of the two is started first. The machine may be shared, so
// the pair in each round sees the same load, and the ratio is what counts.
//
//   cmake -S . -B build-bench -DSENSORCFG_BENCH=ON && cmake --build build-bench --target idle_bench sensorcfg
//   build-bench/bench/idle_bench [--bare-on-qt-loop] [SECONDS [ROUNDS [PROGRAM]]]
//                                        (default 10 s, 3 rounds, the built sensorcfg)
//
// Both run on the offscreen platform; start-up is left out: CPU time is read from /proc after
// a settling span and again SECONDS later. Nearly all of what a program that wakes every
// millisecond costs is the wake-up itself, in the kernel and, on a virtual machine, in the
// host; what that costs depends on the processor and on how the two programs' wake-ups fall
// against each other. Both are therefore held to the same processor (the last one this
// program may use), so that they see the same conditions; left to the scheduler, a round's
// ratio was seen anywhere from 0.76 to 1.22 for the same two programs.
//
// The yardstick runs on Qt's default event loop (GLib's, on Linux), as a bare window does;
// --bare-on-qt-loop runs it on Qt's own Unix loop, the one the window chooses, to show what
// the window costs beyond the loop.
//
// --log-window measures the window with its log window open next to the window without it,
// both started by this program as sensorcfg starts its window (goal: at most 1.05). The log
// window wakes only when lines come, so an idle window should cost the same with it open.
//
//   build-bench/bench/idle_bench --log-window [SECONDS [ROUNDS]]

#include "window/main.h"
#include "window/startup.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::chrono::seconds settle{3};

struct Usage {
    double cpu = -1;   // seconds
    double slices = 0; // times on the processor, about one per wake-up of an idle program
};

// The yardstick: a window and a 1 ms timer, and nothing else.
int bare_window(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(480, 849);
    window.show();
    unsigned long ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1);
    return app.exec();
}

// The window as sensorcfg starts it, with its log window open or not.
int window_child(int argc, char *argv[], bool log_open) {
    prepare_start();
    QApplication app(argc, argv);
    const WindowStart start(StartOptions{});
    Mainwindow window;
    start.apply(window);
    window.fit_screen();
    window.show();
    if (log_open)
        window.open_log_window();
    return window.timer_init();
}

// One program under measurement; killed when the object goes.
class Child {
public:
    Child(const std::vector<std::string> &command, int cpu, bool qt_loop) {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (qt_loop)
            ::setenv("QT_NO_GLIB", "1", 1);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        std::vector<char *> args;
        for (const std::string &part : command)
            args.push_back(const_cast<char *>(part.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // CPU time of all its threads so far, in seconds, as the scheduler counts it (in ns, where
    // the user and system times of /proc/PID/stat count in 10 ms ticks), and how many times they
    // were given the processor; cpu is negative when the program is gone.
    Usage usage() const {
        Usage total;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(tasks.c_str()), ::closedir);
        std::ifstream state("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(state, line);
        const std::size_t end = line.rfind(')');
        if (!dir || end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z')
            return total;
        total.cpu = 0;
        while (const dirent *entry = ::readdir(dir.get())) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + '/' + entry->d_name + "/schedstat");
            unsigned long long running = 0, waiting = 0, slices = 0;
            if (stat >> running >> waiting >> slices) {
                total.cpu += double(running) / 1e9;
                total.slices += double(slices);
            }
        }
        return total;
    }

private:
    pid_t pid_ = -1;
};

// The last processor this program may run on.
int last_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            last = cpu;
    return last;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bare_window(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0)
        return window_child(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--window-with-log") == 0)
        return window_child(argc, argv, true);
    const bool log_window = argc > 1 && std::strcmp(argv[1], "--log-window") == 0;
    if (log_window) {
        --argc;
        ++argv;
    }

    const bool bare_on_qt_loop = argc > 1 && std::strcmp(argv[1], "--bare-on-qt-loop") == 0;
    if (bare_on_qt_loop) {
        --argc;
        ++argv;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string program = argc > 3 ? argv[3] : SENSORCFG_PATH;
    const int cpu = last_cpu();
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    // No port is opened: the window only lists.
    const std::vector<std::string> window =
        log_window ? std::vector<std::string>{self, "--window-with-log"} : std::vector<std::string>{program};
    const std::vector<std::string> bare_command =
        log_window ? std::vector<std::string>{self, "--window"} : std::vector<std::string>{self, "--bare"};
    const char *const goal = log_window ? "1.05" : "1.00";

    if (log_window)
        std::printf("idle CPU over %d s, side by side on CPU %d, %d rounds: the window with its log window open "
                    "(\"window\") vs the window without it (\"bare\")\n",
                    seconds, cpu, rounds);
    else
        std::printf("idle CPU over %d s, side by side on CPU %d, %d rounds: %s vs a bare Qt window with a 1 ms timer "
                    "on %s\n",
                    seconds, cpu, rounds, program.c_str(), bare_on_qt_loop ? "Qt's Unix loop" : "Qt's default loop");
    std::printf("round  first    window ms   bare ms   window/bare   us per wake-up: window   bare\n");
    std::vector<double> ratios;
    double window_total = 0, bare_total = 0;
    for (int round = 1; round <= rounds; ++round) {
        const bool window_first = round % 2 == 1;
        // Started one right after the other, so both live through the same span.
        std::unique_ptr<Child> a =
            std::make_unique<Child>(window_first ? window : bare_command, cpu, !window_first && bare_on_qt_loop);
        std::unique_ptr<Child> b =
            std::make_unique<Child>(window_first ? bare_command : window, cpu, window_first && bare_on_qt_loop);
        const Child &win = window_first ? *a : *b;
        const Child &yard = window_first ? *b : *a;
        std::this_thread::sleep_for(settle);
        const Usage win_start = win.usage(), yard_start = yard.usage();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const Usage win_end = win.usage(), yard_end = yard.usage();
        if (win_start.cpu < 0 || yard_start.cpu < 0 || win_end.cpu < 0 || yard_end.cpu < 0) {
            std::printf("%5d  a program ended early\n", round);
            return 1;
        }
        const double win_ms = (win_end.cpu - win_start.cpu) * 1000, yard_ms = (yard_end.cpu - yard_start.cpu) * 1000;
        const double ratio = yard_ms > 0 ? win_ms / yard_ms : 0;
        ratios.push_back(ratio);
        window_total += win_ms;
        bare_total += yard_ms;
        const auto per_wakeup = [](const Usage &from, const Usage &to) {
            return to.slices > from.slices ? (to.cpu - from.cpu) * 1e6 / (to.slices - from.slices) : 0.0;
        };
        std::printf("%5d  %-6s %10.0f %9.0f %12.2f %24.1f %6.1f\n", round, window_first ? "window" : "bare", win_ms,
                    yard_ms, ratio, per_wakeup(win_start, win_end), per_wakeup(yard_start, yard_end));
        std::fflush(stdout);
    }
    std::printf("window/bare: median %.2f, min %.2f, max %.2f, all rounds together %.2f (goal: at most %s)\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), bare_total > 0 ? window_total / bare_total : 0.0,
                goal);
    return 0;
}
