#include "app/shell/bridge.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

struct Sent {
    int count = 0;
    bool ok = false;
    std::string text;
};

Reply recording(const std::shared_ptr<Sent>& sent) {
    return Reply([sent](bool ok, std::string text) {
        ++sent->count;
        sent->ok = ok;
        sent->text = std::move(text);
    });
}

TEST(Reply, DeliversExactlyTheFirstReply) {
    auto sent = std::make_shared<Sent>();
    {
        Reply reply = recording(sent);
        reply.resolve(nlohmann::json{{"a", 1}});
        reply.reject("late");
        reply.resolve_json("2");
        EXPECT_FALSE(reply.pending());
    }
    EXPECT_EQ(sent->count, 1);
    EXPECT_TRUE(sent->ok);
    EXPECT_EQ(sent->text, R"({"a":1})");
}

TEST(Reply, DroppedOrOverwrittenChannelRejectsInsteadOfHanging) {
    auto dropped = std::make_shared<Sent>();
    { Reply reply = recording(dropped); }
    EXPECT_EQ(dropped->count, 1);
    EXPECT_FALSE(dropped->ok);

    auto overwritten = std::make_shared<Sent>();
    auto other = std::make_shared<Sent>();
    Reply reply = recording(overwritten);
    reply = recording(other);
    EXPECT_EQ(overwritten->count, 1);
    EXPECT_FALSE(overwritten->ok);
    EXPECT_EQ(other->count, 0);

    // A moved-from channel is empty: only the new owner replies.
    Reply moved = std::move(reply);
    EXPECT_FALSE(reply.pending());
    moved.reject("no");
    EXPECT_EQ(other->count, 1);
    EXPECT_EQ(other->text, "no");
}

TEST(Reply, ResolvesFromAnotherThread) {
    auto sent = std::make_shared<Sent>();
    Reply reply = recording(sent);
    std::thread([reply = std::move(reply)]() mutable { reply.resolve_json("null"); }).join();
    EXPECT_EQ(sent->count, 1);
    EXPECT_EQ(sent->text, "null");
}

TEST(Reply, WritesCompactJsonAndReplacesInvalidUtf8) {
    auto sent = std::make_shared<Sent>();
    Reply reply = recording(sent);
    nlohmann::ordered_json value;
    value["z"] = "line\nbreak \u2028 </script> \"q\"";
    value["a"] = std::string("bad \xff byte");
    reply.resolve(value);
    EXPECT_EQ(
        sent->text,
        "{\"z\":\"line\\nbreak \u2028 </script> \\\"q\\\"\",\"a\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Dispatcher, DefaultKnowsNoCommandAndShellWordsTheRefusal) {
    EXPECT_EQ(not_found_message("evaluate"), "Command evaluate not found");
    EXPECT_EQ(not_found_message("get_settings "), "Command get_settings  not found");
}

TEST(ParseMessage, ReadsCoreAndHostCalls) {
    auto core = parse_message(R"({"core":"evaluate","args":{"src":"1+1","sheetId":null}})");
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
    for (const char* uri : {"mirel://localhost", "mirel://localhost.example/index.html",
                            "mirel://localhost:8080/index.html", "mirel://other/index.html",
                            "https://localhost/index.html", "about:blank", ""}) {
        EXPECT_FALSE(is_own_page(uri)) << uri;
    }
}

} // namespace
} // namespace shell
