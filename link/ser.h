#pragma once
// The serial link: port listing, opening, paced sending, and the receiver run that hands
// complete frames to `move` and `hand`.

#include "link/platform/serialport.h"
#include "link/protocol/frame.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class Seriall {
public:
    // Written by the UI thread, read by the receiver at every loop pass / for every byte.
    std::atomic<bool> rev_flag{false};
    QStringList add_port;                                      // UI thread: names from the last find_connected_num
    std::atomic<ReceiveMode> switch_mode{ReceiveMode::Motion}; // receive mode
    QStringList serial_list;                                   // UI thread: names from the last find_com_connected
    // Called by the receiver after each frame it handed on, for a caller that sleeps until an
    // answer comes (sensorctl); the window sets none and looks at its tick. Set before a
    // receiver run starts, never while one runs.
    std::function<void()> frame_handled;

    // Change test: {1, names} when the number of ports differs from `count`, else {0, {}}.
    std::pair<int, QStringList> find_connected_num(int count);
    // Lists and logs the ports present: {names, count}.
    std::pair<QStringList, int> find_com_connected();
    // Opens `name` at the decimal baud text; throws PortError on any failure.
    std::shared_ptr<PortHandle> open_serial_port(const QString &name, const QString &baud);
    // Logs the frame, then writes it one byte per write with at least 1 ms after each byte.
    // Throws PortError at the byte whose write fails.
    void send(const std::shared_ptr<PortHandle> &handle, const Frame &frame);
    // One receiver run on the calling thread; returns when rev_flag is false at the top of a
    // pass, throws PortError when a read fails (the port was closed or its device went away).
    void uart_rev_data(const std::shared_ptr<PortHandle> &handle);

    // Seam: the port facility (the platform's by default).
    void set_facility(std::shared_ptr<PortFacility> facility);
    std::shared_ptr<PortFacility> facility() const;

    // Number of receiver runs in progress (for tests and diagnostics).
    int running_receivers() const { return running_.load(); }

private:
    std::shared_ptr<PortFacility> facility_;
    std::atomic<int> running_{0};
};

// The one process-wide instance; never destroyed (see hand).
extern Seriall &ser;
