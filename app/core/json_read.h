#pragma once

// Reading JSON text that comes from outside the program (settings.json) into a value that is safe
// to walk.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_read {

// Parses the whole text as one JSON value (only white space may follow it). Nesting deeper than
// 128 arrays and objects is refused, so no later walk over the value can exhaust the stack; a
// repeated key keeps its last value. The error is the reader's message, ending with
// " at line {} column {}" and the position of the fault.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

} // namespace json_read
