/*
 * Turns any text into one prefixed line on standard error, copying bytes unchanged except for
 * control characters, which become visible escapes.
 */
#include "app/host/diagnostics.h"

#include <cstdio>

#include <fmt/format.h>

namespace host {

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control in UTF-8; some terminals take U+0085 as a line break.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + 1]));
            // Skips the second byte, which the escape already stands for.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void diagnose(std::string_view text) {
    // The final line break is added after escaping, or it would be escaped too.
    const std::string line = "mirel: " + one_line(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace host
