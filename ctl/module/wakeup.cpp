#include "ctl/module/wakeup.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

namespace wakeup {

namespace {

// A semaphore, since sem_post is one of the few calls a signal handler may make. Made when the
// program loads, so a handler never finds it unmade.
struct Semaphore {
    sem_t posted;
    Semaphore() { ::sem_init(&posted, 0, 0); }
    ~Semaphore() = default; // never destroyed: a late post from a handler must still find it
};
Semaphore &the_semaphore = *new Semaphore;

sem_t &semaphore() {
    return the_semaphore.posted;
}

// sem_timedwait takes the wall clock; the deadline is on the steady clock.
timespec wall_time_at(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    timespec at{};
    ::clock_gettime(CLOCK_REALTIME, &at);
    const long long ns = at.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    constexpr long long second = 1000000000;
    at.tv_sec += static_cast<time_t>(ns / second);
    at.tv_nsec = static_cast<long>(ns % second);
    if (at.tv_nsec < 0) {
        at.tv_nsec += second;
        at.tv_sec -= 1;
    }
    return at;
}

} // namespace

void post() {
    ::sem_post(&semaphore());
}

void wait_until(std::chrono::steady_clock::time_point deadline) {
    sem_t &waited = semaphore();
    if (std::chrono::steady_clock::now() >= deadline)
        return;
    const timespec at = wall_time_at(deadline);
    while (::sem_timedwait(&waited, &at) != 0 && errno == EINTR) {
    }
}

} // namespace wakeup
