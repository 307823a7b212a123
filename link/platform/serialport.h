#pragma once
// The serial-port facility behind `ser`: list ports by device name, open one, and move single
// bytes. Kept free of platform types so that another implementation (Windows, a test fake)
// can stand in; `ser` is handed one through Seriall::set_facility.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Why a port operation failed, so that the window can say what the user can do about it.
enum class PortFault {
    Other,      // anything not below; the message says what
    Busy,       // another program holds the port
    Permission, // the user may not open the device; the message names what to do
    Gone,       // the device does not exist or went away
    BaudRate,   // the driver refuses or changes the baud rate
    NoPort,     // no port was chosen
    Closed,     // the handle was closed (by us)
};

// Every failure of the facility: a port that cannot be opened, a write that fails, a read that
// ends because the port was closed or its device went away. text() is the device name and the
// system's reason, fit for a log line and a dialog. The system's reason comes in the system's
// own language (Chinese on a Chinese Windows), so it is carried as a QString from where the
// system gives it: decoded once there (FormatMessageW's UTF-16, strerror's text in the locale's
// encoding), never through a byte string whose encoding a reader would have to guess. what()
// holds the same text as UTF-8, for code that only knows std::exception.
class PortError : public std::runtime_error {
public:
    explicit PortError(const QString &text, PortFault fault = PortFault::Other)
        : std::runtime_error(text.toStdString()), text_(text), fault_(fault) {}
    PortFault fault() const { return fault_; }
    const QString &text() const { return text_; }

private:
    QString text_;
    PortFault fault_;
};

// The text of a facility's error: "DEVICE: what (the system's reason)", without the parentheses
// when the system gave no reason.
inline QString port_error_text(const QString &device, const char *what, const QString &reason) {
    QString text = device + QStringLiteral(": ") + QString::fromUtf8(what);
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    return text;
}

// The rate a driver reports for an open line, read back after opening: what a loopback
// self-test compares with the rate asked for.
struct RateReadback {
    std::int32_t rate = 0; // bit/s; 0 when the driver cannot say
    // Set when the rate read back says nothing about the wire, with the reason (a
    // pseudo-terminal takes any rate and carries bytes without one).
    QString meaningless;
};

// An open port. One thread may write while another waits in read_byte; close() from any thread
// makes a waiting read_byte fail at once, and every later read or write fail. Closing twice is
// harmless. close() gives the device up at once, so it can be opened again while this handle is
// still held; shared ownership keeps the handle's descriptors alive until both the window and the
// receiver have let go of it, so no thread ever uses one after it is released.
class PortHandle {
public:
    virtual ~PortHandle() = default;
    virtual void write_byte(std::uint8_t byte) = 0; // throws PortError
    virtual std::uint8_t read_byte() = 0;           // waits without time-out; throws PortError
    virtual void close() = 0;
    // The rate the driver now reports for the line. Ports that cannot say keep this default.
    virtual RateReadback applied_rate() { return {0, "this port does not report its rate"}; }
};

class PortFacility {
public:
    virtual ~PortFacility() = default;
    // Device names of the ports present, in the order the system reports them; opens nothing.
    // A device name is the short name a user knows and the port box can show: "ttyUSB0" on
    // Linux, "COM3" on Windows.
    virtual QStringList list_ports() = 0;
    // Opens a listed device name, or a name that is already a path (a simulator's
    // "/dev/pts/7"), at `baud` bit/s, 8N1, no flow control, raw. Throws PortError on any
    // failure, with the fault that fits best.
    virtual std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) = 0;
    // Empty on the real system. Under an emulator whose serial layer is another system's (Wine
    // on Linux) it names the emulator: a second open is then not refused and some rates read
    // back as others, so a self-test does not count those checks.
    virtual std::string emulator() const { return {}; }
};

// The facility of the platform the program was built for.
std::shared_ptr<PortFacility> make_platform_facility();
