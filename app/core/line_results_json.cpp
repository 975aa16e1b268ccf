/*
 * Writes line results as JSON by appending to a single string, with the user's text escaped by
 * append_string. One writer makes the full object of a line; the plain reply uses it for each
 * line, while the document replies go through append_entry, which puts null for a line that shows
 * nothing. The numbers in those replies are copied from the arguments, so the caller has to cut
 * the results to match `from` and work out `widest` itself.
 */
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
    // The kind goes between the quotes unescaped, so line_kind_text must give names that need no
    // escaping.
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

// Whether the entry shows anything in the results column; the others are null in the
// protocol's replies.
bool shows(const LineResult& r) {
    return r.kind == LineKind::Error || (r.kind == LineKind::Value && r.display);
}

// Room for the fixed text of an entry and its strings unescaped, so that a large reply is
// written into one allocation without being moved.
std::size_t room(const LineResult& r) {
    // Keys and punctuation take 70 bytes, quotes and nulls at most 16 and the comma 1, which
    // leaves 25 of the 112 for the kind. Escapes can need more, as a control byte may become six;
    // the string then grows as usual.
    std::size_t size = 112 + (r.display ? r.display->size() : 0) + (r.error ? r.error->size() : 0);
    if (r.copy) {
        size += r.copy->formatted.size() + r.copy->plain.size() +
                (r.copy->unit ? r.copy->unit->size() : 0);
    }
    return size;
}

void append_entry(std::string& out, const LineResult& r) {
    if (shows(r)) {
        append_json(out, r);
    } else {
        out += "null";
    }
}

// The results as the elements of a JSON array, comma-separated: each as a whole object, or as
// the protocol's entry (`compact`).
void append_elements(std::string& out, std::span<const LineResult> results, bool compact) {
    std::size_t size = 0;
    for (const LineResult& r : results) {
        // 5 is "null" and its comma.
        size += compact && !shows(r) ? 5 : room(r);
    }
    out.reserve(out.size() + size + 2);
    bool first = true;
    for (const LineResult& r : results) {
        if (!first) {
            out += ',';
        }
        first = false;
        if (compact) {
            append_entry(out, r);
        } else {
            append_json(out, r);
        }
    }
}

} // namespace

std::size_t column_width(const LineResult& r) {
    if (r.kind == LineKind::Error) {
        return 1;
    }
    // Follows the same rule as shows(): a line that is written as null must take no width.
    if (r.kind != LineKind::Value || !r.display) {
        return 0;
    }
    // Code points: every byte but the continuation bytes of a sequence starts one.
    return static_cast<std::size_t>(std::count_if(r.display->begin(), r.display->end(), [](char c) {
        // Continuation bytes have 10 as their top bits: 0xA9 & 0xC0 is 0x80, so "é" (C3 A9) counts
        // once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string to_json(std::span<const LineResult> results) {
    std::string out = "[";
    append_elements(out, results, false);
    out += ']';
    return out;
}

std::string document_json(std::uint64_t number, std::size_t from,
                          std::span<const LineResult> results, std::size_t widest) {
    std::string out = fmt::format(R"({{"number":{},"from":{},"length":{},"results":[)", number,
                                  from, results.size());
    append_elements(out, results, true);
    fmt::format_to(std::back_inserter(out), R"(],"widest":{}}})", widest);
    return out;
}

std::string changes_json(std::uint64_t number, std::uint64_t since, std::size_t from,
                         std::span<const LineResult> held, std::span<const LineResult> results,
                         std::size_t widest) {
    std::string out = fmt::format(R"({{"number":{},"from":{},"length":{},"since":{},"changed":[)",
                                  number, from, results.size(), since);
    bool first = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const LineResult& now = results[i];
        if (i < held.size()) {
            const bool shown = shows(now);
            // An entry is left out when neither side shows anything, even if a comment became a
            // header, since both are written as null. If only one side shows something, or both do
            // and differ, it is written. Past the end of `held` each line is written, null
            // included; held lines beyond the new results are not mentioned, and "length" tells
            // the page that they are gone.
            if (shown == shows(held[i]) && (!shown || now == held[i])) {
                continue;
            }
        }
        out += first ? "[" : ",[";
        first = false;
        // The index counts from the first of `results`, not from the top of the sheet: `from` is
        // not added.
        fmt::format_to(std::back_inserter(out), "{},", i);
        append_entry(out, now);
        out += ']';
    }
    fmt::format_to(std::back_inserter(out), R"(],"widest":{}}})", widest);
    return out;
}

} // namespace line_results
