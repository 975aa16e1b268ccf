// The JSON of line results exactly as the pages receive it.

#include "app/core/line_results_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono;

EvalOptions options() {
    EvalOptions o;
    o.now = {sys_days{2026y / December / 17}, hours{14} + minutes{30}};
    return o;
}

TEST(LineResultsJson, ValueAndErrorLinesInTheirExactForm) {
    const auto results = evaluate_sheet("1234.5\n5 +\n25%\n1500 m\ntoday\n# h", options());
    EXPECT_EQ(line_results::to_json(results),
              R"([{"kind":"value","display":"1,234.5","error":null,)"
              R"("copy":{"formatted":"1,234.5","plain":"1234.5","unit":null}},)"
              R"({"kind":"error","display":null,"error":"incomplete expression","copy":null},)"
              R"({"kind":"value","display":"25%","error":null,)"
              R"("copy":{"formatted":"25","plain":"25","unit":"%"}},)"
              R"({"kind":"value","display":"1,500 m","error":null,)"
              R"("copy":{"formatted":"1,500","plain":"1500","unit":"m"}},)"
              R"({"kind":"value","display":"Thu, 17 Dec 2026","error":null,"copy":null},)"
              R"(null])");
    EXPECT_EQ(line_results::to_json({}), "[]");
}

TEST(LineResultsJson, LinesWithoutAResultCostAFewBytes) {
    EXPECT_EQ(line_results::to_json(evaluate_sheet("\n# Head\n// note\nRent:\n  \n2", options())),
              R"([null,null,null,null,null,{"kind":"value","display":"2","error":null,)"
              R"("copy":{"formatted":"2","plain":"2","unit":null}}])");
}

TEST(LineResultsJson, ARepliesLinesEndWithANoteAfterTheFirstHundredThousand) {
    using line_results::MAX_RESULT_LINES;
    const std::string note =
        R"({"kind":"error","display":null,"error":"only the first 100,000 lines get results",)"
        R"("copy":null})";
    const auto lines_of = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += i == 0 ? "7" : "\n7";
        }
        return text;
    };
    const struct {
        std::size_t lines;
        bool noted;
    } cases[] = {{MAX_RESULT_LINES - 1, false},
                 {MAX_RESULT_LINES, false},
                 {MAX_RESULT_LINES + 1, true},
                 {MAX_RESULT_LINES + 2, true},
                 {3 * MAX_RESULT_LINES, true}};
    for (const auto& c : cases) {
        const std::string text = lines_of(c.lines);
        const std::string_view part = line_results::reply_part(text);
        // The text is evaluated up to the line that gets the note, and the reply is the same
        // whether the rest was evaluated or not.
        EXPECT_EQ(part,
                  std::string_view(text).substr(0, std::min(text.size(), 2 * MAX_RESULT_LINES + 1)))
            << c.lines;
        const std::string json = line_results::to_json(evaluate_sheet(part, options()));
        EXPECT_EQ(json, line_results::to_json(evaluate_sheet(text, options()))) << c.lines;
        const std::string value = R"({"kind":"value","display":"7","error":null,)"
                                  R"("copy":{"formatted":"7","plain":"7","unit":null}})";
        const std::size_t shown = std::min(c.lines, MAX_RESULT_LINES);
        EXPECT_EQ(json.size(), 2 + shown * (value.size() + 1) - 1 + (c.noted ? note.size() + 1 : 0))
            << c.lines;
        EXPECT_EQ(json.ends_with(note + "]"), c.noted) << c.lines;
    }
    EXPECT_EQ(line_results::reply_part(""), "");
    EXPECT_EQ(line_results::reply_part("a\nb\n"), "a\nb\n");
}

// A page that shows a few lines of many asks for theirs: the reply holds those lines' entries of
// the whole reply, the line they start at, and the width of the widest result of every line.
TEST(LineResultsJson, AWindowHoldsItsLinesEntriesAndTheWidestResultOfAll) {
    const auto results = evaluate_sheet("1\n# h\n5 +\n123456789\n\u00e9t\u00e9 = 2\n3", options());
    const auto whole = nlohmann::json::parse(line_results::to_json(results));
    const struct {
        std::size_t first, end, shown_from, shown_to;
    } cases[] = {{0, 6, 0, 6}, {1, 3, 1, 3}, {4, 100, 4, 6},
                 {2, 2, 2, 2}, {6, 9, 6, 6}, {50, 60, 6, 6}};
    for (const auto& c : cases) {
        const auto reply =
            nlohmann::json::parse(line_results::window_json(results, {c.first, c.end}));
        EXPECT_EQ(reply["from"], c.first) << c.first;
        EXPECT_EQ(reply["widest"], 11) << c.first; // "123,456,789"
        const nlohmann::json expected(whole.begin() + static_cast<std::ptrdiff_t>(c.shown_from),
                                      whole.begin() + static_cast<std::ptrdiff_t>(c.shown_to));
        EXPECT_EQ(reply["results"], expected) << c.first;
    }
    // An error counts 1, a display its code points, lines without a result nothing.
    const auto widest = [](std::string_view text) {
        return nlohmann::json::parse(
            line_results::window_json(evaluate_sheet(text, options()), {0, 0}))["widest"];
    };
    EXPECT_EQ(widest("# only a header\n// and a comment"), 0);
    EXPECT_EQ(widest("5 +"), 1);
    EXPECT_EQ(widest("5 +\n7"), 1);
    // Grouped with narrow spaces, each one character of three bytes: "1 234 567".
    auto spaced = options();
    spaced.number_format = NumberFormat::Space;
    EXPECT_EQ(nlohmann::json::parse(
                  line_results::window_json(evaluate_sheet("1234567", spaced), {0, 0}))["widest"],
              9);
    EXPECT_EQ(line_results::window_json({}, {0, 10}), R"({"from":0,"results":[],"widest":0})");
}

