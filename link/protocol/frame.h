#pragma once
// Frames as they cross the serial line, and the two ways the log prints them.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Which frames the receiver cuts from the byte stream; follows the tab that is shown.
enum class ReceiveMode : int {
    Motion = 1, // motion frames: head 3C, total length in byte 2 (tab 0, the initial mode)
    Hand = 2,   // hand-sweep frames: head 55, length less six in byte 4 (tab 1)
};

// A frame the host sends. The bytes in [computed_begin, computed_end) were computed from
// values the user entered (and the checksum); the log prints those with small hex letters,
// every stored byte with capitals. Fixed requests have an empty computed range.
struct Frame {
    Bytes bytes;
    std::size_t computed_begin = 0;
    std::size_t computed_end = 0;

    std::size_t size() const { return bytes.size(); }
    bool is_computed(std::size_t index) const { return index >= computed_begin && index < computed_end; }
};

// A field of `width` bytes at `offset`, most significant byte first: the low bits of `value`
// written into `bytes` (which must hold them), and read back.
void put_field(Bytes &bytes, std::size_t offset, int width, unsigned long long value);
std::uint32_t field_at(const Bytes &bytes, std::size_t offset, int width);

// "['3C', '3A', 'c8', ...]": two hex digits per byte, small letters for computed bytes.
QString sent_frame_text(const Frame &frame);

// "['0x3c', '0xa', ...]": 0x, small letters, no leading zeros.
QString received_frame_text(const Bytes &frame);
