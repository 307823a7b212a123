// The database mode on Windows: the installer puts the PostgreSQL driver in sqldrivers\ beside
// sensorctl.exe (libpq and OpenSSL beside the program). Qt looks for plugins beside the program
// only through a QCoreApplication, which sensorctl does not create, and otherwise under the
// plugins\ folder of the Qt it was built with, a path of the build machine: the program's own
// folder is added to Qt's library paths instead.
#include "ctl/factory/dbplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <winsock2.h> // before windows.h, which would bring the old winsock
#include <windows.h>

#include <vector>

namespace {

QString program_folder() {
    // Long installation paths exist; the buffer grows until the whole name fits.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0)
            return QString();
        if (length < name.size())
            return QFileInfo(QString::fromWCharArray(name.data(), static_cast<int>(length))).absolutePath();
        name.resize(name.size() * 2);
    }
}

} // namespace

void find_sql_drivers() {
    static const bool added = [] {
        const QString folder = program_folder();
        if (!folder.isEmpty())
            QCoreApplication::addLibraryPath(QDir::cleanPath(folder));
        return true;
    }();
    (void)added;
}

QString sql_driver_missing_hint() {
    return QStringLiteral("it belongs in sqldrivers\\qsqlpsql.dll beside sensorctl.exe, with libpq.dll beside the "
                          "program: install sensorcfg again");
}

void cut_socket(int socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}
