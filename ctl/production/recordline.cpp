#include "ctl/production/recordline.h"

#include <QIODevice>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Deeper nesting than any record has; a line nested deeper is not a record and must not run
// the scanner's stack out.
constexpr int max_depth = 32;
// Read a block at a time small enough to stay in the core's own cache (1 MiB or more spills
// it, and every byte is then read back from the shared one while lines are split and parsed).
constexpr std::size_t block_size = 1 << 17;
// The one-letter escapes of JSON and the bytes they stand for, in the same order.
constexpr std::string_view simple_escapes = "\"\\/bfnrt";
constexpr std::string_view simple_escaped = "\"\\/\b\f\n\r\t";

// Checks the JSON grammar over a line, from `at`.
class Scanner {
public:
    explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n'))
            ++at_;
    }
    bool take(char c) {
        skip_space();
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool at_end() {
        skip_space();
        return at_ == end_;
    }
    // The end of the text reads as NUL. value() passes that on to number(), which finds no digit,
    // so a line cut after a colon is refused.
    char peek() {
        skip_space();
        return at_ < end_ ? *at_ : '\0';
    }

    // A string; `raw` is what stands between its quotes, `escaped` whether it holds escapes.
    bool string(std::string_view &raw, bool &escaped) {
        if (!take('"'))
            return false;
        const char *begin = at_;
        escaped = false;
        while (at_ < end_) {
            const unsigned char c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                raw = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                if (++at_ >= end_)
                    return false;
                if (*at_ == 'u') {
                    for (int i = 0; i < 4; ++i)
                        if (++at_ >= end_ || !std::isxdigit(static_cast<unsigned char>(*at_)))
                            return false;
                } else if (simple_escapes.find(*at_) == std::string_view::npos) {
                    // A string_view, not strchr: strchr also finds the terminator, so a
                    // backslash before a NUL byte would pass as an escape.
                    return false;
                }
            }
            ++at_;
        }
        return false;
    }

    // Takes the longest JSON number at this place and leaves the rest to the caller. A leading
    // zero stands alone: of 012 only the 0 is taken, and parse() then fails because it meets 1
    // where a comma or brace is due.
    bool number(std::string_view &raw) {
        skip_space();
        const char *begin = at_;
        if (at_ < end_ && *at_ == '-')
            ++at_;
        if (at_ < end_ && *at_ == '0')
            ++at_;
        else if (!digits())
            return false;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            if (!digits())
                return false;
        }
        raw = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
        return true;
    }

    // Any value; its members are not looked at.
    bool value(int depth) {
        // parse() starts at 1 and each object or array adds one, so a value inside 33 brackets,
        // the line's own object included, is refused and the recursion ends.
        if (depth > max_depth)
            return false;
        std::string_view raw;
        bool escaped = false;
        switch (peek()) {
        case '"':
            return string(raw, escaped);
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number(raw);
        }
    }

private:
    bool digits() {
        const char *begin = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ > begin;
    }
    // Skips no white space, because value() has just done so through peek(). Letters that run on,
    // as in truex, fail in the caller, which wants a comma or a closing bracket next.
    bool word(const char *text) {
        const std::size_t length = std::strlen(text);
        if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, text, length) != 0)
            return false;
        at_ += length;
        return true;
    }
    bool object(int depth) {
        take('{');
        if (take('}'))
            return true;
        do {
            std::string_view key;
            bool escaped = false;
            if (!string(key, escaped) || !take(':') || !value(depth))
                return false;
        } while (take(','));
        return take('}');
    }
    bool array(int depth) {
        take('[');
        if (take(']'))
            return true;
        do {
            if (!value(depth))
                return false;
        } while (take(','));
        return take(']');
    }

    const char *at_;
    const char *end_;
};

