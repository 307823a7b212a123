#include "sim/jig.h"

namespace sim {

Jig::Jig(const ModuleConfig &first, Cycle cycle, int pull_on_write, Clock::time_point start)
    : first_(first), cycle_(cycle), pull_on_write_(pull_on_write) {
    schedule_from(start);
}

std::string Jig::toggle(Clock::time_point now) {
    present_ = !present_;
    schedule_from(now);
    if (!present_)
        return "module " + std::to_string(placements_) + " taken off the jig";
    ++placements_;
    std::string line = "module " + std::to_string(placements_) + " put on the jig";
    if (first_.motion)
        line += " (motion ID " + std::to_string(module_config().motion_params.id) + ")";
    return line;
}

std::optional<std::string> Jig::advance(Clock::time_point now) {
    if (!next_change_ || *next_change_ > now)
        return std::nullopt;
    // Counted from when the change was due, so a late wake-up does not stretch the cycle.
    return toggle(*next_change_);
}

void Jig::schedule_from(Clock::time_point now) {
    if (cycle_.on.count() <= 0)
        next_change_.reset();
    else
        next_change_ = now + (present_ ? cycle_.on : cycle_.off);
}

ModuleConfig Jig::module_config() const {
    ModuleConfig config = first_;
    // Wraps like the 32-bit field it is.
    config.motion_params.id = first_.motion_params.id + static_cast<std::uint32_t>(placements_ - 1);
    return config;
}

} // namespace sim
