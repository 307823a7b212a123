#include "ctl/ports/portidentity.h"

// A COM port is known by its name, in any case and with or without the \\.\ prefix.
QString device_key(const QString &port) {
    QString name = port.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name;
}
