#pragma once

// Small text helpers shared by the core's modules.

#include <string_view>

namespace text {

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8
// counts as text, so it is never trimmed away.
std::string_view trim_white_space(std::string_view text);

} // namespace text
