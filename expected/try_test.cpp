/*
 * Checks that TRY hands out the value on success and leaves the enclosing function with the error
 * otherwise. The first two tests run total, which chains three steps and logs each one passed in a
 * vector owned by the caller, so the log can still be read after an early return. The other tests
 * use lambdas, since TRY returns from the innermost function or lambda around it.
 */
#include "expected/try.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Text = std::expected<std::string, std::string>;

Text text_or(bool ok, std::string value) {
    if (!ok) {
        return std::unexpected("no " + value);
    }
    return value;
}

std::expected<void, std::string> check(bool ok) {
    if (!ok) {
        return std::unexpected("check failed");
    }
    return {};
}

// Records how far it got, so a test can tell the early return from running on.
std::expected<std::size_t, std::string> total(bool first, bool second, bool third,
                                              std::vector<std::string>& reached) {
    const std::string a = TRY(text_or(first, "first"));
    reached.push_back(a);
    // With expected<void, ...> there is no value to take, so TRY stands alone as a statement.
    TRY(check(second));
    reached.push_back("checked");
    const std::string b = TRY(text_or(third, "third"));
    reached.push_back(b);
    return a.size() + b.size();
}

TEST(Try, GivesTheValuesAndRunsOnWhenEveryStepSucceeds) {
    std::vector<std::string> reached;
    const auto result = total(true, true, true, reached);
    ASSERT_TRUE(result.has_value());
    // "first" and "third" have five letters each.
    EXPECT_EQ(*result, 10U);
    EXPECT_EQ(reached, (std::vector<std::string>{"first", "checked", "third"}));
}

TEST(Try, ReturnsTheFirstErrorAndRunsNothingAfterIt) {
    struct Case {
        bool first, second, third;
        std::string error;
        std::vector<std::string> reached;
    };
    // In the last row every step would fail, yet only the first error is reported and nothing is
    // logged.
    const Case cases[] = {
        {false, true, true, "no first", {}},
        {true, false, true, "check failed", {"first"}},
        {true, true, false, "no third", {"first", "checked"}},
        {false, false, false, "no first", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reached;
        const auto result = total(c.first, c.second, c.third, reached);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(reached, c.reached);
    }
}

TEST(Try, EvaluatesItsExpressionOnce) {
    int calls = 0;
    const auto counted = [&]() -> Text {
        ++calls;
        return std::string("x");
    };
    // Each TRY opens its own block, so two in one expression do not clash over the macro's local
    // variable. One call per TRY gives 2; evaluating the argument twice would give 4.
    const auto run = [&]() -> Text { return TRY(counted()) + TRY(counted()); };
    EXPECT_EQ(run(), Text("xx"));
    EXPECT_EQ(calls, 2);
}

TEST(Try, MovesAMoveOnlyValueOut) {
    const auto make = [](bool ok) -> std::expected<std::unique_ptr<int>, std::string> {
        if (!ok) {
            return std::unexpected("none");
        }
        return std::make_unique<int>(7);
    };
    const auto use = [&](bool ok) -> std::expected<int, std::string> {
        // A unique_ptr cannot be copied, so this compiles only if TRY moves the value out.
        std::unique_ptr<int> held = TRY(make(ok));
        return *held + 1;
    };
    EXPECT_EQ(use(true), 8);
    EXPECT_EQ(use(false).error(), "none");
}

TEST(Try, TakesAnLvalueAndLeavesItsValueMovedFrom) {
    const auto run = [](Text& held) -> std::expected<std::string, std::string> {
        // The macro binds a reference to held itself, so the string is moved out of the caller's
        // object.
        std::string value = TRY(held);
        return value + "!";
    };
    Text good = std::string("value");
    EXPECT_EQ(run(good), Text("value!"));
    Text bad = std::unexpected(std::string("bad"));
    EXPECT_EQ(run(bad).error(), "bad");
}

TEST(Try, ConvertsTheErrorToTheEnclosingFunctionsErrorType) {
    struct Failure {
        std::string message;
        // The constructor must stay implicit: TRY returns an unexpected string, which has to
        // convert to this type in a return statement.
        Failure(std::string text) : message(std::move(text)) {}
    };
    const auto run = [](bool ok) -> std::expected<int, Failure> {
        const std::string text = TRY(text_or(ok, "text"));
        return static_cast<int>(text.size());
    };
    EXPECT_EQ(run(true).value(), 4);
    EXPECT_EQ(run(false).error().message, "no text");
}

TEST(Try, TakesTemplateArgumentsWithCommas) {
    const auto pair = []() -> std::expected<std::pair<int, int>, std::string> {
        return std::pair<int, int>{1, 2};
    };
    const auto run = [&]() -> std::expected<int, std::string> {
        // The preprocessor splits this argument at the comma between the template arguments; the
        // variadic macro joins the pieces again.
        const auto [a, b] = TRY(std::expected<std::pair<int, int>, std::string>(pair()));
        return a + b;
    };
    EXPECT_EQ(run(), 3);
}

} // namespace
