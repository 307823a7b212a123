#pragma once
// Which device a port given on the command line is, so that two names of one device (a link
// in /dev/serial/by-id and the tty it points to, a name and its path) are known as one.

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The first two of `ports` that are the same device, by their indexes; none when each is its
// own. A port that is not there yet is compared by its path.
std::optional<std::pair<int, int>> same_device_twice(const QStringList &ports);

// What tells a device from every other, as this platform knows it (portidentity_posix.cpp or
// portidentity_windows.cpp, picked by the build): its device number where it is there, else its
// path; on Windows its name.
QString device_key(const QString &port);
