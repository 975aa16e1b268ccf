#pragma once

// Reading a command's arguments from the JSON object a page sent. A required key that is missing,
// a value of the wrong JSON type, or arguments that are not an object fail before the command's
// body runs, with a message naming the command and the key; the pages never show it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace commands::args {

// The text under `key`. The view points into `args`.
std::expected<std::string_view, std::string> text(const nlohmann::json& args,
                                                  std::string_view command, std::string_view key);

// The text under `key`, or none when the key is missing or null.
std::expected<std::optional<std::string_view>, std::string>
optional_text(const nlohmann::json& args, std::string_view command, std::string_view key);

// A whole number at or above 0, as JSON reads it (unsigned) or as a program builds it; none for
// any other value.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// The whole number under `key`.
std::expected<std::uint64_t, std::string> whole(const nlohmann::json& args,
                                                std::string_view command, std::string_view key);

// The whole number under `key`, or none when the key is missing or null.
std::expected<std::optional<std::uint64_t>, std::string>
optional_whole_number(const nlohmann::json& args, std::string_view command, std::string_view key);

// The lines [first, end) under `key`, given as an array of two whole numbers with the first not
// above the second; none when the key is missing or null.
std::expected<std::optional<std::pair<std::size_t, std::size_t>>, std::string>
optional_line_range(const nlohmann::json& args, std::string_view command, std::string_view key);

// The boolean under `key`.
std::expected<bool, std::string> boolean(const nlohmann::json& args, std::string_view command,
                                         std::string_view key);

// Any JSON value under `key` (required; `null` counts as present).
std::expected<const nlohmann::json*, std::string>
value(const nlohmann::json& args, std::string_view command, std::string_view key);

} // namespace commands::args
