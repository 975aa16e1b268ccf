/*
 * Copies text into a JSON string in runs: the loop steps over bytes that stay as they are, and the
 * pending run goes out in one append when a byte needs an escape or a replacement, or at the end.
 * A branch that writes something of its own must therefore flush first and then set `run` just
 * past what it consumed, or bytes would be lost or written twice.
 */
#include "app/core/json_text.h"

#include "utf8/utf8.h"

namespace json_text {

void append_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the pending run of bytes copied unchanged
    auto flush = [&](std::size_t i) { out.append(s.data() + run, i - run); };
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        if (b >= 0x80) {
            const auto d = utf8::decode(s, i);
            if (d.well_formed) {
                i += d.length;
                continue;
            }
            // One U+FFFD for each byte of the ill-formed sequence.
            flush(i);
            for (std::size_t k = 0; k < d.length; ++k) {
                out += utf8::REPLACEMENT_TEXT;
            }
            i += d.length;
            run = i;
            continue;
        }
        flush(i);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[b >> 4];
            out += HEX[b & 0xF];
        }
        run = ++i;
    }
    flush(s.size());
    out += '"';
}

} // namespace json_text
