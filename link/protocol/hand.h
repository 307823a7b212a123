#pragma once
// Host side of the hand-sweep module's protocol: the three fixed requests, the parameter frame
// with its checksum, and the decoding of the module's replies.

#include "link/profile.h"
#include "link/protocol/frame.h"
#include "link/protocol/result_flag.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// A text written by the receiver thread and read by the UI thread: replaced whole under a
// lock, so a reader sees the old or the new text, never a mix.
class SharedText {
public:
    QString get() const;
    void set(const QString &text);

private:
    mutable std::mutex mutex_;
    QString text_;
};

// The seven parameters in the order of hand_table, which is also their order in the frames.
using HandParams = std::array<int, hand_field_count>;

class HandModel {
public:
    // Fixed requests; they go out as stored, their last bytes are part of the constant.
    static const Frame read_general;
    static const Frame read_firmware;
    static const Frame save_data;

    // Written by the receiver thread in process(): values first, then the flag is published.
    // The UI thread takes a new result from its flag before reading the values it announces,
    // and clears the flags when a request starts and ends.
    SharedText firmware;
    ResultFlag firmware_flag;
    // The values stand in the order of hand_table; the names are the window's for them.
    std::array<std::atomic<int>, hand_field_count> values{};
    std::atomic<int> &mode = values[field_index(hand_table, "mode")];
    std::atomic<int> &mask_time = values[field_index(hand_table, "mask_time")];
    std::atomic<int> &th_hand = values[field_index(hand_table, "threshold")];
    std::atomic<int> &frq_h = values[field_index(hand_table, "freq_high")];
    std::atomic<int> &frq_l = values[field_index(hand_table, "freq_low")];
    std::atomic<int> &direct = values[field_index(hand_table, "dc")];
    std::atomic<int> &distance = values[field_index(hand_table, "distance")];
    ResultFlag general_flag;
    ResultFlag save_flag; // an acknowledged save; never shown, so Nothing or Decoded
    // Receiver thread: acknowledgements of any kind, and frames that failed their checksum or
    // carried nothing recognised.
    std::atomic<unsigned> ack_count{0};
    std::atomic<unsigned> garbled_count{0};

    // UI thread only: the parameter frame built last.
    Frame send_threshold;

    // Limits from above only: to the largest value of `width` bytes (255 at width 1, 65535 at
    // width 2); everything else unchanged.
    static long long limit_data(long long value, int width);

    // Builds the 18-byte parameter frame from values within their fields' ranges.
    Frame write_general(int mode, int mask_time, int th_hand, int frq_h, int frq_l, int direct, int distance);
    // The same from one value per field of hand_table, in its order.
    Frame write_fields(const std::vector<long long> &values);
    void one_byte_to_str(int value);
    void two_bytes_to_str(int value);
    // Appends the low `width` bytes of `value` to send_threshold, most significant first.
    void append_field(long long value, int width);
    static Frame check_data(const Frame &frame);

    // Judges and decodes one complete frame from the module (receiver thread). Never reads past
    // the end of the frame.
    void process(const Bytes &frame);

    static QString get_firmware(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
    static HandParams get_general(const Bytes &frame); // needs the bytes up to the last field's
    static int get_hexdata_2(std::uint8_t high, std::uint8_t low);
};

// The one process-wide instance. Never destroyed, so a receiver thread still ending at exit
// never meets a torn-down object.
extern HandModel &hand;
