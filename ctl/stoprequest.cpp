#include "stoprequest.h"

#include <atomic>
#include <csignal>

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void on_stop_signal(int number) {
    stop_requested.store(true);
    // The next one takes the default action and ends the process.
    std::signal(number, SIG_DFL);
}

} // namespace

void StopRequest::install() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool StopRequest::requested() {
    return stop_requested.load();
}
