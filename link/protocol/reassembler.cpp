#include "link/protocol/reassembler.h"

#include <utility>

namespace {

struct ModeRule {
    std::uint8_t head;
    std::size_t length_index; // the byte that declares the length
    std::size_t length_extra; // added to that byte's value
};

// Motion frames declare their total length in byte 2; hand-sweep frames declare it in byte 4,
// less the six bytes of head, length field, command and checksum.
ModeRule rule_for(ReceiveMode mode) {
    if (mode == ReceiveMode::Hand)
        return {0x55, 4, 6};
    return {0x3C, 2, 0};
}

} // namespace

void Reassembler::push(std::uint8_t byte, ReceiveMode mode, const FrameSink &on_frame) {
    const ModeRule rule = rule_for(mode);
    if (byte == rule.head)
        pack_head = 1;
    if (pack_head == 0)
        return;
    rev_data_list.push_back(byte);
    const std::size_t held = rev_data_list.size();
    const bool length_read = held > rule.length_index + 1;
    if (length_read)
        len_list = rev_data_list[rule.length_index] + rule.length_extra;

    if (len_list != 0 && len_list == held) {
        Bytes frame = std::move(rev_data_list);
        rev_data_list.clear();
        pack_head = 0;
        len_list = 0;
        on_frame(frame, mode);
        return;
    }

    if ((length_read || len_list != 0) && len_list < held) {
        // This attempt declared fewer bytes than it already holds (a motion length byte below
        // 4, or a tab change in mid-frame), so it can never complete. Drop it and
        // read the held bytes again from the second one on: a real frame that began inside
        // them is still found, and the buffer stays within the longest declarable frame.
        Bytes held_bytes = std::move(rev_data_list);
        rev_data_list.clear();
        pack_head = 0;
        len_list = 0;
        for (std::size_t i = 1; i < held_bytes.size(); ++i)
            push(held_bytes[i], mode, on_frame);
    }
}
