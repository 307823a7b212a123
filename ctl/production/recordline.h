#pragma once
// Record files read back: a reader that hands out one line at a time with bounded memory, and
// one line checked and taken apart. Both serve every reader of record files (the report, a
// batch that resumes after the highest ID given), so that no input, however long, cut or
// strange, makes them grow without bound, abort or misread a number.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

// The lines of a record file, read in blocks. A line is the bytes up to a line break ("\n") or
// a NUL byte: no record holds a raw NUL, and a hole of zeros that a crash leaves on some file
// systems must not glue itself to the record after it. A line longer than max_line is not
// kept: its bytes are passed over up to its end and it is handed out as too long, so memory
// stays within a block and one line however the file looks.
class RecordLineReader {
public:
    // No line a batch writes comes near this (a record is under 1 KiB).
    static constexpr std::size_t max_line = 1 << 20;
    // Reads up to `size` bytes into `buffer`: the count, 0 at the end, negative on an error.
    using ReadSome = std::function<long long(char *buffer, std::size_t size)>;

    explicit RecordLineReader(ReadSome read);
    explicit RecordLineReader(QIODevice &device);

    struct Line {
        std::string_view text; // without its line break; empty when too_long
        long number = 0;       // from 1, counting line breaks ("\n") only
        bool too_long = false;
        bool whole = true;    // false for a last line without its line break
        std::int64_t end = 0; // offset just past the line and its break, from where reading began
    };
    // The next line, valid until the next call; nullopt at the end or after a read error.
    std::optional<Line> next();
    bool failed() const { return failed_; }

private:
    void fill();
    Line hand_out(std::string_view piece, long number);

    ReadSome read_;
    std::vector<char> block_;
    std::size_t at_ = 0;      // next unread byte of block_
    std::size_t size_ = 0;    // bytes in block_
    std::int64_t offset_ = 0; // offset of block_[0]
    std::string pending_;     // the start of a line whose end is in a later block
    bool pending_too_long_ = false;
    bool handed_pending_ = false; // pending_ was handed out: cleared at the next call
    bool skipping_zeros_ = false; // in a run of NUL bytes, which ends one line only
    long number_ = 1;             // of the line being read
    bool at_end_ = false;
    bool failed_ = false;
};

// One line of a record file, taken apart without building the object: a report reads millions
// of lines, and a general JSON parser spends most of its time on what it then drops.
struct RecordLine {
    // A string member's value as exact bytes: JSON escapes decoded (\u escapes to UTF-8, a lone
    // surrogate to its three bytes), anything else as written, valid UTF-8 or not. Empty views
    // for members that are absent or not strings.
    std::string_view result;
    std::string_view station;
    std::string_view port;
    std::string_view time;
    std::string_view kind; // "motion" or "hand" as a batch writes it
    bool has_result = false;
    bool has_station = false;

    // IDs are whole numbers from 0 to 4294967295; "ms" a number from 0 to max_ms.
    static constexpr double max_ms = 86400000; // a day: no module takes longer
    std::optional<std::uint32_t> id;           // read back from the module
    std::optional<std::uint32_t> id_given;     // given by the batch
    std::optional<std::uint32_t> id_before;    // the module's ID when it was put on the jig
    std::optional<double> ms;
    // Members present with a value out of range or of another type, which were left out.
    enum Member : unsigned { member_id = 1, member_id_given = 2, member_id_before = 4, member_ms = 8 };
    unsigned out_of_range = 0;

    // A reservation: the ID written down before it was sent to a module.
    bool is_reservation() const { return has_result && result == "reserved"; }

    // Reads `line` (without its line break). False when it is not one whole JSON object, such
    // as a line cut short; the views point into `line` or, for strings with escapes, into
    // storage of this object, so both must outlive them. Member names are compared as they
    // are written: a batch writes them without escapes.
    bool parse(std::string_view line);

    RecordLine() = default;
    RecordLine(const RecordLine &) = delete; // the views may point into this object
    RecordLine &operator=(const RecordLine &) = delete;

private:
    std::string decoded_[5]; // strings with escapes, decoded
};

// The code of a JSON \uXXXX escape from the four hex digits at `at`, which the caller has found
// to be hex digits: the record reader and the check for what the database's jsonb refuses.
std::uint32_t json_escape_code(const char *at);
