#pragma once
// The serial-port facility on Linux. Listing walks sysfs and opens no device: opening a port
// raises DTR/RTS and resets the modules, and the window lists five times a second.

#include "link/platform/serialport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PosixPortFacility : public PortFacility {
public:
    // `sysfs_root` holds one entry per tty, whose name is the device name that is listed
    // ("ttyUSB0"); `dev_prefix` in front of a listed name gives the path that is opened. Tests
    // hand in a fake tree under a temp folder.
    explicit PosixPortFacility(const QString &sysfs_root = QStringLiteral("/sys/class/tty"),
                               const QString &dev_prefix = QStringLiteral("/dev/"));
    ~PosixPortFacility() override;

    // An entry is a port when it has a `device` link and, if it has a `type` file, that type is
    // not 0 (an 8250 slot with no UART behind it). Names come in readdir order.
    // The folder is read again only when a node came or went in the device folder (or in the
    // tty folder, where a hand-made one tells): an unchanged system costs one read of an
    // inotify descriptor. Where a change is read, an entry's verdict is kept for as long as the
    // entry stays in the folder, so only new entries are looked into. Without inotify, every
    // listing reads the folder.
    QStringList list_ports() override;

    // Opens exclusively (flock and TIOCEXCL), raw 8N1 without flow control, VMIN 1 / VTIME 0,
    // at any rate the driver takes exactly. Throws PortError and leaves nothing open or claimed
    // on any failure.
    // Its handles read the rate back with termios2 and say when the device is a pseudo-terminal.
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override;

private:
    class Watch;

    QByteArray sysfs_root_;
    QString dev_prefix_;
    struct Entry {
        std::string name;
        bool port;
    };
    // Written by list_ports under the mutex (it may be called from any thread): the watch, made
    // by the first listing; how many listings are still to read the folder; and, as of the last
    // read, the folder's entries in readdir order and the ports among them as returned.
    std::mutex listing_mutex_;
    std::unique_ptr<Watch> watch_;
    int reads_due_ = 1;
    std::vector<Entry> entries_;
    QStringList ports_;
};
