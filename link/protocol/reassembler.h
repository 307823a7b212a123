#pragma once
// Cuts the received byte stream into frames of the current receive mode. One instance belongs
// to one receiver run, so a new run never sees bytes of an earlier one.

#include "link/protocol/frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class Reassembler {
public:
    // Called for every completed frame with the receive mode whose rule completed it.
    using FrameSink = std::function<void(const Bytes &frame, ReceiveMode mode)>;

    // Feeds one byte read while the receive mode was `mode`.
    void push(std::uint8_t byte, ReceiveMode mode, const FrameSink &on_frame);

    // The state of the frame being collected.
    int pack_head = 0;          // 1 while collecting a frame
    Bytes rev_data_list;        // bytes of that frame, head byte first
    std::size_t len_list = 0;   // its declared total length, 0 until the length rule applies
};
