#include "ctl/production/recordline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Deeper nesting than any record has; a line nested deeper is not a record and must not run
// the scanner's stack out.
constexpr int max_depth = 32;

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
                } else if (!std::strchr("\"\\/bfnrt", *at_)) {
                    return false;
                }
            }
            ++at_;
        }
        return false;
    }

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

// A string member's text: as it stands, or decoded into `storage` when it holds escapes.
std::string_view text_of(std::string_view raw, bool escaped, std::string &storage) {
    if (!escaped)
        return raw;
    const QByteArray quoted = QByteArray("[\"") + QByteArray(raw.data(), static_cast<int>(raw.size())) + "\"]";
    storage = QJsonDocument::fromJson(quoted).array().at(0).toString().toStdString();
    return storage;
}

} // namespace

bool RecordLine::parse(std::string_view line) {
    result = station = port = time = {};
    has_result = has_station = false;
    id.reset();
    ms.reset();
    Scanner scanner(line);
    if (!scanner.take('{'))
        return false;
    if (scanner.take('}'))
        return scanner.at_end();
    do {
        std::string_view key;
        bool escaped = false;
        if (!scanner.string(key, escaped) || !scanner.take(':'))
            return false;
        const char next = scanner.peek();
        std::string_view raw;
        if (next == '"') {
            if (!scanner.string(raw, escaped))
                return false;
            static constexpr std::string_view keys[] = {"result", "station", "port", "time"};
            std::string_view *const targets[] = {&result, &station, &port, &time};
            for (int i = 0; i < 4; ++i)
                if (key == keys[i])
                    *targets[i] = text_of(raw, escaped, decoded_[i]);
            has_result = has_result || key == "result";
            has_station = has_station || key == "station";
        } else if (next == '-' || (next >= '0' && next <= '9')) {
            if (!scanner.number(raw))
                return false;
            if (key == "id" || key == "ms") {
                const std::string number(raw);
                const double value = std::strtod(number.c_str(), nullptr);
                if (key == "ms")
                    ms = value;
                else if (raw.find_first_of(".eE") == std::string_view::npos)
                    id = std::strtoll(number.c_str(), nullptr, 10);
            }
        } else if (!scanner.value(1)) {
            return false;
        }
    } while (scanner.take(','));
    return scanner.take('}') && scanner.at_end();
}
