/*
 * Tests version parsing, writing and ordering on literal texts. The helper turns a text into a
 * version and reports a failed parse itself, so the tests can compare results directly.
 */
#include "app/config/semver.h"

#include <gtest/gtest.h>

namespace config {
namespace {

SemVer v(std::string_view text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    // A failed parse is recorded above and the test goes on with 0.0.0, where reading the missing
    // value would throw.
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAndWritesBack) {
    // The last text holds the largest 64-bit value; the rejection test below uses the number one
    // above it.
    for (std::string_view text : {"0.2.0", "10.20.30", "1.0.0-rc.1", "1.0.0-alpha-a.b-c+build.5",
                                  "1.0.0+20130313144700", "18446744073709551615.0.0"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
    auto x = v("1.2.3-beta.11+exp.sha.5114f85");
    EXPECT_EQ(x.major, 1u);
    EXPECT_EQ(x.minor, 2u);
    EXPECT_EQ(x.patch, 3u);
    EXPECT_EQ(x.pre, (std::vector<std::string>{"beta", "11"}));
    EXPECT_EQ(x.build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

TEST(SemVer, RejectsMalformedTexts) {
    for (std::string_view text :
         {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
          "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1.2.x", "-1.2.3",
          "18446744073709551616.0.0", "1.2.3+a+b"}) {
        EXPECT_FALSE(SemVer::parse(text).has_value()) << text;
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Ascending, each strictly before the next.
    const char* order[] = {"0.1.9",      "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta",
                           "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",
                           "0.2.0",      "0.2.1",        "0.10.0",        "1.0.0",
                           "2.0.0",      "10.0.0"};
    // Only neighbours are compared, in both directions. The pairs include "beta.2" before
    // "beta.11" and 0.2.1 before 0.10.0, which plain text order would reverse.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_LT(v(order[i]), v(order[i + 1])) << order[i] << " < " << order[i + 1];
        EXPECT_GT(v(order[i + 1]), v(order[i]));
    }
    // Equality goes through the ordering, so differing build metadata doesn't count.
    EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_EQ(v("1.0.0-x+a"), v("1.0.0-x"));
}

} // namespace
} // namespace config
