#pragma once
// One line of a record file, read for a report: checks that the line is one whole JSON object
// and takes the few members a report needs, without building the object. A report reads
// millions of lines, and a general JSON parser spends most of its time on what it then drops.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct RecordLine {
    // The members' text, decoded; empty views for members that are absent or not strings.
    std::string_view result;
    std::string_view station;
    std::string_view port;
    std::string_view time;
    bool has_result = false;
    bool has_station = false;
    std::optional<std::int64_t> id; // a whole number
    std::optional<double> ms;

    // Reads `line` (without its line break). False when it is not one whole JSON object, such
    // as a line cut short; the views point into `line` or, for strings with escapes, into
    // storage of this object, so both must outlive them. Member names are compared as they
    // are written: a batch writes them without escapes.
    bool parse(std::string_view line);

    RecordLine() = default;
    RecordLine(const RecordLine &) = delete; // the views may point into this object
    RecordLine &operator=(const RecordLine &) = delete;

private:
    std::string decoded_[4]; // strings with escapes, decoded
};
