#pragma once

// The JSON of line results as the `evaluate` command replies to the pages: written by hand,
// because it is the largest reply and is sent after every pause in typing.

#include <span>
#include <string>

#include "engine/sheet.h"

namespace line_results {

// The compact JSON of one result, appended to `out`: the keys "kind", "display", "error",
// "copy" in this order, absent fields as null. Invalid UTF-8 is written as U+FFFD.
void append_json(std::string& out, const LineResult& result);

// The compact JSON array of results: the reply of `evaluate`.
std::string to_json(std::span<const LineResult> results);

} // namespace line_results
