/*
 * Renders frames as list text for the log and moves big-endian numbers in and out of frame bytes,
 * keeping no state.
 */
#include "link/protocol/frame.h"

#include "link/console.h"

QString sent_frame_text(const Frame &frame) {
    QStringList items;
    items.reserve(static_cast<int>(frame.size()));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        QString hex = QStringLiteral("%1").arg(frame.bytes[i], 2, 16, QLatin1Char('0'));
        // arg() yields small hex letters, so just the stored bytes need converting.
        items << (frame.is_computed(i) ? hex : hex.toUpper());
    }
    return list_text(items);
}

QString received_frame_text(const Bytes &frame) {
    QStringList items;
    items.reserve(static_cast<int>(frame.size()));
    for (std::uint8_t byte : frame)
        items << QStringLiteral("0x") + QString::number(byte, 16);
    return list_text(items);
}

void put_field(Bytes &bytes, std::size_t offset, int width, unsigned long long value) {
    // Fills from the last byte back; higher bits fall away: 500 at width 1 leaves F4.
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
}

// The bytes must exist: HandModel::process compares the length with fields_end before decoding.
std::uint32_t field_at(const Bytes &bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}
