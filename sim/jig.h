#pragma once
// The test jig the simulated module sits in. On a production line a technician puts a module on
// the jig, the host configures it, and the technician takes it off and puts the next one on. The
// simulator does this on a signal, on a schedule, or (to test a host) by pulling one module off
// while the host writes to it. Time is handed in, never read, so the schedule is tested without
// sleeping.

#include "sim/module.h"

#include <chrono>
#include <optional>
#include <string>

namespace sim {

class Jig {
public:
    using Clock = std::chrono::steady_clock;

    struct Cycle {
        std::chrono::milliseconds on{0}; // 0: no schedule, the module stays until told
        std::chrono::milliseconds off{0};
    };

    // `first` is the module put on at `start`. `pull_on_write` names the placement (1 the first
    // module, 2 the next one put on, ...) that is pulled off when a write reaches it; 0 none.
    Jig(const ModuleConfig &first, Cycle cycle, int pull_on_write, Clock::time_point start);

    bool present() const { return present_; }
    // How many modules have been put on so far, the first one included.
    int placements() const { return placements_; }

    // A module off the jig is put on, a module on it is taken off; the schedule, if any, goes on
    // from `now`. Returns the line that says what happened.
    std::string toggle(Clock::time_point now);

    // Applies the schedule up to `now`; returns the line of the change it made, if any.
    std::optional<std::string> advance(Clock::time_point now);
    // When the schedule next changes the jig; empty without a schedule.
    std::optional<Clock::time_point> next_change() const { return next_change_; }

    // Whether the module on the jig is pulled off now that a write reached it.
    bool pulls_at_write() const { return present_ && placements_ == pull_on_write_; }

    // The module now on the jig: a new module at every placement, with the first one's
    // parameters and the next module ID (the first ID plus the placements before it).
    ModuleConfig module_config() const;

private:
    void schedule_from(Clock::time_point now);

    ModuleConfig first_;
    Cycle cycle_;
    int pull_on_write_;
    bool present_ = true;
    int placements_ = 1;
    std::optional<Clock::time_point> next_change_;
};

} // namespace sim
