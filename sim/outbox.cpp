/*
 * Keeps frames in a first-in, first-out queue and hands out the bytes whose time has come. queue()
 * puts garbage, if there is some, before each frame as an entry of its own. next_due() tells when
 * the front entry may go, and due() removes what may go by `now`; an entry waits for those ahead
 * of it even when its own time has passed.
 */
#include "sim/outbox.h"

#include "sim/hex.h"

#include <algorithm>

namespace sim {

Outbox::Outbox(std::chrono::milliseconds byte_pause, Bytes garbage)
    : byte_pause_(byte_pause), garbage_(std::move(garbage)) {}

void Outbox::queue(const std::vector<Bytes> &frames, Clock::time_point ready_at) {
    for (const Bytes &frame : frames) {
        // An empty entry would give due() no first byte to read.
        if (frame.empty())
            continue;
        if (!garbage_.empty())
            pending_.push_back({garbage_, true, ready_at});
        pending_.push_back({frame, false, ready_at});
    }
}

std::optional<Outbox::Clock::time_point> Outbox::next_due() const {
    if (pending_.empty())
        return std::nullopt;
    return std::max(pending_.front().ready_at, line_free_at_);
}

std::vector<Outbox::Piece> Outbox::due(Clock::time_point now) {
    std::vector<Piece> pieces;
    while (!pending_.empty() && *next_due() <= now) {
        Pending &front = pending_.front();
        Piece piece;
        if (front.sent == 0)
            piece.log_line = (front.garbage ? "tx-garbage " : "tx ") + hex_text(front.bytes);
        if (byte_pause_.count() > 0) {
            piece.bytes.push_back(front.bytes[front.sent++]);
            // Puts next_due() after `now`, so one call hands out one byte at most.
            line_free_at_ = now + byte_pause_;
        } else {
            piece.bytes.assign(front.bytes.begin() + static_cast<std::ptrdiff_t>(front.sent), front.bytes.end());
            front.sent = front.bytes.size();
        }
        if (front.sent == front.bytes.size())
            pending_.pop_front();
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace sim
