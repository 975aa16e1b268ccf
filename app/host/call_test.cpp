/*
 * Checks the single-reply rule of `Reply` with a sink that counts its calls and keeps the last
 * one. The cases cover late replies, dropped, overwritten and moved channels, a reply from another
 * thread, and the JSON text that is written.
 */
#include "app/host/call.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

struct Sent {
    int count = 0;
    bool ok = false;
    std::string text;
};

// The record is shared with the sink, so it can still be read after the channel is gone.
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
    // Checked after the block, so the destructor has also had its chance to send a second reply.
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
    // The assignment itself rejects the first call, while the channel taken over stays pending.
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
    // The lambda is mutable because replying empties the channel it owns; the join makes the
    // record readable here without a lock.
    std::thread([reply = std::move(reply)]() mutable { reply.resolve_json("null"); }).join();
    EXPECT_EQ(sent->count, 1);
    EXPECT_EQ(sent->text, "null");
}

TEST(Reply, WritesCompactJsonAndReplacesInvalidUtf8) {
    auto sent = std::make_shared<Sent>();
    Reply reply = recording(sent);
    nlohmann::ordered_json value;
    value["z"] = "line\nbreak \u2028 </script> \"q\"";
    // A lone 0xff is not valid UTF-8. It is written as U+FFFD, the bytes EF BF BD, instead of
    // making the dump throw.
    value["a"] = std::string("bad \xff byte");
    reply.resolve(value);
    EXPECT_EQ(
        sent->text,
        "{\"z\":\"line\\nbreak \u2028 </script> \\\"q\\\"\",\"a\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Dispatcher, DefaultKnowsNoCommandAndShellWordsTheRefusal) {
    EXPECT_EQ(not_found_message("evaluate"), "Command evaluate not found");
    // The name is quoted exactly as received, so its trailing space gives two spaces in the
    // message.
    EXPECT_EQ(not_found_message("get_settings "), "Command get_settings  not found");
}

} // namespace
} // namespace host
