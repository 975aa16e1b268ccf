// The pages' document protocol of `evaluate` and `save_sheet`, through the real commands: kept
// texts and their versions, edits, stale and foreign versions, the lines asked for, changes
// since a reply, superseded calls, and the memory the evaluators keep.

#include <future>
#include <thread>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/core/command_state_test_support.h"
#include "app/core/commands.h"

namespace {

using namespace store_test;
using nlohmann::json;

// A text of `lines` lines: "x = 1", then "x + 1", "x + 2"… (line i shows i + 1).
std::string counting(int lines) {
    std::string src = "x = 1";
    for (int i = 1; i < lines; ++i) {
        src += "\nx + " + std::to_string(i);
    }
    return src;
}

// Positions count UTF-16 code units, as the pages' editor does.
std::size_t units(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        length += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return length;
}

json against(std::uint64_t base, const json& changes) {
    return json{{"base", base}, {"changes", changes}};
}

json want(const json& lines, const json& since = nullptr) {
    return json{{"lines", lines}, {"since", since}};
}

const json NEEDS_TEXT = {{"needsText", true}};

class Documents : public command_test::StateTest {
protected:
    fake::Answer answer(const std::string& command, const json& args,
                        const std::string& window = "main") {
        return fake::invoke(host_, commands::dispatch, command, args, window).answer;
    }
    // The reply of a call of the protocol, as parsed JSON.
    json call(const json& args, const std::string& window = "main") {
        const auto got = answer("evaluate", args, window);
        EXPECT_TRUE(got.ok) << got.text;
        return got.ok ? json::parse(got.text) : json();
    }
    // The plain reply for a text: every line's result.
    json plain(const std::string& src) { return call({{"src", src}}); }
};

// The reply holds the lines asked for (every line without `lines`), the same for a small text
// answered at once and a large one answered from the blocking pool; past the line that once cut
// every reply short too. Its entries are those of the plain reply, null for a line that shows
// nothing in the results column, and "widest" is the widest result among the lines evaluated.
TEST_F(Documents, RepliesHoldTheLinesAskedFor) {
    const json every = call({{"version", 1}, {"text", "1234.5\n# h\n\n5 +"}, {"want", nullptr}});
    const json whole = plain("1234.5\n# h\n\n5 +");
    EXPECT_EQ(every, (json{{"number", every["number"]},
                           {"from", 0},
                           {"length", 4},
                           {"results", {whole[0], nullptr, nullptr, whole[3]}},
                           {"widest", 7}}));
    for (const int lines : {50, 120'000, 200'001}) {
        const std::string src = counting(lines);
        const json part = call({{"version", 2}, {"text", src}, {"want", want({10, 13})}});
        EXPECT_EQ(part["from"], 10) << lines;
        EXPECT_EQ(part["length"], 3) << lines;
        EXPECT_EQ(part["results"], json::parse(plain("11\n12\n13").dump())) << lines;
        EXPECT_EQ(part["widest"], 2) << lines;
        // Scrolled to the end: the last lines' results, whatever the text's length.
        const json end =
            call({{"version", 3}, {"text", src}, {"want", want({lines - 2, lines + 5})}});
        EXPECT_EQ(end["from"], lines - 2) << lines;
        ASSERT_EQ(end["results"].size(), 2u) << lines;
        EXPECT_EQ(end["results"][1]["display"], plain(std::to_string(lines))[0]["display"]);
    }
    // Past the end, or no line at all (a text on its way in pieces): no results.
    EXPECT_EQ(call({{"version", 4}, {"text", "1\n2"}, {"want", want({5, 9})}})["length"], 0);
    EXPECT_EQ(call({{"version", 5}, {"text", "1\n2"}, {"want", want({1, 1})}})["results"],
              json::array());
}

// Edits against the text the window keeps make the text evaluated, recorded for the sheet and
// kept for the next edits, for a small text and a large one alike. Each window keeps its own;
// edits against a version the window doesn't keep (an older one, another window's) or that
// don't fit it are answered with a request for the whole text, and the window keeps nothing.
TEST_F(Documents, EditsApplyToTheTextTheWindowKeeps) {
    std::string big;
    for (int i = 0; big.size() < 300'000; ++i) {
        big += std::to_string(i) + " // €\n";
    }
    for (const std::string& before : {std::string(), big}) {
        const std::string start = before + "1 + 1 // €\n2 // 😀";
        const std::size_t length = units(start);
        const auto last = [](const json& reply) { return reply["results"].back()["display"]; };
        EXPECT_EQ(last(call({{"sheetId", "Open"}, {"version", 1}, {"text", start}})), "2");
        const json first = call({{"sheetId", "Open"},
                                 {"version", 2},
                                 {"text", against(1, {{length - 14, length - 13, "3"}})}});
        EXPECT_EQ(first["results"][first["length"].get<int>() - 2]["display"], "4");
        EXPECT_EQ(edits("Open"), before + "1 + 3 // €\n2 // 😀");
        // Another window's version 2 leaves the main window's alone.
        EXPECT_EQ(call({{"version", 2}, {"text", "7"}}, "settings")["results"][0]["display"], "7");
        EXPECT_EQ(last(call({{"sheetId", "Open"},
                             {"version", 3},
                             {"text", against(2, {{length - 6, length - 6, "0"}})}})),
                  "20");
        EXPECT_EQ(call({{"version", 3}, {"text", against(2, {{0, 1, "8"}})}},
                       "settings")["results"][0]["display"],
                  "8");
        // An older version, and changes that don't fit the text (past its end, inside the
        // emoji's pair of units).
        EXPECT_EQ(call({{"sheetId", "Open"}, {"version", 4}, {"text", against(2, json::array())}}),
                  NEEDS_TEXT);
        EXPECT_EQ(edits("Open"), before + "1 + 3 // €\n20 // 😀");
        for (const json& changes :
             {json{{length + 2, length + 2, "x"}}, json{{length - 1, length - 1, "x"}}}) {
            call({{"version", 5}, {"text", start}});
            EXPECT_EQ(call({{"version", 6}, {"text", against(5, changes)}}), NEEDS_TEXT);
            // The failed call left the window with no text.
            EXPECT_EQ(call({{"version", 7}, {"text", against(5, json::array())}}), NEEDS_TEXT);
        }
    }
    // Bad arguments are refused and change nothing.
    call({{"version", 1}, {"text", "kept"}});
    for (const json& args :
         {json{{"text", against(1, {{0, 4, "x"}})}}, json{{"version", "2"}, {"text", "x"}},
          json{{"version", -2}, {"text", "x"}}, json{{"version", 2}},
          json{{"version", 2}, {"text", {{"base", 1}}}},
          json{{"version", 2}, {"text", against(1, {{4, 4}})}},
          json{{"version", 2}, {"text", against(1, {{3, 1, ""}})}},
          json{{"version", 2}, {"text", 5}}, json{{"version", 2}, {"text", "x"}, {"want", 3}},
          json{{"version", 2}, {"text", "x"}, {"want", want({3, 1})}},
          json{{"version", 2}, {"text", "x"}, {"want", want(nullptr, -1)}}}) {
        const auto refused = answer("evaluate", args);
        EXPECT_FALSE(refused.ok) << args;
    }
    EXPECT_EQ(call({{"version", 2}, {"text", against(1, {{4, 4, " +"}})}})["results"][0]["kind"],
              "error");
}

// A page that holds the results of a reply (`since`) gets only the entries that changed against
// them, as long as that reply was the window's last and started at the same line; otherwise the
// whole results. Other windows' replies don't count; the results of a reply of more than 20,000
// lines are not kept.
TEST_F(Documents, RepliesHoldOnlyWhatChangedSinceTheReplyThePageHolds) {
    const json first = call({{"version", 1}, {"text", "1 + 1\n# Head\n2 * 3"}});
    const std::uint64_t number = first["number"];
    EXPECT_NE(call({{"version", 1}, {"text", "5"}}, "quick")["number"], number);

    const json now = plain("1 + 1\n7\n2 * 4\n10");
    const json changed =
        call({{"version", 2}, {"text", "1 + 1\n7\n2 * 4\n10"}, {"want", want(nullptr, number)}});
    EXPECT_EQ(changed, (json{{"number", changed["number"]},
                             {"from", 0},
                             {"length", 4},
                             {"since", number},
                             {"changed", {{1, now[1]}, {2, now[2]}, {3, now[3]}}},
                             {"widest", 2}}));
    const std::uint64_t second = changed["number"];
    EXPECT_EQ(call({{"version", 3},
                    {"text", against(2, json::array())},
                    {"want", want(nullptr, second)}})["changed"],
              json::array());
    // Not the window's last reply, a number of nothing, or another first line: the whole.
    for (const json& asked :
         {want(nullptr, number), want(nullptr, 12345), want({1, 3}, second + 1)}) {
        const json again = call({{"version", 4}, {"text", "3\n4\n5"}, {"want", asked}});
        EXPECT_TRUE(again.contains("results")) << asked;
        EXPECT_FALSE(again.contains("changed")) << asked;
    }
    std::string many = "1";
    for (int i = 1; i < 20'001; ++i) {
        many += "\n1";
    }
    const json whole = call({{"version", 5}, {"text", many}});
    const json next =
        call({{"version", 6}, {"text", many}, {"want", want(nullptr, whole["number"])}});
    EXPECT_EQ(next["results"].size(), 20'001u);
}

// A large text is evaluated on the blocking pool, so that no window waits for it: a small text
// evaluated meanwhile is answered at once, and of two large texts from one window only the newer
// is evaluated; the older one is answered as superseded. The session takes each text at once, in
// the order the calls came.
TEST_F(Documents, LargeTextsAreEvaluatedOnTheBlockingPoolNewestOnly) {
    struct Replied {
        bool on_blocking_pool = false;
        fake::Answer answer;
    };
    std::uint64_t version = 0;
    auto start = [&](const std::string& src, const std::string& window) {
        auto replied = std::make_shared<std::promise<Replied>>();
        auto future = replied->get_future();
        host::Call call{"evaluate",
                        {{"sheetId", "Open"}, {"version", ++version}, {"text", src}},
                        window,
                        host_,
                        host::Reply([replied, this](bool ok, std::string text) {
                            const bool blocking = host_.runtime()
                                                      .blocking_executor()
                                                      .target<asio::thread_pool::executor_type>()
                                                      ->running_in_this_thread();
                            replied->set_value(Replied{blocking, {ok, std::move(text)}});
                        })};
        EXPECT_TRUE(commands::dispatch(call));
        return future;
    };
    const auto last = [](const Replied& replied) {
        return json::parse(replied.answer.text)["results"].back()["display"];
    };
    std::string short_lines;
    for (int i = 0; short_lines.size() < 400'000; ++i) {
        short_lines += std::to_string(i) + " + 1\n";
    }
    const std::string long_line = "words " + std::string(400'000, 'a');
    for (const std::string& big : {short_lines, long_line}) {
        auto held = state_->documents.hold_large(); // no large evaluation goes on
        auto older = start(big + "\n2 * 3", "main");
        auto newer = start(big + "\n4 * 5", "main");
        auto other_window = start(big + "\n6 * 7", "settings");
        EXPECT_EQ(edits("Open"), big + "\n6 * 7");
        auto small = start("1 + 1", "main");
        ASSERT_EQ(small.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const Replied small_reply = small.get();
        EXPECT_FALSE(small_reply.on_blocking_pool);
        EXPECT_EQ(last(small_reply), "2");
        EXPECT_EQ(edits("Open"), "1 + 1");
        EXPECT_EQ(older.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        held.unlock();

        const Replied newest = newer.get();
        EXPECT_TRUE(newest.on_blocking_pool);
        EXPECT_EQ(last(newest), "20");
        EXPECT_EQ(last(other_window.get()), "42");
        EXPECT_EQ(older.get().answer, fake::ok(R"({"superseded":true})"));
    }
}

// A page may save the text its window keeps by its version instead of sending it again. A
// version the window doesn't keep is answered with a request for the whole text and saves
// nothing.
TEST_F(Documents, SaveSheetSavesTheTextTheWindowKeepsUnderAVersion) {
    const fs::path sheets = dir_ / "sheets";
    fs::create_directories(sheets);
    put(sheets / "Open.txt", "disk text");
    const auto save = [this](const json& args, const std::string& window = "main") {
        return answer("save_sheet", args, window);
    };
    const fake::Answer needs_text = fake::ok(R"({"needsText":true})");
    const std::string big(300'000, '\n');
    for (const std::string& text : {std::string("1 + 1"), big + "2 + 2"}) {
        call({{"sheetId", "Open"}, {"version", 3}, {"text", text}, {"want", want({0, 0})}});
        EXPECT_EQ(save({{"id", "Open"}, {"version", 3}}), fake::ok("null"));
        EXPECT_EQ(slurp(sheets / "Open.txt"), text);
        EXPECT_TRUE(state::lock(state_->session)->unsaved().empty());
        EXPECT_EQ(save({{"id", "Open"}, {"version", 2}}), needs_text);
        EXPECT_EQ(save({{"id", "Open"}, {"version", 3}}, "settings"), needs_text);
        EXPECT_EQ(slurp(sheets / "Open.txt"), text);
    }
    EXPECT_FALSE(save({{"id", "Open"}, {"version", "3"}}).ok);
    EXPECT_FALSE(save({{"version", 3}}).ok);
    EXPECT_EQ(save({{"id", "Open"}}), fake::failed("Command save_sheet needs the argument text"));
}

// The storage kept for a window's large text is let go once that window's text is small again,
// and only then: another window's small text leaves it for the large one.
TEST_F(Documents, LargeTextStorageGoesWhenTheWindowsTextIsSmallAgain) {
    const auto kept = [this] { return state_->documents.large_kept_nodes(); };
    std::string big;
    for (int i = 0; big.size() < 400'000; ++i) {
        big += std::to_string(i) + " + 1\n";
    }
    EXPECT_EQ(
        call(
            {{"version", 1}, {"text", big}, {"want", want({1000, 1001})}})["results"][0]["display"],
        "1,001");
    ASSERT_GT(kept(), 0u);
    call({{"version", 2}, {"text", "1 + 1"}}, "settings");
    EXPECT_GT(kept(), 0u);
    call({{"version", 3}, {"text", "1 + 1"}});
    // Let go on the blocking pool: wait for it, however long the machine takes.
    for (int i = 0; i < 10'000 && kept() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kept(), 0u);
    EXPECT_EQ(
        call(
            {{"version", 4}, {"text", big}, {"want", want({1000, 1001})}})["results"][0]["display"],
        "1,001");
    EXPECT_GT(kept(), 0u);
}

// A large text of long calculations leaves trees by the hundred thousand; once a large text of
// short lines has replaced it and the window has been quiet a while, they go.
TEST_F(Documents, TreesTheLargeTextNoLongerNeedsGoOnceItsWindowIsQuiet) {
    const auto kept = [this] { return state_->documents.large_kept_nodes(); };
    std::string sums;
    while (sums.size() < 800'000) {
        for (int term = 0; term < 500; ++term) {
            sums += "1 + ";
        }
        sums += "1\n";
    }
    std::string shorts;
    for (int i = 0; shorts.size() < 300'000; ++i) {
        shorts += std::to_string(i) + "\n";
    }
    const json first = call({{"version", 1}, {"text", sums}});
    const json second = call({{"version", 2}, {"text", shorts}, {"want", want({1000, 1001})}});
    // Counted before anything else, which takes a slow build longer than the quiet time.
    const auto after_both = kept();
    EXPECT_EQ(first["results"][0]["display"], "501");
    EXPECT_EQ(second["results"][0]["display"], "1,000");
    ASSERT_GT(after_both, 100'000u) << "the long lines' trees wait for the next edit";
    for (int i = 0; i < 20'000 && kept() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kept(), 0u);
}

} // namespace
