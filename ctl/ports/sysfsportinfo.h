#pragma once
// Linux: port descriptions from sysfs and the udev links under /dev/serial/by-id. Only
// directories, small attribute files and symlinks are read; no device is opened.

#include "ctl/ports/portinfo.h"

#include <QString>

class SysfsPortReader {
public:
    // Tests hand in a fake tree: `tty_root` holds one entry per tty (as /sys/class/tty), with a
    // `device` link into the device tree; `by_id` holds links to the device nodes; a listed name
    // behind `dev_prefix` is the device path.
    explicit SysfsPortReader(QString tty_root = QStringLiteral("/sys/class/tty"),
                             QString by_id = QStringLiteral("/dev/serial/by-id"),
                             QString dev_prefix = QStringLiteral("/dev/"));

    // The ports the facility lists from the same tree, described.
    QList<PortDescription> describe() const;
    PortDescription describe(const QString &name) const;

private:
    QString by_id_link(const QString &name) const;

    QString tty_root_;
    QString by_id_;
    QString dev_prefix_;
};
