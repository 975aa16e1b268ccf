#pragma once

// The JSON of line results as the `evaluate` command replies to the pages: written by hand,
// because it is the largest reply and is sent after every pause in typing.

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

// The lines of a text whose results a page asks for: from `first` up to, not including, `end`.
struct LineWindow {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The reply for a page that shows a few lines of many and asks for the results of those only: a
// JSON object with "from" (the window's first line), "results" (the entries of the array that
// `to_json` writes, from that line to the window's end or the array's end) and "widest" (the
// characters that the widest result of every line takes in the results column: a value's
// display in code points, 1 for an error), so that the column still fits every line; for a text
// of more lines than get results also "note", {"line", "error"}: the line that holds the note
// (MAX_RESULT_LINES, counted from 0) and the note, which a page scrolled past that line shows
// where it can be seen. Its size follows the window, not the text.
std::string window_json(std::span<const LineResult> results, LineWindow window);

// A whole reply with its number, for a page that keeps the results of the replies it gets:
// {"number": number, "results": the array that `to_json` writes}.
std::string numbered_json(std::span<const LineResult> results, std::uint64_t number);

// The reply for a page that holds the results of an earlier reply, numbered `since` (`held`):
// {"number": number, "since": since, "length": the number of entries of the array that `to_json`
// would write, "changed": [[index, entry], ...]}, each entry written as in that array, for every
// index whose entry differs from the held reply's or that the held reply lacks, in order. After
// a key, it holds the lines whose results changed rather than every line's.
std::string changes_json(std::span<const LineResult> held, std::span<const LineResult> results,
                         std::uint64_t since, std::uint64_t number);

// The part of `text` whose lines reach a reply: up to, not including, the line break that ends
// the line after MAX_RESULT_LINES lines (the whole text when it has fewer lines).
std::string_view reply_part(std::string_view text);

} // namespace line_results
