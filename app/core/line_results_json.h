#pragma once

// The JSON of line results as the `evaluate` command replies to the pages: written by hand,
// because it is the largest reply and is sent after every pause in typing.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/sheet.h"

namespace line_results {

// The compact JSON of one result, appended to `out`: the keys "kind", "display", "error",
// "copy" in this order, absent fields as null. Invalid UTF-8 is written as U+FFFD.
void append_json(std::string& out, const LineResult& result);

// A reply holds results for this many lines at most. The line after them gets
// LINES_CUT_MESSAGE as its error instead of its result, and the lines after that nothing: the
// reply of a text of millions of short lines stays a few megabytes, and a page never builds
// more results than anyone can scroll through.
inline constexpr std::size_t MAX_RESULT_LINES = 100'000;
inline constexpr std::string_view LINES_CUT_MESSAGE = "only the first 100,000 lines get results";

// The compact JSON array of results: the reply of `evaluate`. A line without a result (empty,
// header, comment) is written as null, so that it costs a few bytes; beyond MAX_RESULT_LINES
// lines the array ends with the note above, so it may be shorter than the text.
std::string to_json(std::span<const LineResult> results);

// The part of `text` whose lines reach a reply: up to, not including, the line break that ends
// the line after MAX_RESULT_LINES lines (the whole text when it has fewer lines).
std::string_view reply_part(std::string_view text);

} // namespace line_results
