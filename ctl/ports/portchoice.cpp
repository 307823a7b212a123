/*
 * Settles which port to open from the request and the described ports, sorting USB adapters from
 * the rest, checks that a port is there, and words the failure to open one. The functions share no
 * state; an empty error in the PortChoice means the port is set.
 */
#include "ctl/ports/portchoice.h"

#include "ctl/cli/output.h"

#include <QFileInfo>

PortChoice choose_port(const QString &requested, const QList<PortDescription> &listed) {
    // A requested port is returned as typed, without a look at the list, so the caller may pass an
    // empty one.
    if (!requested.isEmpty())
        return {requested, {}};
    QStringList adapters;
    QStringList others;
    // Holds the raw device path of the last adapter seen, while the names are escaped for the
    // messages. It counts only when there is exactly one adapter: ttyS0 and ttyUSB0 listed give
    // /dev/ttyUSB0.
    QString path;
    for (const PortDescription &port : listed) {
        (port.is_adapter() ? adapters : others) << printable(port.name);
        if (port.is_adapter())
            path = port.path;
    }
    // Stays empty when there are no built-in ports, so the messages below end cleanly.
    const QString not_picked = others.isEmpty()
                                   ? QString()
                                   : QStringLiteral("; %1 (not a USB adapter) is used only when named with --port")
                                         .arg(others.join(QLatin1String(", ")));
    if (adapters.size() == 1)
        return {path, {}};
    if (adapters.isEmpty())
        return {{},
                QStringLiteral("no USB serial adapter is present; plug in the adapter, or name the port with --port%1")
                    .arg(not_picked)};
    return {{},
            QStringLiteral("several USB serial adapters are present (%1); choose one with --port%2")
                .arg(adapters.join(QLatin1String(", ")), not_picked)};
}

bool port_present(const QString &port, PortFacility &facility) {
    if (port.contains(QLatin1Char('/')))
        return QFileInfo::exists(port);
    return facility.list_ports().contains(port);
}

QString port_failure(const QString &port, const PortError &error) {
    QString lead;
    switch (error.fault()) {
    case PortFault::Busy:
        lead = QStringLiteral("another program holds the port");
        break;
    case PortFault::Permission:
        lead = QStringLiteral("no permission to open the port");
        break;
    case PortFault::Gone:
        lead = QStringLiteral("the device does not exist or was unplugged");
        break;
    case PortFault::BaudRate:
        lead = QStringLiteral("the driver does not take this baud rate");
        break;
    case PortFault::NoPort:
        lead = QStringLiteral("no port chosen");
        break;
    default:
        lead = QStringLiteral("it cannot be opened");
        break;
    }
    return QStringLiteral("cannot open %1: %2\n  %3").arg(port, lead, error.text());
}
