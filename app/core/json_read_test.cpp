/*
 * Checks what json_read::parse accepts and the exact position its errors name, for malformed text
 * and for nesting that goes too deep.
 */
#include "app/core/json_read.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

TEST(ParseJson, ReaderMessagesNameThePosition) {
    struct Case {
        std::string text;
        std::string ends_with;
    };
    // In the fourth text the reader stops at the 2, the seventh byte after the line break. In the
    // last, bracket and quote (2), the letters (100000) and the raw control character (1) give
    // column 100003.
    const std::vector<Case> cases = {
        {"{", " at line 1 column 1"},
        {"", " at line 1 column 0"},
        {"{\n", " at line 2 column 0"},
        {"{\"a\": 1,\n  \"b\" 2}", " at line 2 column 7"},
        {"[1, 2] x", " at line 1 column 8"},
        {"[1,]", " at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[\"" + std::string(100000, 'x') + "\u0001\"]", " at line 1 column 100003"},
    };
    for (const auto& c : cases) {
        const auto result = json_read::parse(c.text);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_TRUE(result.error().ends_with(c.ends_with)) << result.error();
        EXPECT_LT(result.error().size(), 300u) << "the token read is not repeated";
    }
}

TEST(ParseJson, NestingIsLimited) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(json_read::parse(nested(128)).has_value());
    const auto too_deep = json_read::parse(nested(129));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 129");

    // Brackets inside the string don't count. The object is level 1 and 17 bytes precede the
    // nested arrays, so their 128th bracket opens level 129 at column 17 + 128 = 145.
    const auto objects = json_read::parse("{\"a\": \"[[[\", \"b\":" + nested(200) + "}");
    ASSERT_FALSE(objects.has_value());
    EXPECT_EQ(objects.error(), "recursion limit exceeded at line 1 column 145");

    // The depth limit stops the reader before it can notice the missing closing brackets.
    const auto unclosed = json_read::parse(std::string(100000, '['));
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(ParseJson, RepeatedKeyKeepsTheLastValue) {
    // The two values of b differ in type, which shows that the later one replaces the earlier.
    const auto value = json_read::parse(R"({"b": 1, "a": 2, "b": {"x": 3}})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, json::parse(R"({"a": 2, "b": {"x": 3}})"));
}

} // namespace
