#pragma once

// JSON text written by hand, for the replies that are too large or too frequent to build as
// library objects first.

#include <string>
#include <string_view>

namespace json_text {

// `text` as a JSON string, appended to `out`: in double quotes; the quote and the backslash
// escaped, line feed, carriage return and tab as \n, \r and \t, the other control characters
// below U+0020 as \u00xx (lower-case hex); every other character as itself, and each byte of a
// sequence that is not well-formed UTF-8 as U+FFFD.
void append_string(std::string& out, std::string_view text);

} // namespace json_text
