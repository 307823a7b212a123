#pragma once
// Cuts the bytes the host sends into frames, the way a module's firmware would: a head byte
// (3C motion, 55 hand-sweep) starts a frame, its declared length ends it. Unlike the tool's
// receiver it checks the second head byte and the length as soon as they arrive, and on a
// mismatch drops the head byte and looks for a new head in what it had collected, so a stray
// 3C or 55 in line noise never swallows the next real frame.

#include "link/protocol/frame.h"

#include <cstddef>
#include <optional>

namespace sim {

class HostFrameReader {
public:
    // Frames of a kind that is not enabled are not collected: their head byte is noise.
    HostFrameReader(bool motion, bool hand);

    // Takes one byte; returns the frame this byte completes, if any.
    std::optional<Bytes> feed(std::uint8_t byte);

    // Bytes that belonged to no frame since the last call, in arrival order.
    Bytes take_dropped();

    // The longest frame accepted; our host never sends more than 18 bytes, and a real module's
    // receive buffer is small too.
    static constexpr std::size_t max_length = 64;

private:
    bool is_head(std::uint8_t byte) const;
    bool plausible() const;
    std::size_t declared_length() const;

    bool motion_;
    bool hand_;
    Bytes frame_;
    Bytes dropped_;
};

} // namespace sim
