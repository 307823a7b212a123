// Built into every executable of a ThreadSanitizer build (SENSORCFG_TSAN=ON), so that ctest, CI
// and a hand-run binary all use the same list without any environment variable.
//
// Only Qt's own internals are listed. The distribution's Qt is not instrumented, and its QMutex
// waits on futexes that TSan cannot see, so hand-offs that Qt makes inside its own library look
// like races. Every entry names a Qt function at the top of a reported stack; our code never
// appears in these stacks, and a race in our code is still reported (TSan keeps its own call
// stack of instrumented frames only, so Qt frames below our code never match).
//
// - QtTest's watchdog thread: its QWaitCondition is woken by the watchdog and destroyed by
//   QTest::qRun after the thread has ended; the join goes through Qt's futex wait.

extern "C" const char *__tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QTest::qRun\n";
}
