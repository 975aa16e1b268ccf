#include "app/core/line_results_json.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/core/json_text.h"

namespace line_results {

namespace {

using json_text::append_string;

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

namespace {

bool has_result(const LineResult& r) {
    return r.kind == LineKind::Value || r.kind == LineKind::Error;
}

} // namespace

std::string to_json(std::span<const LineResult> results) {
    const bool cut = results.size() > MAX_RESULT_LINES;
    const auto shown = results.first(std::min(results.size(), MAX_RESULT_LINES));
    // Room for the fixed text of every object and its strings unescaped, so that a large
    // reply is written into one allocation without being moved.
    std::size_t size = 2 + (cut ? 64 + LINES_CUT_MESSAGE.size() : 0);
    for (const auto& r : shown) {
        if (!has_result(r)) {
            size += 5;
            continue;
        }
        size += 112 + (r.display ? r.display->size() : 0) + (r.error ? r.error->size() : 0);
        if (r.copy) {
            size += r.copy->formatted.size() + r.copy->plain.size() +
                    (r.copy->unit ? r.copy->unit->size() : 0);
        }
    }
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        if (has_result(shown[i])) {
            append_json(out, shown[i]);
        } else {
            out += "null";
        }
    }
    if (cut) {
        LineResult note;
        note.kind = LineKind::Error;
        note.error = std::string(LINES_CUT_MESSAGE);
        out += ',';
        append_json(out, note);
    }
    out += ']';
    return out;
}

std::string_view reply_part(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t breaks = 0; breaks <= MAX_RESULT_LINES; ++breaks) {
        if (at >= text.size()) {
            return text;
        }
        const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
        if (!found) {
            return text;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    }
    return text.substr(0, at - 1);
}

} // namespace line_results
