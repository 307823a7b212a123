#pragma once
// Host side of the hand-sweep module's protocol: the three fixed requests, the parameter frame
// with its checksum, and the decoding of the module's replies.

#include "link/protocol/frame.h"
#include "link/protocol/result_flag.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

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

// The seven parameters in frame order.
struct HandParams {
    int mode = 0;
    int mask_time = 0;
    int th_hand = 0;
    int frq_h = 0;
    int frq_l = 0;
    int direct = 0;
    int distance = 0;
};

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
    std::atomic<int> distance{0};
    std::atomic<int> mode{0};
    std::atomic<int> mask_time{0};
    std::atomic<int> th_hand{0};
    std::atomic<int> frq_h{0};
    std::atomic<int> frq_l{0};
    std::atomic<int> direct{0};
    ResultFlag general_flag;
    ResultFlag save_flag; // an acknowledged save; never shown, so Nothing or Decoded
    // Receiver thread: acknowledgements of any kind, and frames that failed their checksum or
    // carried nothing recognised.
    std::atomic<unsigned> ack_count{0};
    std::atomic<unsigned> garbled_count{0};

    // UI thread only: the parameter frame built last.
    Frame send_threshold;

    // Limits from above only: 255 at width 1, 65535 at width 2; everything else unchanged.
    static long long limit_data(long long value, int width);

    // Builds the 18-byte parameter frame from values within their fields' ranges.
    Frame write_general(int mode, int mask_time, int th_hand, int frq_h, int frq_l, int direct, int distance);
    void one_byte_to_str(int value);
    void two_bytes_to_str(int value);
    static Frame check_data(const Frame &frame);

    // Judges and decodes one complete frame from the module (receiver thread). Never reads past
    // the end of the frame.
    void process(const Bytes &frame);

    static QString get_firmware(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
    static HandParams get_general(const Bytes &frame); // needs at least 17 bytes
    static int get_hexdata_2(std::uint8_t high, std::uint8_t low);
};

// The one process-wide instance. Never destroyed, so a receiver thread still ending at exit
// never meets a torn-down object.
extern HandModel &hand;
