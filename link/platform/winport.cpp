#include "link/platform/winport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include <windows.h>

namespace {

// Owns one kernel handle; closes it on every path out.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(UniqueHandle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    UniqueHandle &operator=(UniqueHandle &&) = delete;
    ~UniqueHandle() { reset(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_)
            ::CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_;
};

// A manual-reset event, unsignalled; for overlapped I/O and for the stop signal.
UniqueHandle make_event() {
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// The fault a Win32 error stands for, unless the caller knows better. A port that another
// program holds answers ERROR_ACCESS_DENIED; a USB adapter pulled out fails pending and later
// I/O with one of the "gone" codes, depending on its driver.
PortFault fault_of(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PortFault::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
        return PortFault::Gone;
    default:
        return PortFault::Other;
    }
}

[[noreturn]] void fail(const QString &device, const char *what, DWORD error = 0, PortFault fault = PortFault::Other) {
    if (fault == PortFault::Other && error != 0)
        fault = fault_of(error);
    throw PortError(port_error_text(device, what, error != 0 ? system_message(error) : QString()), fault);
}

// One open port. close() gives the device up at once (CloseHandle), so it can be opened again
// while this object lingers with the window or the receiver; the mutex makes sure no thread
// starts I/O on the handle after that. A read or write that close() cancels returns at once;
// its OVERLAPPED, buffer and event are members, so the cancelled operation may still finish
// into them, and the destructor waits for that.
class WinPortHandle : public PortHandle {
public:
    WinPortHandle(QString device, UniqueHandle port, UniqueHandle stop, UniqueHandle read_done, UniqueHandle write_done)
        : device_(std::move(device)), port_(std::move(port)), stop_(std::move(stop)), read_done_(std::move(read_done)),
          write_done_(std::move(write_done)) {}

    ~WinPortHandle() override {
        close();
        // Closing the port cancelled what was under way; its end is signalled on its event.
        if (read_.pending)
            ::WaitForSingleObject(read_done_.get(), INFINITE);
        if (write_.pending)
            ::WaitForSingleObject(write_done_.get(), INFINITE);
    }

    void configure(std::int32_t baud) {
        const HANDLE port = port_.get();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(port, &dcb))
            fail(device_, "is not a serial device", ::GetLastError());
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE; // an overrun must not stop every later read until cleared
        if (!::SetCommState(port, &dcb)) {
            const DWORD error = ::GetLastError();
            fail(device_, "refuses the line settings or the baud rate", error,
                 error == ERROR_INVALID_PARAMETER ? PortFault::BaudRate : PortFault::Other);
        }
        // SetCommState succeeds on some drivers with a rate they round; look at what they kept.
        DCB now{};
        now.DCBlength = sizeof now;
        if (!::GetCommState(port, &now))
            fail(device_, "cannot read its line settings back", ::GetLastError());
        if (now.BaudRate != dcb.BaudRate)
            fail(device_, "runs at another baud rate than asked", 0, PortFault::BaudRate);
        if (now.ByteSize != 8 || now.Parity != NOPARITY || now.StopBits != ONESTOPBIT || now.fOutxCtsFlow ||
            now.fOutX || now.fInX)
            fail(device_, "refuses the line settings");
        // All zero: no time-out at all, so a read waits for its first byte without limit. A read
        // asks only for what is queued (at least one byte), so it never waits for more.
        COMMTIMEOUTS timeouts{};
        if (!::SetCommTimeouts(port, &timeouts))
            fail(device_, "refuses the time-outs", ::GetLastError());
        // Bytes that came in before the port was ours belong to nobody's request.
        ::PurgeComm(port, PURGE_RXCLEAR | PURGE_RXABORT);
    }

    // One thread at a time writes (the sender).
    void write_byte(std::uint8_t byte) override {
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> lock(port_mutex_);
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            write_byte_ = byte;
            write_.start(write_done_.get());
            if (!::WriteFile(port_.get(), &write_byte_, 1, nullptr, &write_.overlapped))
                error = ::GetLastError();
        }
        // On a port that is ours, an I/O that fails at once means the device went away.
        if (error != 0 && error != ERROR_IO_PENDING) {
            write_.pending = false;
            fail(device_, "write failed", error, PortFault::Gone);
        }
        const DWORD count = finish(write_, "write failed");
        if (count != 1)
            fail(device_, "write failed", 0, PortFault::Gone);
    }

    // One thread at a time reads (the receiver); the small buffer is its alone.
    std::uint8_t read_byte() override {
        for (;;) {
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            if (next_ < filled_)
                return buffer_[next_++];
            next_ = 0;
            filled_ = fill();
        }
    }

    RateReadback applied_rate() override {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (closed_.load())
            return {0, "the port is closed"};
        DCB now{};
        now.DCBlength = sizeof now;
        if (!::GetCommState(port_.get(), &now))
            return {0, "the driver does not report its line settings: " + system_message(::GetLastError())};
        return {static_cast<std::int32_t>(now.BaudRate), {}};
    }

    void close() override {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (closed_.exchange(true))
            return;
        ::SetEvent(stop_.get());
        // Cancels the receiver's waiting read and any write under way, from whichever thread
        // started them; their completion still signals their events, which outlive the handle.
        ::CancelIoEx(port_.get(), nullptr);
        port_.reset();
    }