// Appends the UTF-8 form of `code`; a lone surrogate too, as its three bytes, so that it stays
// distinct from every other value.
void append_utf8(std::string &out, std::uint32_t code) {
    // The lead byte takes the high bits and each following byte six more. 0xE9 goes the second
    // way: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A string member's value as bytes: as it stands, or decoded into `storage` when it holds
// escapes. `raw` passed the scanner, so every escape in it is whole.
std::string_view text_of(std::string_view raw, bool escaped, std::string &storage) {
    if (!escaped)
        return raw;
    storage.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            storage += raw[i];
            continue;
        }
        const char kind = raw[++i];
        if (kind != 'u') {
            // The scanner let only these through; anything else stays as written rather than
            // index the table with npos.
            const std::size_t at = simple_escapes.find(kind);
            if (at == std::string_view::npos)
                storage.append(raw.substr(i - 1, 2));
            else
                storage += simple_escaped[at];
            continue;
        }
        std::uint32_t code = json_escape_code(raw.data() + i + 1);
        i += 4;
        // A high surrogate followed by a low one is one character; alone, each stays itself.
        if (code >= 0xD800 && code < 0xDC00 && i + 6 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
            const std::uint32_t low = json_escape_code(raw.data() + i + 3);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
        }
        append_utf8(storage, code);
    }
    return storage;
}

// A whole number from 0 to 4294967295, as a batch writes it (no sign, fraction or exponent).
std::optional<std::uint32_t> id_number(std::string_view raw) {
    // Ten digits are enough for a 32-bit number and fit the 64-bit sum, so value cannot overflow
    // before it is compared: 4294967295 passes, 4294967296 and 1.0 do not.
    if (raw.empty() || raw.size() > 10 || raw.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : raw)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<double> ms_number(std::string_view raw) {
    const std::string number(raw);
    const double value = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(value) || value < 0 || value > RecordLine::max_ms)
        return std::nullopt;
    return value + 0.0; // -0 is 0, not a median of "-0 ms"
}

} // namespace

