/*
 * Answers host frames as a motion module and a hand-sweep module would, from parameters held in
 * memory. The first byte of a frame picks the kind, then the command byte and the exact length
 * pick the action. A write changes the held parameters before its reply is built, so the reply
 * carries the new values. Multi-byte fields travel high byte first in both directions. An ignored
 * frame yields a note without reply frames; an empty one yields neither.
 */
#include "sim/module.h"

#include <numeric>

namespace sim {

namespace {

constexpr std::uint8_t motion_read = 0xFA;
constexpr std::uint8_t motion_write = 0xFD;
constexpr std::size_t motion_read_length = 6;
constexpr std::size_t motion_write_length = 17;
constexpr std::size_t motion_report_length = 23;

constexpr std::uint8_t hand_request = 0xA9;
constexpr std::uint8_t hand_parameters = 0x15;
constexpr std::uint8_t hand_firmware = 0x12;
constexpr std::size_t hand_request_length = 9;
constexpr std::size_t hand_parameters_length = 18;

constexpr std::uint8_t sub_read_parameters = 0x01;
constexpr std::uint8_t sub_read_firmware = 0x02;
constexpr std::uint8_t sub_save = 0x03;

// The sum is kept modulo 256 by the cast: the save acknowledgement 55 AA 01 06 02 A9 03 adds up to
// 0x1B4, so its checksum is B4. `count` must not exceed the size of `bytes`.
std::uint8_t sum_of(const Bytes &bytes, std::size_t count) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.begin() + count, 0u));
}

