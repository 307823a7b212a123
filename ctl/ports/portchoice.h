#pragma once
// Which port a command uses, whether it is there, and what to say when it cannot be opened.

#include "ctl/ports/portinfo.h"
#include "link/platform/serialport.h"

#include <QList>

#include <QString>
#include <QStringList>

struct PortChoice {
    QString port;  // what to open: a listed name or a path
    QString error; // set when no port can be chosen
};

// `requested` when given; otherwise the one USB or ACM adapter listed, by its device path. A port
// built into the machine is never chosen unasked: frames sent there reach whatever hangs on it.
// With no adapter or several the error names the ports there are.
PortChoice choose_port(const QString &requested, const QList<PortDescription> &listed);

// A path is there while it exists (a symlink to a device that is gone is not); a name while
// the facility lists it.
bool port_present(const QString &port, PortFacility &facility);

// Why the port cannot be opened, in the window's words for each fault, then the system's.
QString port_failure(const QString &port, const PortError &error);