std::uint32_t json_escape_code(const char *at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = at[i];
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

RecordLineReader::RecordLineReader(ReadSome read) : read_(std::move(read)), block_(block_size) {}

RecordLineReader::RecordLineReader(QIODevice &device)
    : RecordLineReader([&device](char *buffer, std::size_t size) {
          return static_cast<long long>(device.read(buffer, static_cast<qint64>(size)));
      }) {}

// To be called only when the block is used up, since its bytes are overwritten. offset_ first
// moves past the old block, so offset_ + at_ stays the place of the next byte: after a first block
// of 1000 bytes the second starts at 1000.
void RecordLineReader::fill() {
    offset_ += static_cast<std::int64_t>(size_);
    at_ = size_ = 0;
    const long long count = read_(block_.data(), block_.size());
    if (count <= 0) {
        failed_ = count < 0;
        at_end_ = true;
        return;
    }
    size_ = static_cast<std::size_t>(count);
}

RecordLineReader::Line RecordLineReader::hand_out(std::string_view piece, long number) {
    Line line;
    line.number = number;
    // at_ must already stand past the line and its break, so next() moves it before this call.
    line.end = offset_ + static_cast<std::int64_t>(at_);
    line.too_long = pending_too_long_;
    if (!line.too_long)
        line.text = pending_.empty() ? piece : std::string_view(pending_);
    pending_too_long_ = false;
    // The view may point into pending_, so clearing it waits for the next call of next().
    handed_pending_ = true;
    return line;
}

std::optional<RecordLineReader::Line> RecordLineReader::next() {
    if (handed_pending_) {
        pending_.clear();
        handed_pending_ = false;
    }
    for (;;) {
        if (at_ == size_ && !at_end_)
            fill();
        // After a read error the start of a line held in pending_ is dropped, not handed out as if
        // the file ended there.
        if (failed_)
            return std::nullopt;
        if (at_ == size_) {
            if (pending_.empty() && !pending_too_long_)
                return std::nullopt;
            Line line = hand_out({}, number_); // a last line without its line break
            line.whole = false;
            return line;
        }
        const char *const begin = block_.data() + at_;
        const std::size_t left = size_ - at_;
        if (skipping_zeros_) {
            // Passes over the rest of a run of NULs; the flag stays set when the block ends inside
            // the run. An a, three NULs, a b and a line break thus give two lines, a and b, both
            // with the same number.
            const char *data = begin;
            while (data < begin + left && *data == '\0')
                ++data;
            at_ += static_cast<std::size_t>(data - begin);
            skipping_zeros_ = data == begin + left;
            continue;
        }
        const char *stop = static_cast<const char *>(std::memchr(begin, '\n', left));
        const std::size_t before_stop = stop ? static_cast<std::size_t>(stop - begin) : left;
        if (const auto *zero = static_cast<const char *>(std::memchr(begin, '\0', before_stop)))
            stop = zero;
        const std::size_t piece = stop ? static_cast<std::size_t>(stop - begin) : left;
        // Tested before the bytes are added, so pending_ cannot grow past max_line. Once the flag
        // is set, further pieces are passed over until the line ends.
        if (pending_too_long_ || pending_.size() + piece > max_line) {
            pending_too_long_ = true;
            pending_.clear();
        } else if (stop == nullptr || !pending_.empty()) {
            // Copies only when the line crosses a block. A line that ends in the block it began in
            // is handed out as a view of the block.
            pending_.append(begin, piece);
        }
        if (stop == nullptr) {
            at_ = size_;
            continue;
        }
        at_ += piece + 1;
        const long number = number_;
        if (*stop == '\n')
            ++number_;
        else
            skipping_zeros_ = true;
        return hand_out(std::string_view(begin, piece), number);
    }
}

bool RecordLine::parse(std::string_view line) {
    result = station = port = time = kind = {};
    has_result = has_station = false;
    id.reset();
    id_given.reset();
    id_before.reset();
    ms.reset();
    out_of_range = 0;
    Scanner scanner(line);
    if (!scanner.take('{'))
        return false;
    if (scanner.take('}'))
        return scanner.at_end();
    static constexpr std::string_view text_keys[] = {"result", "station", "port", "time", "kind"};
    std::string_view *const text_targets[] = {&result, &station, &port, &time, &kind};
    static constexpr std::string_view id_keys[] = {"id", "id_given", "id_before"};
    std::optional<std::uint32_t> *const id_targets[] = {&id, &id_given, &id_before};
    static constexpr Member id_members[] = {member_id, member_id_given, member_id_before};
    do {
        std::string_view key;
        bool escaped = false;
        if (!scanner.string(key, escaped) || !scanner.take(':'))
            return false;
        const char next = scanner.peek();
        std::string_view raw;
        bool is_number = false;
        if (next == '"') {
            if (!scanner.string(raw, escaped))
                return false;
            for (int i = 0; i < 5; ++i)
                if (key == text_keys[i])
                    *text_targets[i] = text_of(raw, escaped, decoded_[i]);
            has_result = has_result || key == "result";
            has_station = has_station || key == "station";
        } else if (next == '-' || (next >= '0' && next <= '9')) {
            if (!scanner.number(raw))
                return false;
            is_number = true;
        } else if (!scanner.value(1)) {
            return false;
        }
        // A member that should be a number but holds something else, or a number out of range,
        // is left out and said; the rest of the record still counts.
        for (int i = 0; i < 3; ++i)
            if (key == id_keys[i]) {
                *id_targets[i] = is_number ? id_number(raw) : std::nullopt;
                if (!*id_targets[i])
                    out_of_range |= id_members[i];
            }
        if (key == "ms") {
            ms = is_number ? ms_number(raw) : std::nullopt;
            if (!ms)
                out_of_range |= member_ms;
        }
    } while (scanner.take(','));
    return scanner.take('}') && scanner.at_end();
}
