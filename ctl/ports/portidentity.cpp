/*
 * Finds two port arguments that lead to one device by reducing each to a key and looking for the
 * first key that repeats.
 */
#include "ctl/ports/portidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// What tells a device from every other: its device number where it is there, else its path.
QString device_key(const QString &port) {
#ifdef _WIN32
    // Both \\.\com3 and COM3 become COM3.
    QString name = port.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name;
#else
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    struct stat status {};
    // stat follows links, so a by-id link and its tty give the same device number.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        if (S_ISCHR(status.st_mode))
            return QStringLiteral("char %1").arg(static_cast<qulonglong>(status.st_rdev));
        return QStringLiteral("file %1 %2")
            .arg(static_cast<qulonglong>(status.st_dev))
            .arg(static_cast<qulonglong>(status.st_ino));
    }
    // Reached when stat fails; cleanPath still makes /dev/./ttyUSB0 and /dev/ttyUSB0 equal.
    return QStringLiteral("path ") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#endif
}

} // namespace

std::optional<std::pair<int, int>> same_device_twice(const QStringList &ports) {
    std::map<QString, int> first_of;
    for (int i = 0; i < ports.size(); ++i) {
        // emplace keeps the earlier index: keys a, b, a return 0 and 2.
        const auto [at, added] = first_of.emplace(device_key(ports[i]), i);
        if (!added)
            return std::make_pair(at->second, i);
    }
    return std::nullopt;
}
