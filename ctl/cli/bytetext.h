#pragma once
// Bytes from a file or an option, fit to print: on a terminal, where a control character could
// move the cursor or start a row of its own, and in JSON, where two values must never turn
// into one key. The form is one-to-one, so two different values never print alike:
//   a backslash                         \\ (doubled)
//   C0 controls and DEL (00-1F, 7F)     \xHH
//   a byte that is not valid UTF-8      \xHH (always 80-FF)
//   C1 controls (U+0080-U+009F), the line and paragraph separators (U+2028, U+2029) and the
//   format characters, which show nothing or steer the text's direction (U+00AD, U+200B-U+200F,
//   U+202A-U+202E, U+2060-U+206F, U+FEFF and the rest of Unicode's category Cf)
//                                       \uHHHH, or \UHHHHHHHH past U+FFFF
//   anything else                       as it is (valid UTF-8)

#include <string>
#include <string_view>

std::string shown_bytes(std::string_view bytes);

// As shown_bytes, for a value printed among others with spaces between them: in double quotes,
// with a quote inside as \", when it is empty, holds a space of any kind or starts with a quote,
// so that a reader always sees where one value ends ("a b" p and a "b p" stay apart).
std::string shown_field(std::string_view bytes);

// `text` (valid UTF-8, as shown_bytes makes it) as a JSON string literal with its quotes.
std::string json_quoted(std::string_view text);
