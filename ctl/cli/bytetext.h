#pragma once
// Bytes from a file or an option, fit to print: on a terminal, where a control character could
// move the cursor or start a row of its own, and in JSON, where two values must never turn
// into one key. The form is one-to-one, so two different values never print alike:
//   a backslash                         \\ (doubled)
//   C0 controls and DEL (00-1F, 7F)     \xHH
//   a byte that is not valid UTF-8      \xHH (always 80-FF)
//   C1 controls (U+0080-U+009F), the line and paragraph separators (U+2028, U+2029) and the
//   bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069)   \uHHHH
//   anything else                       as it is (valid UTF-8)

#include <string>
#include <string_view>

std::string shown_bytes(std::string_view bytes);

// `text` (valid UTF-8, as shown_bytes makes it) as a JSON string literal with its quotes.
std::string json_quoted(std::string_view text);
