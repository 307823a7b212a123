/*
 * Each byte joins a candidate frame that begins at an enabled head byte and is checked after every
 * addition. A candidate that breaks a rule gives up its first byte as dropped, and the rest is fed
 * in again. One that reaches its declared length is handed out, leaving the reader empty for the
 * next.
 */
#include "sim/hostframereader.h"

namespace sim {

namespace {

constexpr std::uint8_t motion_head = 0x3C;
constexpr std::uint8_t motion_head2 = 0x3A;
constexpr std::uint8_t hand_head = 0x55;
constexpr std::uint8_t hand_head2 = 0xAA;

// Both host frames of the motion kind have at least a head, the length, a command and the tail.
constexpr std::size_t motion_min_length = 6;

} // namespace

HostFrameReader::HostFrameReader(bool motion, bool hand) : motion_(motion), hand_(hand) {}

bool HostFrameReader::is_head(std::uint8_t byte) const {
    return (motion_ && byte == motion_head) || (hand_ && byte == hand_head);
}

bool HostFrameReader::plausible() const {
    const bool motion = frame_[0] == motion_head;
    if (frame_.size() > 1 && frame_[1] != (motion ? motion_head2 : hand_head2))
        return false;
    // Here the length byte counts the whole frame, so 6 to 64 pass.
    if (motion && frame_.size() > 2)
        return frame_[2] >= motion_min_length && frame_[2] <= max_length;
    // Here the length byte leaves out six others: 58 makes a frame of 64 and passes, 59 does not.
    if (!motion && frame_.size() > 4)
        return frame_[4] + 6u <= max_length;
    return true;
}

// Returns 0 while the length byte is still to come, which never equals the size of a started
// frame.
std::size_t HostFrameReader::declared_length() const {
    if (frame_[0] == motion_head)
        return frame_.size() > 2 ? frame_[2] : 0;
    return frame_.size() > 4 ? frame_[4] + 6u : 0;
}

std::optional<Bytes> HostFrameReader::feed(std::uint8_t byte) {
    if (frame_.empty()) {
        if (is_head(byte))
            frame_.push_back(byte);
        else
            dropped_.push_back(byte);
        return std::nullopt;
    }
    frame_.push_back(byte);
    if (!plausible()) {
        // The head byte was noise; whatever followed it may still hold the start of a frame.
        const Bytes rest(frame_.begin() + 1, frame_.end());
        dropped_.push_back(frame_[0]);
        frame_.clear();
        std::optional<Bytes> complete;
        // For 3C 3C, the first is dropped and the second starts a new candidate. The recursion
        // ends because the rest is always shorter.
        for (std::uint8_t again : rest)
            if (auto frame = feed(again))
                complete = std::move(frame);
        return complete;
    }
    if (frame_.size() == declared_length()) {
        Bytes complete;
        complete.swap(frame_);
        return complete;
    }
    return std::nullopt;
}

Bytes HostFrameReader::take_dropped() {
    Bytes dropped;
    dropped.swap(dropped_);
    return dropped;
}

} // namespace sim
