// The JSON of line results exactly as the pages receive it.

#include "app/core/line_results_json.h"

#include <gtest/gtest.h>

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

} // namespace
