#pragma once
// What a record file says about the module IDs of one range, read as a stream of bytes in any
// number of pieces (a line may be longer than memory): the highest ID that may have been given,
// and the reservations that have no result line.
//
// An ID counts as given wherever `"id_given":N` stands, on a reservation line or a result line,
// whether or not the line is whole. A line cut in the middle of its number (a crash, power) only
// proves the number's first digits: `"id_given":80` may have been 80, 8001 or 80999, so the
// highest ID of the range that starts with those digits counts as given. A number cut before its
// first digit proves nothing about it, and then every ID of the range counts as given. Wasting
// IDs is safe; giving one twice is not.
//
// A reservation is resolved by a later result line that was given its ID, or that names it as
// its "id_before" (the module came back after its batch ended between the two lines).

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Finds one fixed text in a stream of bytes, one byte at a time (Knuth-Morris-Pratt).
class TextMatcher {
public:
    explicit TextMatcher(std::string_view text);
    // True when `byte` completes the text.
    bool step(char byte);
    void reset() { matched_ = 0; }

private:
    std::string text_;
    std::string fallback_; // per length matched: the length still matched after a mismatch
    std::size_t matched_ = 0;
};

class GivenIds {
public:
    GivenIds(std::uint32_t from, std::uint32_t to);

    void feed(const char *bytes, std::size_t size);
    // The data ends here: a line not ended by a line break is a cut line.
    void finish();
    // Whether the data fed so far ends in the middle of a line.
    bool mid_line() const { return mid_line_; }

    std::uint32_t from() const { return from_; }
    std::uint32_t to() const { return to_; }
    // The highest ID from `from` to `to` that may have been given.
    std::optional<std::uint32_t> highest() const { return highest_; }
    // Reservations (of any range) with no result line after them of the same "id_given" or with
    // it as "id_before"; at most max_unresolved are told apart, so that no file makes the set
    // grow past a bound.
    std::size_t unresolved() const { return open_.size(); }
    static constexpr std::size_t max_unresolved = 1 << 20;

    // The highest ID from `from` to `to` whose decimal digits start with `digits`, if any.
    static std::optional<std::uint32_t> highest_with_prefix(const std::string &digits, std::uint32_t from,
                                                            std::uint32_t to);

private:
    // Which member the digits being read belong to.
    enum class Member { IdGiven, IdBefore };

    void end_line(bool cut);
    void take_number(bool cut);
    void note(std::uint32_t id);

    std::uint32_t from_;
    std::uint32_t to_;
    std::optional<std::uint32_t> highest_;
    std::set<std::uint32_t> open_;

    TextMatcher id_key_{"\"id_given\":"};
    TextMatcher before_key_{"\"id_before\":"};
    TextMatcher reserved_{"\"result\":\"reserved\""};
    bool in_number_ = false; // after "id_given": or "id_before": while its digits come
    Member member_ = Member::IdGiven;
    std::string digits_;
    std::optional<std::uint64_t> line_id_;     // the line's whole "id_given"
    std::optional<std::uint64_t> line_before_; // the line's whole "id_before"
    bool line_reserved_ = false;
    bool mid_line_ = false;
};
