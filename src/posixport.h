#pragma once
// The serial-port facility on Linux. Listing walks sysfs and opens no device: opening a port
// raises DTR/RTS and resets the modules, and the window lists five times a second.

#include "serialport.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <string>

class PosixPortFacility : public PortFacility {
public:
    // `sysfs_root` holds one entry per tty, whose name is the device name that is listed
    // ("ttyUSB0"); `dev_prefix` in front of a listed name gives the path that is opened. Tests
    // hand in a fake tree under a temp folder.
    explicit PosixPortFacility(const QString &sysfs_root = QStringLiteral("/sys/class/tty"),
                               const QString &dev_prefix = QStringLiteral("/dev/"));

    // An entry is a port when it has a `device` link and, if it has a `type` file, that type is
    // not 0 (an 8250 slot with no UART behind it). Names come in readdir order. An entry's
    // verdict is kept for as long as the entry stays in the folder, so an unchanged folder costs
    // one read of the folder and nothing per entry.
    QStringList list_ports() override;

    // Opens exclusively (flock and TIOCEXCL), raw 8N1 without flow control, VMIN 1 / VTIME 0,
    // at any rate the driver takes exactly. Throws PortError and leaves nothing open or claimed
    // on any failure.
    // Its handles read the rate back with termios2 and say when the device is a pseudo-terminal.
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override;

private:
    QByteArray sysfs_root_;
    QString dev_prefix_;
    std::mutex verdicts_mutex_;            // list_ports may be called from any thread
    std::map<std::string, bool> verdicts_; // entry name -> is a port, as of the last listing
};
