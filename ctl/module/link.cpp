#include "ctl/module/link.h"

#include "ctl/module/wakeup.h"
#include "link/ser.h"

namespace {

// The receiver cuts frames by the receive mode.
ReceiveMode receive_mode(ModuleKind kind) {
    return kind == ModuleKind::Motion ? ReceiveMode::Motion : ReceiveMode::Hand;
}

} // namespace

ModuleLink::ModuleLink(const QString &port, int baud, ModuleKind kind)
    : handle_(ser.open_serial_port(port, QString::number(baud))) {
    ser.switch_mode.store(receive_mode(kind));
    ser.rev_flag.store(true);
    // A request sleeps until the receiver has handed on a frame.
    ser.frame_handled = wakeup::post;
    receiver_ = std::thread([this] { receive(); });
}

ModuleLink::~ModuleLink() {
    handle_->close();
    receiver_.join();
    ser.frame_handled = nullptr;
}

void ModuleLink::receive() {
    try {
        ser.uart_rev_data(handle_);
    } catch (const PortError &error) {
        // Our own close ends the run as Closed; anything else is the device failing.
        if (error.fault() != PortFault::Closed)
            lost_.store(true);
    } catch (...) {
        lost_.store(true);
    }
    wakeup::post(); // a request waiting for an answer learns that none can come
}
