#include "link/protocol/hand.h"

#include "link/console.h"

QString SharedText::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void SharedText::set(const QString &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
}

// The module ignores the last byte of a fixed request, so each goes out as stored (EB, EC, ED)
// and never passes through check_data.
const Frame HandModel::read_general{{0x55, 0xAA, 0x01, 0x06, 0x03, 0xA9, 0x01, 0x01, 0xEB}, 0, 0};
const Frame HandModel::read_firmware{{0x55, 0xAA, 0x01, 0x06, 0x03, 0xA9, 0x01, 0x02, 0xEC}, 0, 0};
const Frame HandModel::save_data{{0x55, 0xAA, 0x01, 0x06, 0x03, 0xA9, 0x01, 0x03, 0xED}, 0, 0};

HandModel &hand = *new HandModel;

namespace {

constexpr std::uint8_t command_firmware = 0x12;
constexpr std::uint8_t command_general = 0x15;
constexpr std::uint8_t command_ack = 0xA9;

constexpr std::uint8_t ack_general = 0x01;
constexpr std::uint8_t ack_firmware = 0x02;
constexpr std::uint8_t ack_save = 0x03;

// Bytes a reply must hold for its handling: the command byte is byte 5, an acknowledgement's
// sub-code byte 6; a parameter reply its fields (up to byte 16).
constexpr std::size_t command_size = 6;
constexpr std::size_t ack_size = 7;

// The parameter frame's head: 55 AA, the two constants, the length (the whole frame less 6),
// the command byte and the count of field bytes; the fields follow, then the checksum.
constexpr std::size_t head_size = 7;
static_assert(fields_tile(hand_table, head_size), "the hand-sweep fields leave a gap or overlap in the frame");

Bytes general_head() {
    const std::size_t field_bytes = fields_end(ModuleKind::Hand) - head_size;
    const std::size_t length = fields_end(ModuleKind::Hand) + 1;
    return {0x55, 0xAA, 0x01, 0x06, static_cast<std::uint8_t>(length - 6), command_general,
            static_cast<std::uint8_t>(field_bytes)};
}

std::uint8_t byte_sum(const Bytes &bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

void log_separator() {
    console_line(QStringLiteral("--------------------------"));
}

} // namespace

long long HandModel::limit_data(long long value, int width) {
    if (width >= 1 && width <= 4) {
        const long long largest = static_cast<long long>((1ULL << (8 * width)) - 1);
        if (value > largest)
            return largest;
    }
    return value;
}

Frame HandModel::write_general(int mode, int mask_time, int th_hand, int frq_h, int frq_l, int direct, int distance) {
    return write_fields({mode, mask_time, th_hand, frq_h, frq_l, direct, distance});
}

// Each row names its offset; the fields tile the frame in the order of their offsets, so
// appending them in that order puts each where it belongs.
Frame HandModel::write_fields(const std::vector<long long> &values) {
    const Bytes head = general_head();
    send_threshold = Frame{head, head.size(), head.size()};
    for (const std::size_t i : frame_order(ModuleKind::Hand))
        append_field(values[i], hand_table[i].width);
    send_threshold = check_data(send_threshold);
    return send_threshold;
}

// A value outside its field (a negative entry gets past limit_data) goes out as its low bits,
// so the frame keeps its 18 bytes and a valid checksum.
void HandModel::append_field(long long value, int width) {
    const std::size_t at = send_threshold.size();
    send_threshold.bytes.resize(at + static_cast<std::size_t>(width));
    put_field(send_threshold.bytes, at, width, static_cast<unsigned long long>(value));
    send_threshold.computed_end = send_threshold.size();
}

void HandModel::one_byte_to_str(int value) {
    append_field(value, 1);
}

void HandModel::two_bytes_to_str(int value) {
    append_field(value, 2);
}

Frame HandModel::check_data(const Frame &frame) {
    Frame checked = frame;
    // The checksum is computed; it joins the computed field bytes before it, or stands alone.
    if (checked.computed_begin == checked.computed_end)
        checked.computed_begin = checked.size();
    checked.bytes.push_back(byte_sum(frame.bytes, frame.size()));
    checked.computed_end = checked.size();
    return checked;
}

void HandModel::process(const Bytes &frame) {
    const std::size_t n = frame.size();
    // A frame of fewer than two bytes has no room for a checksum after its content, so it
    // cannot pass the check.
    if (n < 2 || byte_sum(frame, n - 1) != frame[n - 1]) {
        garbled_count.fetch_add(1);
        console_line(QStringLiteral("校验失败"));
        return;
    }

    // A frame that passes the checksum but is too short for what its command byte asks carries
    // no reply we recognise: only the separator follows it.
    bool recognised = false;
    if (n >= command_size) {
        switch (frame[5]) {
        case command_firmware: {
            // The version is the three bytes before the checksum, wherever the frame ends. Any
            // frame long enough to have a command byte has them (n - 4 >= 2), so no further length
            // is asked; a reply under 10 bytes, which the module never sends, takes them from its head.
            const QString text = get_firmware(frame[n - 4], frame[n - 3], frame[n - 2]);
            firmware.set(text);
            firmware_flag.publish();
            recognised = true;
            console_line(QStringLiteral("固件版本 ") + text);
            break;
        }
        case command_general:
            if (n >= fields_end(ModuleKind::Hand)) {
                const HandParams p = get_general(frame);
                // "模式:1  时间：500, 阈值：300, 高频：20, 低频：5, 直流：2048 距离：50 "
                QString line;
                for (std::size_t i = 0; i < hand_field_count; ++i) {
                    values[i].store(p[i], std::memory_order_relaxed);
                    line += QString::fromUtf8(hand_table[i].report_log).arg(p[i]);
                }
                general_flag.publish();
                recognised = true;
                console_line(line);
            }
            break;
        case command_ack:
            if (n >= ack_size) {
                recognised = frame[6] == ack_general || frame[6] == ack_firmware || frame[6] == ack_save;
                if (recognised)
                    ack_count.fetch_add(1);
                switch (frame[6]) {
                case ack_general:
                    console_line(QStringLiteral("查询参数----成功"));
                    break;
                case ack_firmware:
                    console_line(QStringLiteral("查询固件版本----成功"));
                    break;
                case ack_save:
                    save_flag.publish();
                    console_line(QStringLiteral("保存所有参数----成功"));
                    break;
                default:
                    break;
                }
            }
            break;
        default:
            break;
        }
    }
    if (!recognised)
        garbled_count.fetch_add(1);
    log_separator();
}

QString HandModel::get_firmware(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    unsigned long v = (static_cast<unsigned long>(b1) << 16) | (static_cast<unsigned long>(b2) << 8) | b3;
    // Six digits with zeros in front; a seventh or eighth digit is dropped from the end.
    while (v >= 1000000)
        v /= 10;
    return QStringLiteral("V%1.%2.%3").arg(v / 10000).arg(v / 100 % 100).arg(v % 100);
}

HandParams HandModel::get_general(const Bytes &frame) {
    HandParams p{};
    for (std::size_t i = 0; i < hand_field_count; ++i)
        p[i] = static_cast<int>(field_at(frame, hand_table[i].offset, hand_table[i].width));
    return p;
}

int HandModel::get_hexdata_2(std::uint8_t high, std::uint8_t low) {
    return high * 256 + low;
}
