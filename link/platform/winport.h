#pragma once
// The serial-port facility on Windows. Listing reads the registry's map of serial devices and
// opens none: opening a port raises DTR/RTS and resets the modules, and the window lists five
// times a second.

#include "link/platform/serialport.h"

#include <QString>
#include <string>

class WinPortFacility : public PortFacility {
public:
    // The device names ("COM3") under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's
    // order; the key is missing on a machine that has never had a port, which lists nothing.
    QStringList list_ports() override;

    // Opens \\.\COMn (or a path-like name as given) with no sharing and overlapped I/O, 8N1,
    // no flow control, at a rate the driver reads back exactly. Throws PortError and leaves
    // nothing open on any failure.
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override;

    // "Wine 8.0" under Wine, whose serial layer is Linux termios; empty on Windows.
    std::string emulator() const override;

    // What CreateFileW is handed for a device name: listed names go through the device
    // namespace, which also reaches COM10 and above.
    static QString path_of(const QString &device);
};

// The system's text for a Win32 error code, in the user's language (FormatMessageW's UTF-16,
// kept as it is whatever the ANSI code page), without the trailing line break; "error N" when
// the system has none.
QString system_message(unsigned long error);
