// The JSON of line results exactly as callers receive it: every line's object in the plain
// reply, the compact entries only in the document protocol's replies.

#include "app/core/line_results_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono;

// Fixes the clock, so that `today` has the same display on every run.
EvalOptions options() {
    EvalOptions o;
    o.now = {sys_days{2026y / December / 17}, hours{14} + minutes{30}};
    return o;
}

TEST(LineResultsJson, ValueAndErrorLinesInTheirExactForm) {
    // One line for each shape of result: a plain number, an error, a value with a unit, a date,
    // which has a display but nothing to copy, and a header, which the plain reply still writes as
    // a whole object.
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
              R"({"kind":"header","display":null,"error":null,"copy":null}])");
    EXPECT_EQ(line_results::to_json({}), "[]");
}

// The document protocol's reply: the lines asked for, a line that shows nothing there as null.
TEST(LineResultsJson, DocumentRepliesWriteLinesWithoutAResultAsNull) {
    const auto results = evaluate_sheet("\n# Head\n// note\nRent:\n  \n2\n1 +", options());
    // The sheet has seven lines, and subspan(4) leaves the blank one, "2" and "1 +". document_json
    // does not cut the results itself: the 4 given as `from` and the 1 given as `widest` are only
    // copied into the reply.
    EXPECT_EQ(line_results::document_json(7, 4, std::span(results).subspan(4), 1),
              R"({"number":7,"from":4,"length":3,"results":[null,)"
              R"({"kind":"value","display":"2","error":null,)"
              R"("copy":{"formatted":"2","plain":"2","unit":null}},)"
              R"({"kind":"error","display":null,"error":"incomplete expression","copy":null}],)"
              R"("widest":1})");
    EXPECT_EQ(line_results::document_json(1, 0, {}, 0),
              R"({"number":1,"from":0,"length":0,"results":[],"widest":0})");
}

TEST(LineResultsJson, ColumnWidthCountsCodePointsAndAnErrorAsOne) {
    auto results = evaluate_sheet("1234.5\n5 +\n# h\n1", options());
    results[3].display = "\xC3\xA9 \xE2\x82\xAC"; // "é €": three code points
    std::vector<std::size_t> widths;
    for (const auto& r : results) {
        widths.push_back(line_results::column_width(r));
    }
    // "1,234.5" has seven characters with its separator, the error counts as 1 and the header as
    // 0.
    EXPECT_EQ(widths, (std::vector<std::size_t>{7, 1, 0, 3}));
}

TEST(LineResultsJson, EscapesQuotesControlsAndInvalidUtf8) {
    LineResult r;
    r.kind = LineKind::Error;
    // The stray 0xFF and the 0xC3 cut short by "(" give one U+FFFD each, and the parenthesis is
    // kept. The unfinished E2 82 at the end gives two, one for each byte. The U+FFFD that is
    // already in the text is well formed and passes unchanged.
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

// A reply against held results holds each entry that differs from the held one's, or that the
// held results lack, as [index, entry].
TEST(LineResultsJson, ChangesAgainstHeldResultsHoldOnlyTheEntriesThatDiffer) {
    const auto results = [](std::string_view text) { return evaluate_sheet(text, options()); };
    // Takes the expected entry from the plain reply of a one-line sheet. The replies are compared
    // as parsed values, so this test does not check the order of keys or the exact text.
    const auto entry = [](std::string_view text) {
        return nlohmann::json::parse(line_results::to_json(evaluate_sheet(text, options())))[0];
    };
    // In `changed`, each inner pair is [index, entry]. nlohmann turns a braced list of pairs into
    // an object only if each pair begins with a string, so these, which begin with numbers, stay
    // arrays. Of the cases without a change, the shortened sheet shows it only in "length", the
    // comment that became a header is null on both sides, and "2 +" and "2 -" give equal errors.
    // The added header appears as null because the held results have no line there.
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
        // 4, 3, 2 and 9 are arbitrary and must come back unchanged. With `from` at 2 the expected
        // indices still start at 0, which shows that they are relative to it.
        const auto reply = nlohmann::json::parse(
            line_results::changes_json(4, 3, 2, results(c.held), results(c.now), 9));
        EXPECT_EQ(reply, (nlohmann::json{{"number", 4},
                                         {"from", 2},
                                         {"length", results(c.now).size()},
                                         {"since", 3},
                                         {"changed", c.changed},
                                         {"widest", 9}}))
            << c.held << " -> " << c.now;
    }
}

} // namespace
