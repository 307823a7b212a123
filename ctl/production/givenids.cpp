#include "ctl/production/givenids.h"

namespace {

// More digits than any 32-bit ID has: the number is no ID of a range.
constexpr std::size_t max_id_digits = 10;

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

} // namespace

TextMatcher::TextMatcher(std::string_view text) : text_(text), fallback_(text.size() + 1, '\0') {
    // fallback_[k]: the longest proper prefix of text_[0, k) that is also its suffix.
    std::size_t length = 0;
    for (std::size_t k = 2; k <= text_.size(); ++k) {
        while (length > 0 && text_[k - 1] != text_[length])
            length = static_cast<unsigned char>(fallback_[length]);
        if (text_[k - 1] == text_[length])
            ++length;
        fallback_[k] = static_cast<char>(length);
    }
}

bool TextMatcher::step(char byte) {
    while (matched_ > 0 && text_[matched_] != byte)
        matched_ = static_cast<unsigned char>(fallback_[matched_]);
    if (text_[matched_] == byte)
        ++matched_;
    if (matched_ < text_.size())
        return false;
    matched_ = static_cast<unsigned char>(fallback_[matched_]);
    return true;
}

GivenIds::GivenIds(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {}

void GivenIds::feed(const char *bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char byte = bytes[i];
        if (byte == '\n') {
            end_line(false);
            continue;
        }
        mid_line_ = true;
        if (in_number_) {
            if (is_digit(byte)) {
                if (digits_.size() <= max_id_digits)
                    digits_ += byte;
                continue;
            }
            if (!(digits_.empty() && byte == ' ')) // JSON allows a space before the number
                take_number(!(byte == ',' || byte == '}' || byte == ' '));
        }
        const bool given_key = id_key_.step(byte);
        const bool before_key = before_key_.step(byte);
        if (given_key || before_key) {
            in_number_ = true;
            member_ = given_key ? Member::IdGiven : Member::IdBefore;
            digits_.clear();
        }
        if (reserved_.step(byte))
            line_reserved_ = true;
    }
}

void GivenIds::finish() {
    if (mid_line_)
        end_line(true);
}

void GivenIds::end_line(bool cut) {
    // A line break in the middle of the number: the line was cut there and ended later by a
    // batch that found it so.
    if (in_number_)
        take_number(true);
    if (line_id_ && *line_id_ <= UINT32_MAX) {
        const auto id = static_cast<std::uint32_t>(*line_id_);
        if (line_reserved_ && !cut && open_.size() < max_unresolved)
            open_.insert(id);
        else if (!line_reserved_)
            open_.erase(id);
    }
    if (line_before_ && !line_reserved_ && *line_before_ <= UINT32_MAX)
        open_.erase(static_cast<std::uint32_t>(*line_before_));
    line_id_.reset();
    line_before_.reset();
    line_reserved_ = false;
    mid_line_ = false;
    id_key_.reset();
    before_key_.reset();
    reserved_.reset();
}

void GivenIds::take_number(bool cut) {
    in_number_ = false;
    if (member_ == Member::IdBefore) {
        // An ID the module held before it came: it says which reservation the line resolves,
        // and nothing about what was given.
        if (!cut && !digits_.empty() && digits_.size() <= max_id_digits)
            line_before_ = std::stoull(digits_);
        return;
    }
    if (cut) {
        if (const std::optional<std::uint32_t> id = highest_with_prefix(digits_, from_, to_))
            note(*id);
        return;
    }
    if (digits_.empty() || digits_.size() > max_id_digits)
        return;
    const std::uint64_t number = std::stoull(digits_);
    line_id_ = number;
    if (number >= from_ && number <= to_)
        note(static_cast<std::uint32_t>(number));
}

void GivenIds::note(std::uint32_t id) {
    if (!highest_ || id > *highest_)
        highest_ = id;
}

std::optional<std::uint32_t> GivenIds::highest_with_prefix(const std::string &digits, std::uint32_t from,
                                                           std::uint32_t to) {
    if (digits.size() > max_id_digits)
        return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0')
        return std::nullopt; // no JSON number starts so
    if (digits == "0")
        return from == 0 ? std::optional<std::uint32_t>(0) : std::nullopt;
    // From the longest numbers down: the prefix followed by zeros to nines, cut to the range.
    for (std::size_t length = max_id_digits; length >= std::max<std::size_t>(digits.size(), 1); --length) {
        const std::string low = digits + std::string(length - digits.size(), '0');
        const std::string high = digits + std::string(length - digits.size(), '9');
        if (low == "0" && length > 1)
            continue;
        const std::uint64_t lowest = std::stoull(low);
        const std::uint64_t highest = std::min<std::uint64_t>(std::stoull(high), to);
        if (lowest <= highest && highest >= from)
            return static_cast<std::uint32_t>(highest);
    }
    return std::nullopt;
}
