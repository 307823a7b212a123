/*
 * Settles which port to open from the requested name and the names listed, checks that a port is
 * there, and words the failure to open one. The functions share no state; an empty error in the
 * PortChoice means the port is set.
 */
#include "portchoice.h"

#include <QFileInfo>

PortChoice choose_port(const QString &requested, const QStringList &listed) {
    if (!requested.isEmpty())
        return {requested, {}};
    // Only a single listed port is taken unasked: with ttyUSB0 and ttyUSB1 listed, the error names
    // both as "(ttyUSB0, ttyUSB1)".
    if (listed.size() == 1)
        return {listed.first(), {}};
    if (listed.isEmpty())
        return {{}, QStringLiteral("no serial port is present; plug in the adapter, or name the port with --port")};
    return {{},
            QStringLiteral("several serial ports are present (%1); choose one with --port")
                .arg(listed.join(QLatin1String(", ")))};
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
    // One arg call fills all three places at once, so a percent sign in the port name is not taken
    // for a place.
    return QStringLiteral("cannot open %1: %2\n  %3").arg(port, lead, QString::fromLocal8Bit(error.what()));
}
