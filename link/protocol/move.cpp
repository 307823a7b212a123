#include "link/protocol/move.h"

#include "link/console.h"

#include <QString>
#include <algorithm>

const Frame MoveModel::read_all{{0x3C, 0x3A, 0x06, 0xFA, 0x3A, 0x3E}, 0, 0};

MoveModel &move = *new MoveModel;

namespace {

// The module reports its parameters in 23 bytes and confirms a write in 6.
constexpr std::size_t report_length = 23;
constexpr std::size_t confirmation_length = 6;

// The parameter frame: head, the total length and the write command, the fields, then a zero
// byte and the tail.
constexpr std::size_t head_size = 4;
constexpr std::uint8_t command_write = 0xFD;
const Bytes parameter_tail{0x00, 0x3A, 0x3E};
static_assert(fields_tile(motion_table, head_size), "the motion fields leave a gap or overlap in the frame");

// The parameter report carries the fields one byte further on than the parameter frame.
constexpr std::size_t report_shift = 1;

Bytes big_endian(unsigned long long value, int width) {
    Bytes bytes(static_cast<std::size_t>(width));
    put_field(bytes, 0, width, value);
    return bytes;
}

const Field &motion_field(const char *key) {
    return motion_table[field_index(motion_table, key)];
}

} // namespace

Frame MoveModel::send_data(long long threshold, long long delay_value, long long light_value, long long id) const {
    return parameter_frame({threshold, delay_value, light_value, id});
}

Frame MoveModel::parameter_frame(const std::vector<long long> &values) const {
    const std::size_t length = fields_end(ModuleKind::Motion) + parameter_tail.size();
    Frame frame{{0x3C, 0x3A, static_cast<std::uint8_t>(length), command_write}, 0, 0};
    for (const std::size_t i : frame_order(ModuleKind::Motion))
        send_data_mix(encode(motion_table[i], values[i]), frame);
    frame.bytes.insert(frame.bytes.end(), parameter_tail.begin(), parameter_tail.end());
    return frame;
}

// The window refuses a delay or an ID outside its field before building a frame; anything that
// still arrives here goes out as its low bits, so the frame keeps its widths. Anything the
// one-byte light field cannot hold as given goes out as FF, a negative value included (not 00).
Bytes MoveModel::encode(const Field &field, long long value) {
    const long long max = field.max;
    switch (field.overflow) {
    case Overflow::Clamp:
        value = std::min(std::max(value, 0LL), max);
        break;
    case Overflow::ToMax:
        if (value < 0 || value > max)
            value = max;
        break;
    case Overflow::LowBits:
        break;
    }
    return big_endian(static_cast<unsigned long long>(value), field.width);
}

Bytes MoveModel::th_data(long long threshold) {
    return encode(motion_field("threshold"), threshold);
}

Bytes MoveModel::light_data(long long light) {
    return encode(motion_field("light"), light);
}

Bytes MoveModel::delay_data(long long delay) {
    return encode(motion_field("delay"), delay);
}

Bytes MoveModel::id_data(long long id) {
    return encode(motion_field("id"), id);
}

void MoveModel::send_data_mix(const Bytes &field, Frame &frame) {
    // Field bytes are computed from entries; they extend the computed run (or start it).
    if (frame.computed_begin == frame.computed_end)
        frame.computed_begin = frame.size();
    frame.bytes.insert(frame.bytes.end(), field.begin(), field.end());
    frame.computed_end = frame.size();
}

void MoveModel::process(const Bytes &frame, std::size_t length) {
    // The length tells the frames apart; the size check only guards the reads.
    if (length == report_length && frame.size() >= report_length) {
        // "雷达门限：65541 ,延时: 5 ,感光门限: 10 , ID: 65537"
        QString line;
        for (std::size_t i = 0; i < motion_field_count; ++i) {
            const Field &field = motion_table[i];
            const std::uint32_t value = field_at(frame, field.offset + report_shift, field.width);
            values[i].store(value, std::memory_order_relaxed);
            line += QString::fromUtf8(field.report_log).arg(value);
        }
        receive_flag.publish();
        console_line(line);
    } else if (length == confirmation_length) {
        confirm_flag.publish();
        console_line(QStringLiteral("设置成功"));
    } else {
        garbled_count.fetch_add(1);
        console_line(QStringLiteral("没有该条协议"));
    }
}
