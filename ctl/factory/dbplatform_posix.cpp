// The database mode on Linux: Qt's PostgreSQL driver comes as a package of the distribution,
// in the plugin folder Qt was built with.
#include "ctl/factory/dbplatform.h"

#include <sys/socket.h>

void find_sql_drivers() {}

QString sql_driver_missing_hint() {
    return QStringLiteral("Debian: libqt5sql5-psql or libqt6sql6-psql");
}

void cut_socket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
}