// Beyond the lines that get results the window ends with the note, as the whole reply does.
TEST(LineResultsJson, AWindowPastTheLinesThatGetResultsEndsWithTheNote) {
    using line_results::MAX_RESULT_LINES;
    std::string text = "1";
    for (std::size_t i = 0; i < MAX_RESULT_LINES + 5; ++i) {
        text += "\n22";
    }
    const auto reply = nlohmann::json::parse(line_results::window_json(
        evaluate_sheet(text, options()), {MAX_RESULT_LINES - 1, MAX_RESULT_LINES + 3}));
    ASSERT_EQ(reply["results"].size(), 2u);
    EXPECT_EQ(reply["results"][0]["display"], "22");
    EXPECT_EQ(reply["results"][1]["error"], "only the first 100,000 lines get results");
    EXPECT_EQ(reply["widest"], 2);
    // Every window of the text says where the note is, also one past it and one before it; a
    // window of a text whose every line gets its result says nothing of a note.
    const auto results = evaluate_sheet(text, options());
    const nlohmann::json note = {{"line", 100'000},
                                 {"error", "only the first 100,000 lines get results"}};
    for (const line_results::LineWindow window :
         {line_results::LineWindow{0, 10}, {MAX_RESULT_LINES + 2, MAX_RESULT_LINES + 5}}) {
        const auto some = nlohmann::json::parse(line_results::window_json(results, window));
        EXPECT_EQ(some["note"], note) << window.first;
    }
    EXPECT_FALSE(
        nlohmann::json::parse(line_results::window_json(evaluate_sheet("1\n2", options()), {0, 2}))
            .contains("note"));
}

TEST(LineResultsJson, EscapesQuotesControlsAndInvalidUtf8) {
    LineResult r;
    r.kind = LineKind::Error;
    r.error = std::string("a\"b\\c\n\t\x01\x1f \xc3\xa9 \xef\xbf\xbd \xff\xc3(") + "\xe2\x82";
    std::string out;
    line_results::append_json(out, r);
    EXPECT_EQ(out,
              "{\"kind\":\"error\",\"display\":null,\"error\":"
              "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f \xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd("
              "\xef\xbf\xbd\xef\xbf\xbd\",\"copy\":null}");
}

TEST(LineResultsJson, MessagesWithUserTextStayValid) {
    // An unexpected byte that is not UTF-8 shows as U+FFFD in the message and the JSON.
    const auto json = line_results::to_json(evaluate_sheet("5 \xff", options()));
    EXPECT_EQ(json, "[{\"kind\":\"error\",\"display\":null,"
                    "\"error\":\"unexpected character '\xef\xbf\xbd'\",\"copy\":null}]");
}

// A numbered reply holds the whole array; a reply against held results holds each entry that
// differs from the held one's, or that the held results lack, as [index, entry].
TEST(LineResultsJson, ChangesAgainstHeldResultsHoldOnlyTheEntriesThatDiffer) {
    const auto results = [](std::string_view text) { return evaluate_sheet(text, options()); };
    const auto entry = [](std::string_view text) {
        return nlohmann::json::parse(line_results::to_json(evaluate_sheet(text, options())))[0];
    };
    EXPECT_EQ(nlohmann::json::parse(line_results::numbered_json(results("1\n# h"), 4)),
              nlohmann::json::parse(R"({"number":4,"results":)" +
                                    line_results::to_json(results("1\n# h")) + "}"));
    const struct {
        std::string_view held, now;
        nlohmann::json changed;
    } cases[] = {
        {"1\n2\n3", "1\n2\n3", nlohmann::json::array()},
        {"1\n2\n3", "1\n5\n3", {{1, entry("5")}}},
        {"1\n2", "1\n2\n# h\n4", {{2, nullptr}, {3, entry("4")}}},
        {"1\n2\n3", "1", nlohmann::json::array()},
        {"1\n// a\n3", "1\n# b\n3", nlohmann::json::array()},
        {"1\n2 +", "1\n2 -", nlohmann::json::array()},
        {"1\n2 +", "1\n2 + x", {{1, entry("2 + x")}}},
        {"1 m\n2", "1 km\n2", {{0, entry("1 km")}}},
    };
    for (const auto& c : cases) {
        const auto reply = nlohmann::json::parse(
            line_results::changes_json(results(c.held), results(c.now), 3, 4));
        EXPECT_EQ(reply, (nlohmann::json{{"number", 4},
                                         {"since", 3},
                                         {"length", results(c.now).size()},
                                         {"changed", c.changed}}))
            << c.held << " -> " << c.now;
    }
}

} // namespace
