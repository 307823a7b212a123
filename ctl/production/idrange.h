#pragma once
// A batch's range of module IDs: which is next, and where an earlier batch left off. Its own
// unit, since both the record file (which reserves from it) and the ledger (which hands it to
// the jigs) use it, and neither may depend on the other.

#include <cstdint>
#include <optional>

// The IDs of --id-from N --id-to M, each given once.
class IdRange {
public:
    // Goes on after `given`, the highest ID of the range given before (by an earlier batch on the
    // same record file), if any.
    IdRange(std::uint32_t from, std::uint32_t to, std::optional<std::uint32_t> given);
    // The next ID, or none when the range is used up.
    std::optional<std::uint32_t> take();
    // `given` was reserved or given elsewhere: the next ID comes after it.
    void go_on_after(std::uint32_t given);
    bool used_up() const { return used_up_; }
    std::uint32_t from() const { return from_; }
    std::uint32_t to() const { return to_; }

private:
    std::uint32_t from_;
    std::uint32_t to_;
    std::uint32_t next_;
    bool used_up_;
};
