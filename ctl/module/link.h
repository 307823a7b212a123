#pragma once
// One open port with its receiver run: what the window holds while its port is open, owned by
// one object so that the port is closed and the receiver thread joined on every way out.

#include "link/platform/serialport.h"
#include "link/profile.h"

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class ModuleLink {
public:
    // Opens `port` at `baud` bit/s through `ser` and starts the receiver in the receive mode of
    // `kind`. Throws PortError when the port cannot be opened.
    ModuleLink(const QString &port, int baud, ModuleKind kind);
    // Closes the port, which ends the receiver's read, and waits for the receiver thread.
    ~ModuleLink();
    ModuleLink(const ModuleLink &) = delete;
    ModuleLink &operator=(const ModuleLink &) = delete;

    const std::shared_ptr<PortHandle> &handle() const { return handle_; }

    // The receiver has ended on its own: a read failed, so the device is gone or broken.
    bool lost() const { return lost_.load(); }

private:
    void receive();

    std::shared_ptr<PortHandle> handle_;
    std::atomic<bool> lost_{false};
    std::thread receiver_; // last: started once the fields it uses are in place
};
