#pragma once
// The console log: the one place that writes to standard output. Each call queues one whole
// line (UTF-8) for the log's own writer thread, so lines from the UI thread and the receiver
// thread never mix, and no thread of the tool ever waits on the console.

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <string>

// Logs `text` and a line break. A text that ends in a line break leaves an empty line after it.
// Never blocks on the console: when the console has not taken the last few MB, the line is
// dropped and counted, and the count is logged once the console takes lines again.
void console_line(const QString &text);

// Waits at most `limit` for the queued lines to reach the console; false if they did not.
bool console_flush(std::chrono::milliseconds limit);

// "['COM3', 'COM5']": bracketed, items between single quotes, separated by ", ".
QString list_text(const QStringList &items);

// Every line also goes to `tap` (without its final line break, on the thread that logs it, in
// the order of the log) while one is set, whether it goes to standard output or to a sink; an
// empty function removes it. Once this returns, the previous tap is no longer called. The tap
// must be quick and must not log: it runs under the log's lock. The window's log window is fed
// this way; there is one tap.
void console_set_tap(std::function<void(const std::string &line)> tap);

// Test seam: every line goes to `sink` (without its final line break) instead of standard
// output while one is set; an empty function restores standard output.
void console_set_sink(std::function<void(const std::string &line)> sink);
