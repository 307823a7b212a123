/*
 * Counts up through a range of IDs, each handed out once, with used_up_ marking its end.
 */
#include "ctl/production/idrange.h"

// A `given` of 4294967295 wraps next_ to 0, but used_up_ then keeps it unread.
IdRange::IdRange(std::uint32_t from, std::uint32_t to, std::optional<std::uint32_t> given)
    : from_(from), to_(to), next_(given ? *given + 1 : from), used_up_(given && *given >= to) {}

std::optional<std::uint32_t> IdRange::take() {
    if (used_up_)
        return std::nullopt;
    const std::uint32_t id = next_;
    if (id == to_)
        used_up_ = true; // also where next_ would wrap round at 4294967295
    else
        ++next_;
    return id;
}

void IdRange::go_on_after(std::uint32_t given) {
    // An ID already passed never moves next_ back.
    if (used_up_ || given < next_ || given > to_)
        return;
    if (given == to_)
        used_up_ = true;
    else
        next_ = given + 1;
}
