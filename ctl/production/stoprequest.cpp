#include "ctl/production/stoprequest.h"

#include "ctl/module/wakeup.h"
#include "ctl/production/stoprequest_platform.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Lock-free, so the handler may touch them.
std::atomic<int> stops{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

// The parent's jigs, set before the handlers can see them (written by the main thread before each
// jig starts; read by the handler). A batch refuses more ports than this before it starts.
std::array<std::atomic<long>, StopRequest::max_children> children{};
std::atomic<std::size_t> child_count{0};

void pass_on() {
    const std::size_t count = child_count.load();
    for (std::size_t i = 0; i < count; ++i)
        pass_stop_to(children[i].load());
}

extern "C" void on_stop_signal(int number) {
    // The code it interrupts may be between a call and its look at errno (the EINTR loops).
    const int saved_errno = errno;
    const int count = stops.fetch_add(1) + 1;
    pass_on();
    wakeup::post();
    if (count < 2) {
        errno = saved_errno;
        return;
    }
    // Ends the process at once; the port's lock and exclusive claim end with its descriptors.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

} // namespace

void StopRequest::install() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    install_platform_stops(on_stop_signal);
}

void StopRequest::install_for_jig() {
    child_count.store(0); // the parent's other jigs are not this one's to stop
    install_jig_stops(on_stop_signal);
}

void StopRequest::pass_on_to(long child) {
    const std::size_t index = child_count.load();
    if (index == max_children)
        return;
    children[index].store(child);
    child_count.store(index + 1);
}

void StopRequest::request() {
    if (stops.load() == 0) {
        stops.fetch_add(1);
        pass_on();
        wakeup::post();
    }
}

bool StopRequest::requested() {
    return stops.load() > 0;
}
