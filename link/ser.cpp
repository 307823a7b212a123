#include "link/ser.h"

#include "link/console.h"
#include "link/platform/platform.h"
#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "link/protocol/reassembler.h"

#include <chrono>

Seriall &ser = *new Seriall;

namespace {

constexpr std::chrono::microseconds byte_pause{1000};

// Counts a receiver run for as long as it is in progress, however it ends.
class RunningGuard {
public:
    explicit RunningGuard(std::atomic<int> &count) : count_(count) { ++count_; }
    ~RunningGuard() { --count_; }
    RunningGuard(const RunningGuard &) = delete;
    RunningGuard &operator=(const RunningGuard &) = delete;

private:
    std::atomic<int> &count_;
};

// The facility the operations use: the one handed in, else the platform's, made on first use.
std::shared_ptr<PortFacility> facility_in_use(Seriall &link) {
    std::shared_ptr<PortFacility> facility = link.facility();
    if (!facility) {
        facility = make_platform_facility();
        link.set_facility(facility);
    }
    return facility;
}

} // namespace

std::pair<int, QStringList> Seriall::find_connected_num(int count) {
    add_port.clear();
    const QStringList present = facility_in_use(*this)->list_ports();
    if (present.size() == count)
        return {0, {}};
    add_port = present;
    return {1, add_port};
}

std::pair<QStringList, int> Seriall::find_com_connected() {
    serial_list.clear();
    const QStringList present = facility_in_use(*this)->list_ports();
    if (present.isEmpty()) {
        console_line(QStringLiteral("未连串口"));
    } else {
        serial_list = present;
        console_line(QStringLiteral("已连接的串口号： ") + list_text(serial_list));
    }
    return {serial_list, serial_list.size()};
}

std::shared_ptr<PortHandle> Seriall::open_serial_port(const QString &name, const QString &baud) {
    if (name.isEmpty())
        throw PortError("no port chosen", PortFault::NoPort);
    bool ok = false;
    const int rate = baud.trimmed().toInt(&ok);
    if (!ok || rate <= 0)
        throw PortError(QStringLiteral("baud rate is not a positive whole number: ") + baud, PortFault::BaudRate);
    std::shared_ptr<PortHandle> handle = facility_in_use(*this)->open(name, rate);
    console_line(QStringLiteral("打开串口 ") + name);
    return handle;
}

void Seriall::send(const std::shared_ptr<PortHandle> &handle, const Frame &frame) {
    if (!handle)
        throw PortError("no port open", PortFault::Closed);
    console_line(QStringLiteral("PC --> MCU: ") + sent_frame_text(frame));
    // At least 1 ms from the moment each write returns, never less: a module that reads its
    // UART byte by byte needs the gap after every byte, so a stall is never made up for by
    // sending the next bytes back to back.
    for (const std::uint8_t byte : frame.bytes) {
        handle->write_byte(byte);
        precise_pause(byte_pause);
    }
}

void Seriall::uart_rev_data(const std::shared_ptr<PortHandle> &handle) {
    if (!handle)
        throw PortError("no port open", PortFault::Closed);
    RunningGuard running(running_);
    // Local to this run: a run still ending on an old handle never shares bytes with a new one.
    Reassembler reassembler;
    const Reassembler::FrameSink hand_on = [this](const Bytes &frame, ReceiveMode mode) {
        console_line(QStringLiteral("MCU --> PC: ") + received_frame_text(frame));
        if (mode == ReceiveMode::Hand)
            hand.process(frame);
        else
            move.process(frame, frame.size());
        if (frame_handled)
            frame_handled();
    };
    while (rev_flag.load()) {
        const std::uint8_t byte = handle->read_byte();
        reassembler.push(byte, switch_mode.load(), hand_on);
    }
}

void Seriall::set_facility(std::shared_ptr<PortFacility> facility) {
    facility_ = std::move(facility);
}

std::shared_ptr<PortFacility> Seriall::facility() const {
    return facility_;
}
