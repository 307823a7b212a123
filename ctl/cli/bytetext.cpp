/*
 * Escapes byte strings in one pass over their UTF-8 sequences. shown_bytes decodes the front of
 * its input, writes that character or its escape and drops it, so what it returns is valid UTF-8
 * whatever came in. shown_field works on that result and only decides about quotes, while
 * json_quoted expects text already in that form. No state is kept between calls.
 */
#include "ctl/cli/bytetext.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` and its code point, or 0.
std::size_t utf8_sequence(std::string_view bytes, std::uint32_t &code) {
    // `bytes` must not be empty: the lead byte is read before any length is checked. The cast
    // keeps bytes from 0x80 up from turning negative where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    // For E2 82 AC the lead leaves 0x2, and the two rounds make it 0x82 and then 0x20AC, six bits
    // at a time.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

// Unicode's format characters (category Cf, as of Unicode 15): they show nothing, or turn the
// direction of the text around them.
struct Range {
    std::uint32_t first, last;
};
constexpr Range format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool shown_as_code(std::uint32_t code) {
    if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029)
        return true;
    for (const Range &range : format_characters)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

// Unicode's space separators (category Zs).
bool is_space(std::uint32_t code) {
    return code == 0x20 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

void append_escape(std::string &out, const char *format, unsigned value) {
    // The longest form, \U and eight digits, takes 10 characters and the ending zero.
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string shown_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(bytes, code);
        if (length == 0) {
            append_escape(out, "\\x%02x", static_cast<unsigned char>(bytes[0]));
            // Only one byte is dropped, so decoding starts anew at the next: FF 41 gives \xff and
            // then A.
            bytes.remove_prefix(1);
            continue;
        }
        if (code < 0x20 || code == 0x7F)
            append_escape(out, "\\x%02x", code);
        else if (code == '\\')
            out += "\\\\";
        else if (shown_as_code(code))
            append_escape(out, code > 0xFFFF ? "\\U%08x" : "\\u%04x", code);
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

std::string shown_field(std::string_view bytes) {
    const std::string shown = shown_bytes(bytes);
    // Judges the escaped text: a tab is already \x09 here and forces no quotes, while U+00A0 came
    // through as it is and does.
    bool quoted = shown.empty() || shown[0] == '"';
    for (std::string_view rest = shown; !quoted && !rest.empty();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(rest, code); // never 0: shown_bytes makes UTF-8
        quoted = is_space(code);
        rest.remove_prefix(length == 0 ? 1 : length);
    }
    if (!quoted)
        return shown;
    std::string out = "\"";
    for (const char c : shown) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string json_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Goes byte by byte; bytes from 0x80 up pass unchanged, so longer characters stay whole.
    // Backslashes made by shown_bytes are doubled again, and a JSON reader gets the shown form
    // back.
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            append_escape(out, "\\u%04x", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}
