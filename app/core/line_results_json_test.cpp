// The JSON of line results exactly as the pages receive it.

#include "app/core/line_results_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
              R"({"kind":"header","display":null,"error":null,"copy":null}])");
    EXPECT_EQ(line_results::to_json({}), "[]");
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
