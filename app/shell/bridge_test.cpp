/*
 * Checks parse_message on accepted and refused texts, and is_own_page on URIs that resemble the
 * program's origin; a failed refusal prints its input.
 */
#include "app/shell/bridge.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ParseMessage, ReadsCoreAndHostCalls) {
    auto core = parse_message(R"({"core":"evaluate","args":{"src":"1+1","sheetId":null}})");
    // A refusal ends the test here, because the lines below dereference the result.
    ASSERT_TRUE(core);
    EXPECT_EQ(core->kind, Message::Kind::core);
    EXPECT_EQ(core->name, "evaluate");
    EXPECT_EQ(core->args["src"], "1+1");

    auto host = parse_message(R"({"host":"app_version"})");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->kind, Message::Kind::host);
    EXPECT_TRUE(host->args.is_object());
    EXPECT_TRUE(host->args.empty());

    auto null_args = parse_message(R"({"core":"x","args":null})");
    ASSERT_TRUE(null_args);
    EXPECT_TRUE(null_args->args.is_object());
}

TEST(ParseMessage, RefusesWhatIsNotOneCall) {
    // The last three name one command correctly, so only the check on args can refuse them.
    for (const char* text : {
             "",
             "not json",
             "[]",
             "\"evaluate\"",
             "{}",
             R"({"core":1})",
             R"({"core":"a","host":"b"})",
             R"({"core":"a","args":[1]})",
             R"({"core":"a","args":"x"})",
             R"({"host":"listen","args":5})",
         }) {
        EXPECT_FALSE(parse_message(text)) << text;
    }
}

TEST(OwnPage, OnlyTheProgramsOriginCounts) {
    EXPECT_TRUE(is_own_page("mirel://localhost/index.html"));
    EXPECT_TRUE(is_own_page("mirel://localhost/"));
    // The bare origin is 17 characters with no path, so the size check refuses it; in the next two
    // the character at index 17 is '.' or ':' instead of '/'.
    for (const char* uri : {"mirel://localhost", "mirel://localhost.example/index.html",
                            "mirel://localhost:8080/index.html", "mirel://other/index.html",
                            "https://localhost/index.html", "about:blank", ""}) {
        EXPECT_FALSE(is_own_page(uri)) << uri;
    }
}

} // namespace
} // namespace shell
