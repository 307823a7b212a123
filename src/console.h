#pragma once
// The console log: the one place that writes to standard output. Each call writes one whole
// line (UTF-8) under a lock, so lines from the UI thread and the receiver thread never mix.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

// Writes `text` and a line break. A text that ends in a line break leaves an empty line after it.
void console_line(const QString &text);

// "['COM3', 'COM5']": bracketed, items between single quotes, separated by ", ".
QString list_text(const QStringList &items);

// Test seam: every line goes to `sink` (without its final line break) instead of standard
// output while one is set; an empty function restores standard output.
void console_set_sink(std::function<void(const std::string &line)> sink);
