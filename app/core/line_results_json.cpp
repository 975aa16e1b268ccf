#include "app/core/line_results_json.h"

#include <optional>
#include <string_view>

#include "utf8/utf8.h"

namespace line_results {

namespace {

// JSON text of a string: quoted, escaped; bytes that are not well-formed UTF-8 become U+FFFD.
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

void append_optional(std::string& out, const std::optional<std::string>& s) {
    if (s) {
        append_string(out, *s);
    } else {
        out += "null";
    }
}

} // namespace

void append_json(std::string& out, const LineResult& r) {
    out += "{\"kind\":\"";
    out += line_kind_text(r.kind);
    out += "\",\"display\":";
    append_optional(out, r.display);
    out += ",\"error\":";
    append_optional(out, r.error);
    out += ",\"copy\":";
    if (!r.copy) {
        out += "null}";
        return;
    }
    out += "{\"formatted\":";
    append_string(out, r.copy->formatted);
    out += ",\"plain\":";
    append_string(out, r.copy->plain);
    out += ",\"unit\":";
    if (r.copy->unit) {
        append_string(out, *r.copy->unit);
    } else {
        out += "null";
    }
    out += "}}";
}

std::string to_json(std::span<const LineResult> results) {
    // Room for the fixed text of every object and its strings unescaped, so that a large
    // reply is written into one allocation without being moved.
    std::size_t size = 2;
    for (const auto& r : results) {
        size += 112 + (r.display ? r.display->size() : 0) + (r.error ? r.error->size() : 0);
        if (r.copy) {
            size += r.copy->formatted.size() + r.copy->plain.size() +
                    (r.copy->unit ? r.copy->unit->size() : 0);
        }
    }
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        append_json(out, results[i]);
    }
    out += ']';
    return out;
}

} // namespace line_results