// Writes the low `width` bytes of `value`: 1000 with width 3 goes out at shifts 16, 8 and 0 as 00
// 03 E8. Higher bits are dropped silently, so callers keep values within the field.
void append(Bytes &bytes, std::uint32_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The inverse of append(): 00 03 E8 builds up as 0, 3, 0x3E8, which is 1000. Nothing here checks
// bounds, so callers test the frame length first.
std::uint32_t read(const Bytes &bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

} // namespace

// `config_` keeps the starting values; host writes change `motion_` and `hand_` alone.
Module::Module(const ModuleConfig &config)
    : config_(config), motion_(config.motion_params), hand_(config.hand_params) {}

Answer Module::answer(const Bytes &frame) {
    if (frame.empty())
        return {};
    if (frame[0] == 0x3C && config_.motion)
        return answer_motion(frame);
    if (frame[0] == 0x55 && config_.hand)
        return answer_hand(frame);
    return {{}, "ignored: kind not simulated"};
}

// The size test comes first so that size() - 2 cannot wrap round and byte 3 is there to read.
Answer Module::answer_motion(const Bytes &frame) {
    // Both host frames end with 3A 3E; a frame without that tail is one the firmware drops.
    if (frame.size() < motion_read_length || frame[frame.size() - 2] != 0x3A || frame.back() != 0x3E)
        return {{}, "ignored: motion frame without 3A 3E tail"};
    if (frame[3] == motion_read && frame.size() == motion_read_length)
        return {{motion_report()}, "motion: read parameters"};
    if (frame[3] == motion_write && frame.size() == motion_write_length) {
        // The confirmation is the same as for a real store, and the report, if configured, still
        // shows the old values.
        if (config_.ignore_writes) {
            Answer answer{{Bytes{0x3C, 0x3A, 0x06, motion_write, 0x3A, 0x3E}}, "motion: write confirmed, not stored"};
            if (config_.report_after_confirm)
                answer.frames.push_back(motion_report());
            return answer;
        }
        // The fields follow four header bytes: threshold in 4-6, light in 7, delay in 8-9, id in
        // 10-13. Byte 14 is not looked at, and 15-16 are the tail.
        motion_.threshold = read(frame, 4, 3);
        motion_.light = frame[7];
        motion_.delay = static_cast<std::uint16_t>(read(frame, 8, 2));
        motion_.id = read(frame, 10, 4);
        Answer answer{{Bytes{0x3C, 0x3A, 0x06, motion_write, 0x3A, 0x3E}},
                      "motion: stored threshold " + std::to_string(motion_.threshold) + " light " +
                          std::to_string(motion_.light) + " delay " + std::to_string(motion_.delay) + " id " +
                          std::to_string(motion_.id)};
        if (config_.report_after_confirm)
            answer.frames.push_back(motion_report());
        return answer;
    }
    return {{}, "ignored: unknown motion command"};
}

Answer Module::answer_hand(const Bytes &frame) {
    if (frame.size() < 6)
        return {{}, "ignored: hand-sweep frame too short"};
    if (frame[5] == hand_request && frame.size() == hand_request_length) {
        // The fixed requests end in stored bytes that are not a checksum, so that byte is not
        // examined here; the module tells them apart by the sub-code alone.
        switch (frame[7]) {
        case sub_read_parameters: {
            Answer answer{{}, "hand-sweep: read parameters"};
            // Neither flag sends the data alone, hand_acks sends the acknowledgement and then the
            // data, and hand_acks_only sends just the acknowledgement, even when both are set.
            if (config_.hand_acks || config_.hand_acks_only)
                answer.frames.push_back(hand_ack(sub_read_parameters));
            if (!config_.hand_acks_only)
                answer.frames.push_back(hand_parameter_reply());
            return answer;
        }
        case sub_read_firmware: {
            Answer answer{{}, "hand-sweep: read firmware"};
            if (config_.hand_acks || config_.hand_acks_only)
                answer.frames.push_back(hand_ack(sub_read_firmware));
            if (!config_.hand_acks_only)
                answer.frames.push_back(hand_firmware_reply());
            return answer;
        }
        case sub_save:
            if (config_.ignore_saves)
                return {{}, "hand-sweep: save not acknowledged"};
            return {{hand_ack(sub_save)}, "hand-sweep: parameters saved"};
        default:
            return {{}, "ignored: unknown hand-sweep sub-code"};
        }
    }
    if (frame[5] == hand_parameters && frame.size() == hand_parameters_length) {
        // The sum covers the first 17 bytes and is compared with the 18th. On a mismatch `hand_`
        // stays as it was and the host gets no reply.
        if (sum_of(frame, frame.size() - 1) != frame.back())
            return {{}, "ignored: hand-sweep parameter frame with a bad checksum"};
        if (config_.ignore_writes)
            return {{hand_parameter_reply()}, "hand-sweep: write answered, not stored"};
        // These offsets mirror the order in which hand_parameter_reply() appends the fields, so
        // the two must change together.
        hand_.mode = frame[7];
        hand_.mask_time = static_cast<std::uint16_t>(read(frame, 8, 2));
        hand_.threshold = static_cast<std::uint16_t>(read(frame, 10, 2));
        hand_.freq_high = frame[12];
        hand_.freq_low = frame[13];
        hand_.dc = static_cast<std::uint16_t>(read(frame, 14, 2));
        hand_.distance = frame[16];
        return {{hand_parameter_reply()},
                "hand-sweep: stored mode " + std::to_string(hand_.mode) + " mask time " +
                    std::to_string(hand_.mask_time) + " threshold " + std::to_string(hand_.threshold) + " high " +
                    std::to_string(hand_.freq_high) + " low " + std::to_string(hand_.freq_low) + " dc " +
                    std::to_string(hand_.dc) + " distance " + std::to_string(hand_.distance)};
    }
    return {{}, "ignored: unknown hand-sweep command"};
}

// Goes by length, kind and command byte alone. Tail, checksum and configuration are not consulted,
// so true does not promise that answer() will store anything.
bool Module::is_write(const Bytes &frame) {
    if (frame.size() == motion_write_length && frame[0] == 0x3C)
        return frame[3] == motion_write;
    return frame.size() == hand_parameters_length && frame[0] == 0x55 && frame[5] == hand_parameters;
}

std::vector<Bytes> Module::unasked_reports() const {
    std::vector<Bytes> reports;
    if (config_.motion)
        reports.push_back(motion_report());
    if (config_.hand)
        reports.push_back(hand_parameter_reply());
    return reports;
}

Bytes Module::motion_report() const {
    // Byte 3 repeats the read command, byte 4 is a status byte left at 0, and the report ends
    // like the host's frames, in 3A 3E, after six zero bytes.
    Bytes report{0x3C, 0x3A, static_cast<std::uint8_t>(motion_report_length), motion_read, 0x00};
    append(report, motion_.threshold, 3);
    append(report, motion_.light, 1);
    append(report, motion_.delay, 2);
    append(report, motion_.id, 4);
    report.resize(motion_report_length - 2, 0x00);
    report.push_back(0x3A);
    report.push_back(0x3E);
    return report;
}

// Byte 4 counts what lies between it and the checksum: 0x0C is 12, for 15, 0A and ten field bytes.
// With the checksum the reply has 18 bytes, the same layout as the host's write frame.
Bytes Module::hand_parameter_reply() const {
    Bytes reply{0x55, 0xAA, 0x01, 0x06, 0x0C, hand_parameters, 0x0A};
    append(reply, hand_.mode, 1);
    append(reply, hand_.mask_time, 2);
    append(reply, hand_.threshold, 2);
    append(reply, hand_.freq_high, 1);
    append(reply, hand_.freq_low, 1);
    append(reply, hand_.dc, 2);
    append(reply, hand_.distance, 1);
    return hand_finish(std::move(reply));
}

Bytes Module::hand_firmware_reply() const {
    // Byte 6 counts the three version bytes, as 0A counts the ten field bytes of a parameter
    // reply; the host reads the version from the three bytes before the checksum.
    Bytes reply{0x55, 0xAA, 0x01, 0x06, 0x05, hand_firmware, 0x03};
    append(reply, config_.firmware, 3);
    return hand_finish(std::move(reply));
}

Bytes Module::hand_ack(std::uint8_t sub_code) const {
    // The host reads an acknowledgement's sub-code from byte 6, so it sits there alone rather
    // than after a count byte as in the requests.
    return hand_finish(Bytes{0x55, 0xAA, 0x01, 0x06, 0x02, hand_request, sub_code});
}

Bytes Module::hand_finish(Bytes body) const {
    std::uint8_t checksum = sum_of(body, body.size());
    // Adding 1 modulo 256 gives a wrong value for any sum: B4 becomes B5, FF becomes 00.
    if (config_.break_checksum)
        checksum = static_cast<std::uint8_t>(checksum + 1);
    body.push_back(checksum);
    return body;
}

} // namespace sim
