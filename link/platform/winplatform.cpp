#include "link/platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002 // Windows 10 1803 and later
#endif

namespace {

// The performance counter: the one clock on Windows with sub-microsecond steps.
class Stopwatch {
public:
    Stopwatch() {
        LARGE_INTEGER frequency{};
        ::QueryPerformanceFrequency(&frequency);
        ticks_per_us_ = static_cast<double>(frequency.QuadPart) / 1e6;
    }
    long long now_ticks() const {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        return now.QuadPart;
    }
    long long ticks(std::chrono::microseconds duration) const {
        return static_cast<long long>(static_cast<double>(duration.count()) * ticks_per_us_ + 0.5);
    }
    long long to_us(long long ticks) const { return static_cast<long long>(static_cast<double>(ticks) / ticks_per_us_); }

private:
    double ticks_per_us_ = 1.0;
};

// Asks for a 1 ms scheduler period for the rest of the process, once.
void hold_one_ms_period() {
    static const bool held = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)held;
}

// The timer a thread pauses on. Sleep(1) and an ordinary waitable timer wait a whole scheduler
// period (15.6 ms by default), which would stretch a 17-byte frame from 17 ms to about 265 ms.
// A high-resolution timer fires within a fraction of a millisecond on Windows 10 1803 and later;
// on an older system the ordinary timer is used and the process asks for a 1 ms period, kept
// from its first pause on, since the sender pauses after every byte of every frame.
class PauseTimer {
public:
    PauseTimer()
        : timer_(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS)) {
        if (timer_)
            return;
        hold_one_ms_period();
        timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~PauseTimer() {
        if (timer_)
            ::CloseHandle(timer_);
    }
    PauseTimer(const PauseTimer &) = delete;
    PauseTimer &operator=(const PauseTimer &) = delete;

    // Waits about `remaining_us`; returns false when no timer could be made at all.
    bool wait(long long remaining_us) {
        if (!timer_)
            return false;
        LARGE_INTEGER due{};
        due.QuadPart = -remaining_us * 10; // relative, in 100 ns units
        if (!::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
            return false;
        ::WaitForSingleObject(timer_, INFINITE);
        return true;
    }

private:
    HANDLE timer_;
};

const Stopwatch &stopwatch() {
    static const Stopwatch clock;
    return clock;
}

} // namespace

void precise_pause(std::chrono::microseconds duration) {
    thread_local PauseTimer timer;
    const Stopwatch &clock = stopwatch();
    const long long deadline = clock.now_ticks() + clock.ticks(duration);
    // The timer may fire a little early; wait again for what is left, so the pause is never short.
    for (;;) {
        const long long left = deadline - clock.now_ticks();
        if (left <= 0)
            return;
        const long long left_us = clock.to_us(left);
        if (left_us < 1 || !timer.wait(left_us)) {
            ::SwitchToThread(); // less than a microsecond left, or no timer: let others run
        }
    }
}

namespace {

// Whether standard output is a console window, where text goes out as UTF-16 so that Chinese
// shows whatever the console's code page; redirected output stays UTF-8 bytes.
bool is_console(HANDLE out) {
    DWORD mode = 0;
    return ::GetConsoleMode(out, &mode) != 0;
}

ConsoleWrite write_console(HANDLE out, const char *utf8, std::size_t size) {
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(size), text.data(), units);
    const wchar_t *next = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleW(out, next, left, &written, nullptr) || written == 0)
            return ConsoleWrite::ReaderGone;
        next += written;
        left -= written;
    }
    return ConsoleWrite::Written;
}

ConsoleWrite write_bytes(HANDLE out, const char *utf8, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        // A pipe whose reader has gone fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE.
        if (!::WriteFile(out, utf8, static_cast<DWORD>(size), &written, nullptr))
            return ConsoleWrite::ReaderGone;
        utf8 += written;
        size -= written;
    }
    return ConsoleWrite::Written;
}

} // namespace

ConsoleWrite console_write(const char *utf8, std::size_t size, StandardStream stream) {
    const HANDLE out = ::GetStdHandle(stream == StandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return ConsoleWrite::ReaderGone;
    return is_console(out) ? write_console(out, utf8, size) : write_bytes(out, utf8, size);
}

bool prepare_standard_streams() {
    bool output_closed = false;
    // A program started without standard handles (from a service, or with them closed) gets
    // the null device for each, so the C library's streams and our log have somewhere to go.
    const struct {
        DWORD id;
        FILE *stream;
        const char *mode;
    } streams[] = {{STD_INPUT_HANDLE, stdin, "r"}, {STD_OUTPUT_HANDLE, stdout, "w"}, {STD_ERROR_HANDLE, stderr, "w"}};
    for (const auto &standard : streams) {
        const HANDLE handle = ::GetStdHandle(standard.id);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            continue;
        output_closed = output_closed || standard.id == STD_OUTPUT_HANDLE;
        const HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr);
        if (null_device != INVALID_HANDLE_VALUE)
            ::SetStdHandle(standard.id, null_device);
        // The C library's stream too; if that fails, writes to it fail quietly as before.
        (void)std::freopen("NUL", standard.mode, standard.stream);
    }
    // Windows has no SIGPIPE nor SIGXFSZ: a write to a pipe whose reader went away fails with
    // an error, as does one past a file's limit.
    return output_closed;
}

bool display_available() {
    return true; // a Windows desktop session always has somewhere to show the window
}

void prefer_plain_event_loop() {
    // Windows has one event loop, the system's message queue.
}

void end_process_now(int status) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status); // not reached: TerminateProcess of the own process does not return
}
