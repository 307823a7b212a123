#include "link/protocol/move.h"

#include "link/console.h"

#include <QString>

const Frame MoveModel::read_all{{0x3C, 0x3A, 0x06, 0xFA, 0x3A, 0x3E}, 0, 0};

MoveModel &move = *new MoveModel;

namespace {

// The module reports its parameters in 23 bytes and confirms a write in 6.
constexpr std::size_t report_length = 23;
constexpr std::size_t confirmation_length = 6;

// Head, length 17 and the write command; the frame ends with a zero byte and the tail.
const Bytes parameter_head{0x3C, 0x3A, 0x11, 0xFD};
const Bytes parameter_tail{0x00, 0x3A, 0x3E};

Bytes big_endian(unsigned long long value, int width) {
    Bytes bytes;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    return bytes;
}

std::uint32_t read_big_endian(const Bytes &frame, std::size_t first, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | frame[first + static_cast<std::size_t>(i)];
    return value;
}

} // namespace

Frame MoveModel::send_data(long long threshold, long long delay_value, long long light_value, long long id) const {
    Frame frame{parameter_head, 0, 0};
    send_data_mix(th_data(threshold), frame);
    send_data_mix(light_data(light_value), frame);
    send_data_mix(delay_data(delay_value), frame);
    send_data_mix(id_data(id), frame);
    frame.bytes.insert(frame.bytes.end(), parameter_tail.begin(), parameter_tail.end());
    return frame;
}

Bytes MoveModel::th_data(long long threshold) {
    if (threshold > 16777215)
        threshold = 16777215;
    if (threshold < 0)
        threshold = 0;
    return big_endian(static_cast<unsigned long long>(threshold), 3);
}

// Anything the one-byte field cannot hold as given goes out as FF, a negative value included
// (not 00).
Bytes MoveModel::light_data(long long light) {
    if (light < 0 || light > 254)
        light = 255;
    return big_endian(static_cast<unsigned long long>(light), 1);
}

// The window refuses a delay or an ID outside its field before building a frame; anything that
// still arrives here goes out as its low bits, so the frame keeps its widths.
Bytes MoveModel::delay_data(long long delay) {
    return big_endian(static_cast<unsigned long long>(delay), 2);
}

Bytes MoveModel::id_data(long long id) {
    return big_endian(static_cast<unsigned long long>(id), 4);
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
        const std::uint32_t threshold = read_big_endian(frame, 5, 3);
        const std::uint32_t light_value = frame[8];
        const std::uint32_t delay_value = read_big_endian(frame, 9, 2);
        const std::uint32_t id = read_big_endian(frame, 11, 4);
        th_move.store(threshold, std::memory_order_relaxed);
        light.store(light_value, std::memory_order_relaxed);
        delay.store(delay_value, std::memory_order_relaxed);
        id_num.store(id, std::memory_order_relaxed);
        receive_flag.publish();
        console_line(QString::asprintf("雷达门限：%u ,延时: %u ,感光门限: %u , ID: %u", threshold, delay_value,
                                       light_value, id));
    } else if (length == confirmation_length) {
        confirm_flag.publish();
        console_line(QStringLiteral("设置成功"));
    } else {
        garbled_count.fetch_add(1);
        console_line(QStringLiteral("没有该条协议"));
    }
}
