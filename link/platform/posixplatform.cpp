#include "link/platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

void precise_pause(std::chrono::microseconds duration) {
    // The kernel may fire a timer up to the thread's slack late (50 us by default); the sender
    // wants its pauses close to 1 ms, so its thread asks for 1 us once.
    thread_local const bool slack_set = ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0) == 0;
    (void)slack_set;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ns = deadline.tv_nsec + static_cast<long long>(duration.count()) * 1000;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    // An absolute deadline, so a signal that interrupts the sleep does not lengthen it.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

ConsoleWrite console_write(const char *utf8, std::size_t size, StandardStream stream) {
    const int fd = stream == StandardStream::Error ? STDERR_FILENO : STDOUT_FILENO;
    while (size > 0) {
        const ssize_t n = ::write(fd, utf8, size);
        if (n > 0) {
            utf8 += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The stream was handed to us non-blocking: wait for room like a blocking write.
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, -1);
            continue;
        }
        return ConsoleWrite::ReaderGone; // EPIPE, EBADF, EIO, ...
    }
    return ConsoleWrite::Written;
}

bool prepare_standard_streams() {
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        output_closed = output_closed || fd == STDOUT_FILENO;
        // open() takes the lowest free number, which is this one: those below are open by now.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd)
            ::close(null_fd);
    }
    // A closed reader shows as EPIPE from write(); the log then stops, the window runs on.
    std::signal(SIGPIPE, SIG_IGN);
    // A file at its size limit fails its write with EFBIG, which the writer cuts back and says.
    std::signal(SIGXFSZ, SIG_IGN);
    return output_closed;
}

bool display_available() {
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

void prefer_plain_event_loop() {
    // The window wakes every millisecond and, idle, does nearly nothing else, so the loop's own
    // work is most of what it costs. GLib's loop walks its sources and their locks twice on every
    // wake-up; Qt's Unix loop makes one ppoll and looks at its timers. The window uses nothing
    // that needs GLib's loop (no GTK dialogs, no GLib sources). Qt reads the variable when the
    // application object makes its loop, and any value turns GLib off.
    const char *set = std::getenv("QT_NO_GLIB");
    if (!set || !*set)
        ::setenv("QT_NO_GLIB", "1", 1);
}

void end_process_now(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}
