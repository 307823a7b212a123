#pragma once
// Waiting for the window as it runs, for the tests and the screenshot driver.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done` holds or `ms` have passed. Unlike QTest::qWait, which naps
// 10 ms between rounds, it lets a 1 ms timer fire at its own pace, so the window's tick runs
// as it does in the tool.
template <typename Condition> bool wait_until(Condition done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
