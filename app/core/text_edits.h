#pragma once

// A page's text sent as its edits against a text the program already holds. Pages count
// positions as their editor does, in UTF-16 code units; the program holds UTF-8.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace text_edits {

// The code units [from, to) of the text, replaced by `insert`.
struct Change {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string_view insert;
};

// The changes of a JSON array of [from, to, insert] triples, positions being whole numbers with
// from ≤ to and each change starting at or after the end of the one before; none for any other
// value. The views point into `changes`.
std::optional<std::vector<Change>> read(const nlohmann::json& changes);

// `base` with `changes` (as `read` gives them) made, or none when a change reaches past the end
// of `base` or one of its positions falls between the two halves of a character that UTF-16
// writes as a surrogate pair. `base` is UTF-8.
std::optional<std::string> apply(std::string_view base, std::span<const Change> changes);

} // namespace text_edits
