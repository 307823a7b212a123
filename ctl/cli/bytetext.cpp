/*
 * Turns arbitrary bytes into text fit to print. shown_bytes walks its input from the front and
 * asks utf8_sequence at each position for one whole valid sequence; where there is none it escapes
 * a single byte and tries again at the next. json_quoted then wraps such text as a JSON string,
 * escaping its backslashes once more.
 */
#include "ctl/cli/bytetext.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at the start of `bytes` and its code point, or 0.
std::size_t utf8_sequence(std::string_view bytes, std::uint32_t &code) {
    // Byte 0 is read before any length check, so `bytes` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The smallest code point that needs this length: E0 80 80 decodes to 0, below 0x800, and is
    // refused.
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

bool shown_as_code(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_escape(std::string &out, const char *format, unsigned value) {
    char text[8];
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
            // Only one byte is dropped, so a good character right after a broken lead survives: C3
            // 41 prints as \xc3A.
            append_escape(out, "\\x%02x", static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        if (code < 0x20 || code == 0x7F)
            append_escape(out, "\\x%02x", code);
        else if (code == '\\')
            out += "\\\\";
        else if (shown_as_code(code))
            append_escape(out, "\\u%04x", code);
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

std::string json_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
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
