#include "app/core/line_results_json.h"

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
