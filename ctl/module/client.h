#pragma once
// Requests to one module over an open link, made as the window makes them (the 50 ms pause, the
// frame built by `move` or `hand`, paced by `ser`), each waiting for the reply that answers it.

#include "ctl/module/link.h"
#include "link/profile.h"
#include "link/protocol/frame.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

enum class Reply {
    Answered,  // the reply the request waits for came
    NoAnswer,  // nothing that answers it came in time
    Garbled,   // only frames that failed their checksum or were not recognised came
    PortLost,  // the port went away before or during the request
    Cancelled, // given up early at the caller's word
};

// How many replies of each kind the receiver has decoded so far. A reply answers a request when
// its count moved on after the request's frame was sent, so a leftover from an earlier request
// never does.
struct ReplyCounts {
    unsigned motion_report = 0;
    unsigned motion_confirm = 0;
    unsigned motion_garbled = 0;
    unsigned hand_parameters = 0;
    unsigned hand_firmware = 0;
    unsigned hand_save = 0;
    unsigned hand_ack = 0;
    unsigned hand_garbled = 0;

    static ReplyCounts now();
};

class ModuleClient {
public:
    using Clock = std::chrono::steady_clock;

    ModuleClient(ModuleLink &link, ModuleKind kind, std::chrono::milliseconds timeout);

    // Each waits the time-out after its frame is sent.
    Reply read(ModuleValues &values);
    Reply write(const ModuleValues &values); // `values` complete
    Reply save();                            // hand-sweep
    Reply firmware(QString &text);           // hand-sweep

    // A read that waits until `deadline` at the latest and gives up as soon as `cancelled` says;
    // whatever makes `cancelled` true must post a wakeup (as the stop signal does).
    Reply probe(ModuleValues &values, Clock::time_point deadline, const std::function<bool()> &cancelled);

    // The last request was acknowledged, but the data it asked for never came.
    bool only_acknowledged() const { return only_acknowledged_; }

private:
    using Answers = bool (*)(const ReplyCounts &before, const ReplyCounts &now);

    // Sends `frame` after the pause and waits until `answers` holds, the deadline (by default the
    // time-out after sending) passes, or `cancelled` says so.
    Reply request(const Frame &frame, Answers answers, std::optional<Clock::time_point> deadline = std::nullopt,
                  const std::function<bool()> &cancelled = {});
    Reply read_until(ModuleValues &values, std::optional<Clock::time_point> deadline,
                     const std::function<bool()> &cancelled);
    ModuleValues values_decoded() const;

    ModuleLink &link_;
    ModuleKind kind_;
    std::chrono::milliseconds timeout_;
    bool only_acknowledged_ = false;
};
