#pragma once
// What the system knows about each serial port, found without opening any device (opening one
// raises DTR and RTS, which resets many modules). One file per platform fills it in.

#include <QJsonObject>
#include <QList>
#include <QString>

struct PortDescription {
    QString name;   // as listed and as --port takes it: "ttyUSB0"
    QString path;   // the device opened for it: "/dev/ttyUSB0"
    QString driver; // "ftdi_sio", "cdc_acm", "serial8250"
    // USB adapters only; empty otherwise.
    QString vendor_id;  // "0403"
    QString product_id; // "6001"
    QString manufacturer;
    QString product;
    QString serial;
    QString by_id; // the link that keeps naming this adapter across replugs and reboots

    QJsonObject to_json() const; // the keys that have a value
    QString to_lines() const;    // "name=ttyUSB0" lines, the keys that have a value, control
                                 // characters shown escaped (see printable)
    // A USB or ACM adapter, as opposed to a port built into the machine.
    bool is_adapter() const { return !vendor_id.isEmpty(); }
};

// Every port the platform's facility lists, in its order, described. On Linux the environment
// variable SENSORCTL_SYSFS_ROOT puts the whole tree (sys/class/tty, dev/serial/by-id, dev/)
// under another folder, for tests.
QList<PortDescription> describe_ports();
