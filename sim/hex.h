#pragma once
// Frames as the simulator prints them: two capital hex digits per byte, one blank between.

#include "link/protocol/frame.h"

#include <cstdio>
#include <string>

namespace sim {

inline std::string hex_text(const Bytes &bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

} // namespace sim