private:
    // Reads what the driver has queued, or waits for one byte. Returns the count read.
    std::size_t fill() {
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> lock(port_mutex_);
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            COMSTAT status{};
            DWORD line_errors = 0;
            if (!::ClearCommError(port_.get(), &line_errors, &status))
                fail(device_, "device gone", ::GetLastError(), PortFault::Gone);
            const DWORD wanted =
                status.cbInQue == 0 ? 1 : std::min<DWORD>(status.cbInQue, static_cast<DWORD>(sizeof buffer_));
            read_.start(read_done_.get());
            if (!::ReadFile(port_.get(), buffer_, wanted, nullptr, &read_.overlapped))
                error = ::GetLastError();
        }
        if (error != 0 && error != ERROR_IO_PENDING) {
            read_.pending = false;
            fail(device_, "read failed", error, PortFault::Gone);
        }
        return finish(read_, "read failed");
    }

    // One overlapped operation of one thread, and whether it may still write into its buffer.
    struct Operation {
        OVERLAPPED overlapped{};
        std::atomic<bool> pending{false};
        void start(HANDLE event) {
            overlapped = OVERLAPPED{};
            overlapped.hEvent = event;
            ::ResetEvent(event);
            pending = true;
        }
    };

    // Waits for a started operation, or for close(). Closing cancels the operation and returns
    // at once, leaving it pending for the destructor; otherwise it has ended here.
    DWORD finish(Operation &operation, const char *what) {
        OVERLAPPED &done = operation.overlapped;
        const HANDLE waits[2] = {done.hEvent, stop_.get()};
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0)
            throw PortError("port closed", PortFault::Closed);
        operation.pending = false;
        DWORD count = 0;
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> lock(port_mutex_);
            if (closed_.load())
                throw PortError("port closed", PortFault::Closed);
            // The event is set, so this does not wait.
            if (!::GetOverlappedResult(port_.get(), &done, &count, FALSE))
                error = ::GetLastError();
        }
        if (error == 0)
            return count;
        // Failed or cancelled though we did not close: the driver gave up on the device.
        fail(device_, what, error, PortFault::Gone);
    }

    const QString device_;
    std::mutex port_mutex_; // guards port_ while an operation starts and while close() releases it
    UniqueHandle port_;
    const UniqueHandle stop_;       // set once by close(), never reset
    const UniqueHandle read_done_;  // the receiver's reads
    const UniqueHandle write_done_; // the sender's writes
    std::atomic<bool> closed_{false};
    Operation read_;  // the receiver's, into buffer_
    Operation write_; // the sender's, from write_byte_
    std::uint8_t write_byte_ = 0;
    std::uint8_t buffer_[64];
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

// Reads one REG_SZ value's data as text; registry strings need not end with a NUL.
QString string_value(const wchar_t *data, DWORD bytes) {
    int length = static_cast<int>(bytes / sizeof(wchar_t));
    while (length > 0 && data[length - 1] == L'\0')
        --length;
    return QString::fromWCharArray(data, length);
}

} // namespace

QString system_message(unsigned long error) {
    wchar_t *text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<int>(length)).trimmed()
                                 : QStringLiteral("error %1").arg(error);
    if (text)
        ::LocalFree(text);
    return message;
}

QString WinPortFacility::path_of(const QString &device) {
    if (device.contains(QLatin1Char('\\')) || device.contains(QLatin1Char('/')))
        return device;
    return QStringLiteral("\\\\.\\") + device;
}

QStringList WinPortFacility::list_ports() {
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        DWORD name_length = sizeof value_name / sizeof value_name[0];
        wchar_t data[256];
        DWORD data_bytes = sizeof data;
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                            reinterpret_cast<BYTE *>(data), &data_bytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            names << string_value(data, data_bytes);
    }
    ::RegCloseKey(key);
    return names;
}

std::shared_ptr<PortHandle> WinPortFacility::open(const QString &device, std::int32_t baud) {
    if (device.isEmpty())
        throw PortError("no port chosen", PortFault::NoPort);
    if (baud <= 0)
        fail(device, "baud rate must be positive", 0, PortFault::BaudRate);
    const std::wstring path = path_of(device).toStdWString();
    UniqueHandle port(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) {
        const DWORD error = ::GetLastError();
        fail(device, error == ERROR_ACCESS_DENIED ? "held by another program" : "cannot be opened", error);
    }
    UniqueHandle stop = make_event();
    UniqueHandle read_done = make_event();
    UniqueHandle write_done = make_event();
    if (!stop || !read_done || !write_done)
        fail(device, "no event for its I/O", ::GetLastError());
    // From here the handle owns the port and its events, so a failure below closes them.
    auto handle = std::make_shared<WinPortHandle>(device, std::move(port), std::move(stop), std::move(read_done),
                                                  std::move(write_done));
    handle->configure(baud);
    return handle;
}

std::string WinPortFacility::emulator() const {
    // Wine's ntdll exports its version; Windows' own does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    using VersionText = const char *(__cdecl *)();
    const auto wine_version =
        ntdll ? reinterpret_cast<VersionText>(::GetProcAddress(ntdll, "wine_get_version")) : nullptr;
    return wine_version ? std::string("Wine ") + wine_version() : std::string();
}

std::shared_ptr<PortFacility> make_platform_facility() {
    return std::make_shared<WinPortFacility>();
}
