#pragma once

// Decimal values written as text in the engine's tests, so that tables of cases read as numbers.

#include "engine/decimal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace engine_test {

// The Decimal that a text such as "-12.5" stands for. A text that is no number fails the test
// and gives zero.
inline Decimal d(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const auto parsed = Decimal::parse(negative ? text.substr(1) : text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) {
        return Decimal{};
    }
    return negative ? -*parsed : *parsed;
}

} // namespace engine_test
