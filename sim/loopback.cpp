/*
 * Copies bytes through, while a counter kept between calls picks those to skip or invert.
 */
#include "sim/loopback.h"

namespace sim {

Bytes Loopback::pass(const Bytes &received) {
    Bytes back;
    back.reserve(received.size());
    for (const std::uint8_t byte : received) {
        ++count_;
        // Loss wins where both apply: with 2 and 3, byte 3 is inverted, byte 6 lost.
        if (drop_every_ > 0 && count_ % static_cast<unsigned>(drop_every_) == 0)
            continue;
        if (garble_every_ > 0 && count_ % static_cast<unsigned>(garble_every_) == 0)
            back.push_back(static_cast<std::uint8_t>(~byte));
        else
            back.push_back(byte);
    }
    return back;
}

} // namespace sim
