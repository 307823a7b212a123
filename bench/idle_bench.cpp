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
//   build-bench/bench/idle_bench --log-window [--flood LINES] [SECONDS [ROUNDS]]
//
// With --flood both windows are sent LINES log lines a second (frame lines, as a receiver logs
// a module that sends without pause) from a thread of their own, as the receiver sends them:
// the CPU the log window then costs is shown, and the ticks each window ran per second show
// whether the log window held the tick back (about 1000 a second when it does not).

#include "window/main.h"
#include "window/startup.h"

#include "link/console.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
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

// Logs `per_second` frame lines a second from a thread of its own, as a receiver logs what a
// module sends; stops and is joined when it goes.
class Flood {
public:
    explicit Flood(int per_second) {
        if (per_second <= 0)
            return;
        thread_ = std::thread([this, per_second] {
            const QString line = QStringLiteral("MCU --> PC: ['0x3c', '0x3a', '0x17', '0xfa', '0x0', '0x0', '0x3', "
                                                "'0xe8', '0x1e', '0x0', '0x64', '0x0', '0xbc', '0x61', '0x4e', '0x0', "
                                                "'0x0', '0x0', '0x0', '0x0', '0x0', '0x3a', '0x3e']");
            auto next = std::chrono::steady_clock::now();
            long long sent = 0;
            const auto start = next;
            while (!stop_) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                const long long due = (next - start) / std::chrono::milliseconds(1) * per_second / 1000;
                for (; sent < due; ++sent)
                    console_line(line);
            }
        });
    }
    ~Flood() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The window as sensorcfg starts it, with its log window open or not; argv[2] lines a second
// logged into it, and the number of ticks it has run written to the file argv[3] twice a second.
int window_child(int argc, char *argv[], bool log_open) {
    const int flood = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string tick_file = argc > 3 ? argv[3] : "";
    StartedWindow started(argc, argv, StartOptions{});
    Mainwindow &window = started.window();
    window.fit_screen();
    window.show();
    if (log_open)
        window.open_log_window();
    unsigned long long ticks = 0;
    window.duty_probe = [&ticks](const char *duty) {
        if (duty[0] == 'u') // update_com_display, the first duty: once a tick
            ++ticks;
    };
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        if (tick_file.empty())
            return;
        std::ofstream(tick_file, std::ios::trunc) << ticks << '\n';
    });
    report.start(500);
    const Flood lines(flood);
    return window.timer_init();
}

// The ticks a window child last wrote to `file`, or -1.
double ticks_in(const std::string &file) {
    std::ifstream in(file);
    double ticks = -1;
    in >> ticks;
    return ticks;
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
    int flood = 0;
    if (log_window && argc > 2 && std::strcmp(argv[1], "--flood") == 0) {
        flood = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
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
    // The window children write how many ticks they ran into files here.
    char folder[] = "/tmp/idle_bench.XXXXXX";
    if (log_window && !::mkdtemp(folder))
        return 1;
    const std::string with_ticks = std::string(folder) + "/with-log", without_ticks = std::string(folder) + "/without";
    const std::string lines = std::to_string(flood);
    // No port is opened: the window only lists.
    const std::vector<std::string> window = log_window
                                                ? std::vector<std::string>{self, "--window-with-log", lines, with_ticks}
                                                : std::vector<std::string>{program};
    const std::vector<std::string> bare_command = log_window
                                                      ? std::vector<std::string>{self, "--window", lines, without_ticks}
                                                      : std::vector<std::string>{self, "--bare"};
    const char *const goal = !log_window ? "(goal: at most 1.00)"
                             : flood > 0
                                 ? "(no goal under a flood: the ticks a second show whether the tick kept its pace)"
                                 : "(goal: at most 1.05)";

    if (log_window)
        std::printf("%s CPU over %d s, side by side on CPU %d, %d rounds: the window with its log window open "
                    "(\"window\") vs the window without it (\"bare\")%s\n",
                    flood > 0 ? "flooded" : "idle", seconds, cpu, rounds,
                    flood > 0 ? (", both logging " + lines + " frame lines a second").c_str() : "");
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
        const double with_start = ticks_in(with_ticks), without_start = ticks_in(without_ticks);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const Usage win_end = win.usage(), yard_end = yard.usage();
        const double with_end = ticks_in(with_ticks), without_end = ticks_in(without_ticks);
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
        std::printf("%5d  %-6s %10.0f %9.0f %12.2f %24.1f %6.1f", round, window_first ? "window" : "bare", win_ms,
                    yard_ms, ratio, per_wakeup(win_start, win_end), per_wakeup(yard_start, yard_end));
        if (log_window)
            std::printf("   ticks/s: window %.0f, bare %.0f", (with_end - with_start) / seconds,
                        (without_end - without_start) / seconds);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("window/bare: median %.2f, min %.2f, max %.2f, all rounds together %.2f %s\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                bare_total > 0 ? window_total / bare_total : 0.0, goal);
    if (log_window) {
        std::remove(with_ticks.c_str());
        std::remove(without_ticks.c_str());
        ::rmdir(folder);
    }
    return 0;
}
