#include "ctl/module/client.h"

#include "ctl/module/wakeup.h"
#include "link/platform/platform.h"
#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "link/ser.h"

#include <algorithm>
#include <vector>

namespace {

// The window pauses this long before every request; the modules expect the gap.
constexpr std::chrono::milliseconds request_pause{50};

// Tests for a difference, not for a larger count, so an unsigned counter wrapping from 4294967295
// to 0 still counts as a reply.
bool motion_report_came(const ReplyCounts &before, const ReplyCounts &now) {
    return now.motion_report != before.motion_report;
}
bool motion_confirm_came(const ReplyCounts &before, const ReplyCounts &now) {
    return now.motion_confirm != before.motion_confirm;
}
bool hand_parameters_came(const ReplyCounts &before, const ReplyCounts &now) {
    return now.hand_parameters != before.hand_parameters;
}
// The module takes a parameter frame with an acknowledgement or with its parameter reply.
bool hand_write_taken(const ReplyCounts &before, const ReplyCounts &now) {
    // A bare acknowledgement is enough for a write, whereas hand_parameters_came ignores it
    // because a read needs the values.
    return now.hand_ack != before.hand_ack || now.hand_parameters != before.hand_parameters;
}
bool hand_save_came(const ReplyCounts &before, const ReplyCounts &now) {
    return now.hand_save != before.hand_save;
}
bool hand_firmware_came(const ReplyCounts &before, const ReplyCounts &now) {
    return now.hand_firmware != before.hand_firmware;
}

// The values as the frame builders take them: one per field, in the order of the kind's table.
std::vector<long long> numbers_of(const ModuleValues &values) {
    std::vector<long long> numbers;
    for (const auto &value : values.values)
        numbers.push_back(*value);
    return numbers;
}

// Waits until the flag's new result is taken: the acquire that makes the values it announces
// visible here. The count has moved already, so the result is on its way; the deadline only
// guards against a reply whose flag a newer one has taken over.
void take_result(ResultFlag &flag) {
    // Sleeps are capped at 1 ms so the flag is looked at again even without a wakeup. After 100 ms
    // it returns without a word, and the caller goes on with the values as they stand.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!flag.take_new() && std::chrono::steady_clock::now() < give_up)
        wakeup::wait_until(std::min(give_up, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
}

} // namespace

// The counters are loaded one after another, not as one atomic set. That is enough, since a change
// missed in one snapshot shows in the next.
ReplyCounts ReplyCounts::now() {
    ReplyCounts counts;
    counts.motion_report = move.receive_flag.count();
    counts.motion_confirm = move.confirm_flag.count();
    counts.motion_garbled = move.garbled_count.load();
    counts.hand_parameters = hand.general_flag.count();
    counts.hand_firmware = hand.firmware_flag.count();
    counts.hand_save = hand.save_flag.count();
    counts.hand_ack = hand.ack_count.load();
    counts.hand_garbled = hand.garbled_count.load();
    return counts;
}

ModuleClient::ModuleClient(ModuleLink &link, ModuleKind kind, std::chrono::milliseconds timeout)
    : link_(link), kind_(kind), timeout_(timeout) {}

Reply ModuleClient::request(const Frame &frame, Answers answers, std::optional<Clock::time_point> deadline,
                            const std::function<bool()> &cancelled) {
    // Reset before any early return, so the flag never speaks of an earlier request.
    only_acknowledged_ = false;
    if (link_.lost())
        return Reply::PortLost;
    precise_pause(request_pause);
    // Taken after the pause, so a late reply to an earlier request is already counted, and before
    // the send, so a quick answer is not.
    const ReplyCounts before = ReplyCounts::now();
    try {
        ser.send(link_.handle(), frame);
    } catch (const PortError &) {
        return Reply::PortLost;
    }
    // A given deadline also covers the pause and the send: one 200 ms away on entry leaves at most
    // about 150 ms for the reply.
    const Clock::time_point until = deadline ? *deadline : Clock::now() + timeout_;
    for (;;) {
        const ReplyCounts now = ReplyCounts::now();
        // Tested first, so an answer already counted wins over a lost port, a cancel or a passed
        // deadline.
        if (answers(before, now))
            return Reply::Answered;
        if (link_.lost())
            return Reply::PortLost;
        if (cancelled && cancelled())
            return Reply::Cancelled;
        if (Clock::now() >= until) {
            only_acknowledged_ = now.hand_ack != before.hand_ack;
            // Judged only at the deadline, because a good reply may still follow a garbled one.
            const bool garbled = kind_ == ModuleKind::Motion ? now.motion_garbled != before.motion_garbled
                                                             : now.hand_garbled != before.hand_garbled;
            return garbled ? Reply::Garbled : Reply::NoAnswer;
        }
        // Woken by each frame the receiver hands on, by the receiver's end and by a stop signal
        // (what `cancelled` looks at), else at the deadline.
        wakeup::wait_until(until);
    }
}

Reply ModuleClient::read(ModuleValues &values) {
    return read_until(values, std::nullopt, {});
}

Reply ModuleClient::probe(ModuleValues &values, Clock::time_point deadline, const std::function<bool()> &cancelled) {
    return read_until(values, deadline, cancelled);
}

Reply ModuleClient::read_until(ModuleValues &values, std::optional<Clock::time_point> deadline,
                               const std::function<bool()> &cancelled) {
    ResultFlag &flag = kind_ == ModuleKind::Motion ? move.receive_flag : hand.general_flag;
    // Cleared before sending, or take_result() could return at once on an older result.
    flag.clear();
    const Reply reply = kind_ == ModuleKind::Motion
                            ? request(MoveModel::read_all, motion_report_came, deadline, cancelled)
                            : request(HandModel::read_general, hand_parameters_came, deadline, cancelled);
    // On any other outcome the caller's `values` stay untouched.
    if (reply == Reply::Answered) {
        take_result(flag);
        values = values_decoded();
    }
    return reply;
}

Reply ModuleClient::write(const ModuleValues &values) {
    if (kind_ == ModuleKind::Motion)
        return request(move.parameter_frame(numbers_of(values)), motion_confirm_came);
    return request(hand.write_fields(numbers_of(values)), hand_write_taken);
}

Reply ModuleClient::save() {
    return request(HandModel::save_data, hand_save_came);
}

Reply ModuleClient::firmware(QString &text) {
    hand.firmware_flag.clear();
    const Reply reply = request(HandModel::read_firmware, hand_firmware_came);
    if (reply == Reply::Answered) {
        take_result(hand.firmware_flag);
        text = hand.firmware.get();
    }
    return reply;
}

ModuleValues ModuleClient::values_decoded() const {
    // The models hold their decoded values in the order of the kind's table, as ModuleValues does.
    ModuleValues values(kind_);
    for (std::size_t i = 0; i < values.values.size(); ++i)
        values.values[i] = kind_ == ModuleKind::Motion ? move.values[i].load()
                                                       : static_cast<std::uint32_t>(hand.values[i].load());
    return values;
}
