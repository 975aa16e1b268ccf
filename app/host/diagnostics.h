// Diagnostics on standard error: one line each, beginning "mirel: ". The text of a line often
// carries what came from outside (a server's answer, an address, a file name, a system error),
// so control characters in it are written as escapes and never break the line or forge another.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The text with every control character escaped: "\n", "\r" and "\t" by name, any other (C0,
// DEL and the C1 controls U+0080 to U+009F) as "\xHH" of its code point. Nothing else changes.
std::string one_line(std::string_view text);

// Writes "mirel: ", the text made one line, and a line break to standard error in one write.
void diagnose(std::string_view text);

} // namespace host
