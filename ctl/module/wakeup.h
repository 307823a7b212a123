#pragma once
// The one thing sensorctl's main thread waits on: a count that the receiver raises after each
// frame it decoded, the link when its receiver ends, and the stop signal's handler. A waiting
// request or pause sleeps until one of them or its deadline, then looks at what it waits for,
// so a batch waiting for a module wakes only for its own reads and their answers.
//
// A post that nobody waits for only makes the next wait return at once, to look again.

#include <chrono>

namespace wakeup {

// Any thread, and signal handlers: safe there (a semaphore post).
void post();
// The main thread: returns after a post or at `deadline`, whichever comes first.
void wait_until(std::chrono::steady_clock::time_point deadline);

} // namespace wakeup
