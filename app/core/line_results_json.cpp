#include "app/core/line_results_json.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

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

namespace {

// The line a reply ends with when the text has more lines than MAX_RESULT_LINES.
const LineResult& cut_note() {
    static const LineResult note = [] {
        LineResult r;
        r.kind = LineKind::Error;
        r.error = std::string(LINES_CUT_MESSAGE);
        return r;
    }();
    return note;
}

// The entries of a reply: the results of the first MAX_RESULT_LINES lines, then the note when
// there were more.
struct Entries {
    std::span<const LineResult> shown;
    bool cut;

    explicit Entries(std::span<const LineResult> results)
        : shown(results.first(std::min(results.size(), MAX_RESULT_LINES))),
          cut(results.size() > MAX_RESULT_LINES) {}

    std::size_t size() const { return shown.size() + (cut ? 1 : 0); }
    const LineResult& operator[](std::size_t i) const {
        return i < shown.size() ? shown[i] : cut_note();
    }
};

// Room for the fixed text of an entry and its strings unescaped, so that a large reply is
// written into one allocation without being moved.
std::size_t room(const LineResult& r) {
    if (!has_result(r)) {
        return 5;
    }
    std::size_t size = 112 + (r.display ? r.display->size() : 0) + (r.error ? r.error->size() : 0);
    if (r.copy) {
        size += r.copy->formatted.size() + r.copy->plain.size() +
                (r.copy->unit ? r.copy->unit->size() : 0);
    }
    return size;
}

// The entries [first, end) as the elements of a JSON array, comma-separated.
void append_entries(std::string& out, const Entries& entries, std::size_t first, std::size_t end) {
    std::size_t size = 0;
    for (std::size_t i = first; i < end; ++i) {
        size += room(entries[i]);
    }
    out.reserve(out.size() + size + 2);
    for (std::size_t i = first; i < end; ++i) {
        if (i != first) {
            out += ',';
        }
        if (has_result(entries[i])) {
            append_json(out, entries[i]);
        } else {
            out += "null";
        }
    }
}

// The characters a result takes in the results column; 0 for a line that shows none there.
std::size_t column_width(const LineResult& r) {
    if (r.kind == LineKind::Error) {
        return 1;
    }
    if (r.kind != LineKind::Value || !r.display) {
        return 0;
    }
    // Code points: every byte but the continuation bytes of a sequence starts one.
    return static_cast<std::size_t>(std::count_if(r.display->begin(), r.display->end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string to_json(std::span<const LineResult> results) {
    const Entries entries(results);
    std::string out;
    out += '[';
    append_entries(out, entries, 0, entries.size());
    out += ']';
    return out;
}

std::string window_json(std::span<const LineResult> results, LineWindow window) {
    const Entries entries(results);
    std::size_t widest = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        widest = std::max(widest, column_width(entries[i]));
    }
    const std::size_t end = std::min(window.end, entries.size());
    const std::size_t first = std::min(window.first, end);
    std::string out = fmt::format("{{\"from\":{},\"results\":[", window.first);
    append_entries(out, entries, first, end);
    out += fmt::format("],\"widest\":{}", widest);
    if (entries.cut) {
        out += fmt::format(",\"note\":{{\"line\":{},\"error\":\"{}\"}}", MAX_RESULT_LINES,
                           LINES_CUT_MESSAGE);
    }
    out += '}';
    return out;
}

std::string numbered_json(std::span<const LineResult> results, std::uint64_t number) {
    const Entries entries(results);
    std::string out = fmt::format("{{\"number\":{},\"results\":[", number);
    append_entries(out, entries, 0, entries.size());
    out += "]}";
    return out;
}

std::string changes_json(std::span<const LineResult> held, std::span<const LineResult> results,
                         std::uint64_t since, std::uint64_t number) {
    const Entries before(held);
    const Entries entries(results);
    std::string out = fmt::format(R"({{"number":{},"since":{},"length":{},"changed":[)", number,
                                  since, entries.size());
    bool first = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LineResult& now = entries[i];
        if (i < before.size()) {
            const LineResult& then = before[i];
            const bool shown = has_result(now);
            if (shown == has_result(then) && (!shown || now == then)) {
                continue;
            }
        }
        out += first ? "[" : ",[";
        first = false;
        fmt::format_to(std::back_inserter(out), "{},", i);
        if (has_result(now)) {
            append_json(out, now);
        } else {
            out += "null";
        }
        out += ']';
    }
    out += "]}";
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
