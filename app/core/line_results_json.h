#pragma once

// The JSON of line results: the `evaluate` command's reply in the form every caller reads (one
// object per line), and the replies of the pages' document protocol (the lines a page asks for,
// or what changed since its last reply). Written by hand: these are the largest replies, sent
// after every pause in typing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/sheet.h"

namespace line_results {

// The compact JSON of one result, appended to `out`: the keys "kind", "display", "error",
// "copy" in this order, absent fields as null. Invalid UTF-8 is written as U+FFFD.
void append_json(std::string& out, const LineResult& result);

// The compact JSON array of results, one object per result: the reply of a plain `evaluate`.
std::string to_json(std::span<const LineResult> results);

// The characters a result takes in the results column: a value's display in code points, 1 for
// an error, 0 for a line that shows nothing there.
std::size_t column_width(const LineResult& result);

// The replies of the document protocol (window_documents.h). Only here is a line that shows
// nothing in the results column (empty, header, comment, a value without display) written as
// null rather than as its object, so that a reply of many such lines stays small.
//
// A reply with results: {"number", "from", "length", "results", "widest"}: the reply's number,
// the first line it holds results for, how many, their entries and the widest result's column
// width (see `column_width`) among the lines evaluated.
std::string document_json(std::uint64_t number, std::size_t from,
                          std::span<const LineResult> results, std::size_t widest);

// A reply of what changed against the results of the reply numbered `since` (`held`), which
// started at the same line: {"number", "from", "length", "since", "changed", "widest"}, where
// "changed" holds [index, entry] for each index into the results whose entry differs from the
// held one or that the held results lack, in order.
std::string changes_json(std::uint64_t number, std::uint64_t since, std::size_t from,
                         std::span<const LineResult> held, std::span<const LineResult> results,
                         std::size_t widest);

// The reply to a call that a newer one of the same window passed over: its results would never
// be shown.
inline constexpr std::string_view SUPERSEDED = R"({"superseded":true})";
// The reply to a call that sent edits against a text the window doesn't keep (or that don't
// fit it): the page sends the whole text.
inline constexpr std::string_view NEEDS_TEXT = R"({"needsText":true})";

} // namespace line_results
