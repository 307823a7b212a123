#pragma once
// The simulated modules' own working: the parameters they hold and the frames they answer with.
// No I/O and no clock; main.cpp decides when the answers go out.

#include "link/protocol/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct MotionParams {
    std::uint32_t threshold = 1000; // 24 bits on the wire
    std::uint8_t light = 30;
    std::uint16_t delay = 100;
    std::uint32_t id = 12345678;
};

struct HandParams {
    std::uint8_t mode = 1;
    std::uint16_t mask_time = 500;
    std::uint16_t threshold = 300;
    std::uint8_t freq_high = 20;
    std::uint8_t freq_low = 5;
    std::uint16_t dc = 2048;
    std::uint8_t distance = 50;
};

struct ModuleConfig {
    bool motion = true;
    bool hand = true;
    // Motion: follow the setting confirmation with the parameter report, which is what lets the
    // tool see a write as done.
    bool report_after_confirm = false;
    // Hand-sweep: answer a read request with an acknowledgement before the data.
    bool hand_acks = false;
    // Hand-sweep: answer a read request with the acknowledgement alone, never the data.
    bool hand_acks_only = false;
    // Hand-sweep: every reply goes out with a wrong last byte.
    bool break_checksum = false;
    // Both kinds: a write is answered as usual but nothing is stored, as by a module whose
    // memory does not take it.
    bool ignore_writes = false;
    // Hand-sweep: a save request is taken in silence, never acknowledged.
    bool ignore_saves = false;
    MotionParams motion_params;
    HandParams hand_params;
    std::uint32_t firmware = 10203; // decimal digits 01 02 03 read as V1.2.3; 24 bits on the wire
};

// What the module makes of one host frame: the frames it sends back, in order, and a line for
// the person watching the simulator.
struct Answer {
    std::vector<Bytes> frames;
    std::string note;
};

class Module {
public:
    explicit Module(const ModuleConfig &config);

    // `frame` is a complete frame as HostFrameReader cut it.
    Answer answer(const Bytes &frame);

    // Whether a complete frame asks the module to take new parameters (either kind).
    static bool is_write(const Bytes &frame);

    // What the module sends on its own, for each enabled kind: the motion parameter report and
    // the hand-sweep parameter reply.
    std::vector<Bytes> unasked_reports() const;

    const MotionParams &motion_params() const { return motion_; }
    const HandParams &hand_params() const { return hand_; }

    Bytes motion_report() const;
    Bytes hand_parameter_reply() const;
    Bytes hand_firmware_reply() const;
    Bytes hand_ack(std::uint8_t sub_code) const;

private:
    Answer answer_motion(const Bytes &frame);
    Answer answer_hand(const Bytes &frame);
    Bytes hand_finish(Bytes body) const;

    ModuleConfig config_;
    MotionParams motion_;
    HandParams hand_;
};

} // namespace sim
