#pragma once
// Which port a command uses, whether it is there, and what to say when it cannot be opened.

#include "serialport.h"

#include <QString>
#include <QStringList>

struct PortChoice {
    QString port;  // what to open: a listed name or a path
    QString error; // set when no port can be chosen
};

// `requested` when given; otherwise the one port listed. With none or several listed the
// error says which exist.
PortChoice choose_port(const QString &requested, const QStringList &listed);

// A path is there while it exists (a symlink to a device that is gone is not); a name while
// the facility lists it.
bool port_present(const QString &port, PortFacility &facility);

// Why the port cannot be opened, in the window's words for each fault, then the system's.
QString port_failure(const QString &port, const PortError &error);
