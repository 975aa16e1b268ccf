// Reading the JSON text of a page's message. A message is mostly one long string (a sheet's
// text, sent with every evaluation and save), read on the main thread while every window waits:
// nlohmann's parser takes such a string a byte at a time, at about 100 MB/s. This reader takes
// the same texts to the same values, with strings read a run of plain bytes at a time.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace shell::message_json {

// The value of the JSON text, exactly as nlohmann::json::parse(text, nullptr, false) gives it:
// a discarded value for text that is not JSON. Anything the reader does not take itself (text
// that is not JSON, nesting deeper than it goes) is read by nlohmann, so that the outcome is
// always nlohmann's.
nlohmann::json parse(std::string_view text);

} // namespace shell::message_json
