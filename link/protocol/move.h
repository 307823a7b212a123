#pragma once
// Host side of the motion module's protocol: the read request, the parameter frame, and the
// decoding of the module's frames, told apart by their length.

#include "link/profile.h"
#include "link/protocol/frame.h"
#include "link/protocol/result_flag.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class MoveModel {
public:
    static const Frame read_all;

    // Written by the receiver thread in process(): the four values first, then receive_flag is
    // published. The UI thread takes a new result from the flag before reading the values.
    // The values stand in the order of motion_table; the names are the window's for them.
    std::array<std::atomic<std::uint32_t>, motion_field_count> values{};
    std::atomic<std::uint32_t> &th_move = values[field_index(motion_table, "threshold")];
    std::atomic<std::uint32_t> &light = values[field_index(motion_table, "light")];
    std::atomic<std::uint32_t> &delay = values[field_index(motion_table, "delay")];
    std::atomic<std::uint32_t> &id_num = values[field_index(motion_table, "id")];
    ResultFlag receive_flag;
    // Receiver thread: setting confirmations (a write taken by the module), and frames of no
    // known length.
    ResultFlag confirm_flag;
    std::atomic<unsigned> garbled_count{0};

    // The 17-byte parameter frame; arguments in the tab's order (that of motion_table), not the
    // frame's.
    Frame send_data(long long threshold, long long delay_value, long long light_value, long long id) const;
    // The same from one value per field of motion_table, in its order.
    Frame parameter_frame(const std::vector<long long> &values) const;

    // A field's bytes for `value`, after the field's overflow rule.
    static Bytes encode(const Field &field, long long value);
    static Bytes th_data(long long threshold);   // clamped to 0..16777215, 3 bytes
    static Bytes light_data(long long light);    // 0..254 as given, anything else 255
    static Bytes delay_data(long long delay);    // low 16 bits, 2 bytes
    static Bytes id_data(long long id);          // low 32 bits, 4 bytes
    static void send_data_mix(const Bytes &field, Frame &frame);

    // Decodes one complete frame (receiver thread); `length` equals frame.size().
    void process(const Bytes &frame, std::size_t length);
};

// The one process-wide instance; never destroyed (see hand).
extern MoveModel &move;
