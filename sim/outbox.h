#pragma once
// The module's transmitter: frames wait here until they are due, then leave whole or, when
// split, one byte at a time with a pause after each. Time is handed in, never read, so the
// order and pacing are tested without sleeping.

#include "link/protocol/frame.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Outbox {
public:
    using Clock = std::chrono::steady_clock;

    // A piece to write now. `log_line` is set on the first piece of each frame ("tx ..." or
    // "tx-garbage ...") and empty on the later pieces of a split frame.
    struct Piece {
        Bytes bytes;
        std::string log_line;
    };

    // `byte_pause` 0 sends every frame whole; `garbage`, when not empty, goes out before every frame.
    Outbox(std::chrono::milliseconds byte_pause, Bytes garbage);

    // Frames leave in the order queued, none before `ready_at`.
    void queue(const std::vector<Bytes> &frames, Clock::time_point ready_at);

    // Everything due at `now`, in order.
    std::vector<Piece> due(Clock::time_point now);

    // Forgets every frame not yet sent, the rest of a split frame included: the module that was
    // to send them is gone.
    void drop_all() { pending_.clear(); }

    // When the next piece becomes due; empty when nothing waits.
    std::optional<Clock::time_point> next_due() const;

private:
    struct Pending {
        Bytes bytes;
        bool garbage;
        Clock::time_point ready_at;
        std::size_t sent = 0;
    };

    std::chrono::milliseconds byte_pause_;
    Bytes garbage_;
    std::deque<Pending> pending_;
    Clock::time_point line_free_at_{}; // the end of the pause after the last byte sent
};

} // namespace sim
