#pragma once
// Text from a device or a file, fit for a terminal or a log line.

#include <QString>

// Control characters (which could move the cursor, clear the screen or start a line of their
// own) and backslashes shown as \xHH and \\.
QString printable(const QString &text);
