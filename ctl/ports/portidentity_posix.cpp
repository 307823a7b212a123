#include "ctl/ports/portidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

// A device by its number, so that a link in /dev/serial/by-id and its tty are one; a file by its
// inode; a port not there yet by its path.
QString device_key(const QString &port) {
    const QString path = port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        if (S_ISCHR(status.st_mode))
            return QStringLiteral("char %1").arg(static_cast<qulonglong>(status.st_rdev));
        return QStringLiteral("file %1 %2")
            .arg(static_cast<qulonglong>(status.st_dev))
            .arg(static_cast<qulonglong>(status.st_ino));
    }
    return QStringLiteral("path ") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
