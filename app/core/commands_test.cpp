// The dispatcher, `evaluate` and `get_settings`, called as the shell calls them.

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/core/commands.h"
#include "app/core/exit_save.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

// The file system's flush as this test program sees it: a test may hold every flush until it
// lets them go, as a slow or network file system does.
struct FlushGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
} flush_gate;

} // namespace

extern "C" int fsync(int fd) {
    {
        std::unique_lock lock(flush_gate.mutex);
        ++flush_gate.waiting;
        flush_gate.changed.notify_all();
        flush_gate.changed.wait(lock, [] { return !flush_gate.held; });
        --flush_gate.waiting;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

using namespace store_test;
using nlohmann::json;

// A piece of work elsewhere that does not go on until the test releases it.
class Held {
public:
    // Waits until the held work has begun.
    void wait_entered() { entered_.get_future().wait(); }
    void release() { released_.set_value(); }
    // What the held work calls: says it has begun, then waits for the release.
    std::function<void()> hold() {
        return [this] {
            std::call_once(once_, [this] { entered_.set_value(); });
            released_future_.wait();
        };
    }

private:
    std::once_flag once_;
    std::promise<void> entered_;
    std::promise<void> released_;
    std::shared_future<void> released_future_ = released_.get_future().share();
};

class Dispatcher : public testing::Test {
protected:
    Dispatcher() {
        state_ =
            std::make_shared<AppState>(Settings::defaults(dir_ / "sheets"), dir_ / "config", false);
        host_.state().manage(state_);
        auto session = state::lock(state_->session);
        session->loaded("Open", "disk text");
    }

    void settings(const std::function<void(Settings&)>& change) {
        auto locked = state::lock(state_->current_settings);
        change(*locked);
    }
    fake::Invocation invoke(std::string name, json args) {
        return fake::invoke(host_, commands::dispatch, std::move(name), std::move(args));
    }
    // The reply of `evaluate` for a text, as parsed JSON.
    json evaluated(const std::string& src) {
        const auto invocation = invoke("evaluate", {{"src", src}});
        EXPECT_TRUE(invocation.taken && invocation.answer.ok) << invocation.answer.text;
        return json::parse(invocation.answer.text);
    }
    // Calls `evaluate` for a sheet on a thread of its own while other work holds the session
    // lock: true when it answered with that work still held. (The long wait only keeps a
    // program that does wait for the other work from hanging the test run: `release` then lets
    // the other work go, so that the call can end.)
    bool answers_meanwhile(const std::string& text, const std::function<void()>& release,
                           const std::string& sheet = "Open") {
        auto answered = std::async(std::launch::async, [this, text, sheet] {
            return invoke("evaluate", {{"src", text}, {"sheetId", sheet}});
        });
        if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            return true;
        }
        release();
        return false;
    }
    std::optional<std::string> edits(const std::string& id) {
        const auto session = state::lock(state_->session);
        const SheetState* found = session->find(id);
        return found ? found->edits : std::nullopt;
    }

    TempDir dir_;
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

TEST_F(Dispatcher, KnowsTheBuiltCommandsByTheirExactNames) {
    for (const char* name : {"evaluate", "get_settings", "list_sheets", "initial_sheet",
                             "current_sheet", "create_sheet", "rename_sheet", "delete_sheet",
                             "open_sheet", "save_sheet", "quick_add_to_sheet", "open_settings",
                             "open_cheatsheet", "toggle_main_window", "hide_quick_panel"}) {
        EXPECT_TRUE(commands::is_command(name)) << name;
    }
}

TEST_F(Dispatcher, NamesThatDifferInAnyWayAreUnknownAndRunNothing) {
    const std::string near_misses[] = {
        "Evaluate",
        "EVALUATE",
        "evaluate ",
        " evaluate",
        "evaluat",
        "evaluatee",
        std::string("evaluate\0", 9),
        "get_Settings",
        "get_setting",
        "list_sheet",
        "quick_add_to_sheet ",
        "",
        "x",
        std::string(300, 'e'),
    };
    for (const auto& name : near_misses) {
        const auto invocation = invoke(name, {{"src", "1"}, {"sheetId", "Open"}});
        EXPECT_FALSE(invocation.taken) << name;
        EXPECT_EQ(invocation.answer, (fake::Answer{false, "Command " + name + " not found"}));
        EXPECT_FALSE(commands::is_command(name)) << name;
    }
    EXPECT_EQ(edits("Open"), std::nullopt);
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(Dispatcher, EachCommandRunsWhereTheTableSays) {
    // Where a reply was given: on the caller's thread, the worker pool or the blocking pool.
    auto where = [this] {
        auto on = [](asio::any_io_executor executor) {
            return executor.target<asio::thread_pool::executor_type>()->running_in_this_thread();
        };
        return on(host_.runtime().executor())            ? "workers"
               : on(host_.runtime().blocking_executor()) ? "blocking"
                                                         : "caller";
    };
    for (const auto& [name, expected] : {std::pair{"evaluate", "caller"},
                                         {"get_settings", "caller"},
                                         {"list_sheets", "workers"},
                                         {"current_sheet", "workers"},
                                         {"save_sheet", "blocking"},
                                         {"delete_sheet", "blocking"},
                                         {"reveal_sheets_folder", "blocking"}}) {
        auto replied_on = std::make_shared<std::promise<std::string>>();
        auto future = replied_on->get_future();
        host::Call call{name,
                        {{"src", "1"}, {"id", "Open"}, {"text", "t"}},
                        "main",
                        host_,
                        host::Reply([replied_on, where](bool, std::string) {
                            replied_on->set_value(where());
                        })};
        ASSERT_TRUE(commands::dispatch(call));
        EXPECT_FALSE(call.reply.pending()) << "the call is taken over";
        if (std::string_view(expected) == "caller") {
            ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        }
        EXPECT_EQ(future.get(), expected) << name;
    }
}

// A large text is evaluated on the blocking pool, so that the main thread, and every window with
// it, never waits for it: a small text evaluated meanwhile is answered at once, and of two large
// texts from one window only the newer is evaluated, the older answered with no results.
TEST_F(Dispatcher, LargeTextsAreEvaluatedOnTheBlockingPoolNewestOnly) {
    struct Replied {
        bool on_blocking_pool = false;
        fake::Answer answer;
    };
    auto start = [this](const std::string& src, const std::string& window) {
        auto replied = std::make_shared<std::promise<Replied>>();
        auto future = replied->get_future();
        host::Call call{"evaluate",
                        {{"src", src}, {"sheetId", "Open"}},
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
    // Many short lines and one long line, both over the size that is evaluated elsewhere.
    std::string short_lines;
    for (int i = 0; short_lines.size() < 400'000; ++i) {
        short_lines += std::to_string(i) + " + 1\n";
    }
    const std::string long_line = "words " + std::string(400'000, 'a');
    for (const std::string& big : {short_lines, long_line}) {
        std::unique_lock engine(state_->large.engine); // the large evaluation cannot go on
        auto older = start(big + "\n2 * 3", "main");
        auto newer = start(big + "\n4 * 5", "main");
        auto other_window = start(big + "\n6 * 7", "settings");
        EXPECT_EQ(edits("Open"), big + "\n6 * 7");
        auto small = start("1 + 1", "main");
        ASSERT_EQ(small.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const Replied small_reply = small.get();
        EXPECT_FALSE(small_reply.on_blocking_pool);
        ASSERT_TRUE(small_reply.answer.ok) << small_reply.answer.text;
        EXPECT_EQ(json::parse(small_reply.answer.text)[0]["display"], "2");
        // The session took each text at once, in the order they came, whatever the engine does.
        EXPECT_EQ(edits("Open"), "1 + 1");
        EXPECT_EQ(older.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        engine.unlock();

        const Replied newest = newer.get();
        EXPECT_TRUE(newest.on_blocking_pool);
        ASSERT_TRUE(newest.answer.ok) << newest.answer.text;
        const json results = json::parse(newest.answer.text);
        EXPECT_EQ(results.back()["display"], "20");
        const Replied other = other_window.get();
        ASSERT_TRUE(other.answer.ok) << other.answer.text;
        EXPECT_EQ(json::parse(other.answer.text).back()["display"], "42");
        EXPECT_EQ(older.get().answer, fake::ok("[]"));
    }
}

// The storage kept for a window's large text is let go once that window's text is small again,
// and only then: another window's small text leaves it for the large one.
TEST_F(Dispatcher, LargeTextStorageGoesWhenTheWindowsTextIsSmallAgain) {
    const auto kept = [this] {
        std::lock_guard engine(state_->large.engine);
        return state_->large.evaluator.kept_nodes();
    };
    std::string big;
    for (int i = 0; big.size() < 400'000; ++i) {
        big += std::to_string(i) + " + 1\n";
    }
    EXPECT_EQ(evaluated(big)[1000]["display"], "1,001");
    ASSERT_GT(kept(), 0u);
    EXPECT_EQ(
        fake::invoke(host_, commands::dispatch, "evaluate", {{"src", "1 + 1"}}, "settings").answer,
        fake::ok(R"([{"kind":"value","display":"2","error":null,)"
                 R"("copy":{"formatted":"2","plain":"2","unit":null}}])"));
    EXPECT_GT(kept(), 0u);
    EXPECT_EQ(evaluated("1 + 1")[0]["display"], "2");
    // Let go on the blocking pool: wait for it, however long the machine takes.
    for (int i = 0; i < 10'000 && kept() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kept(), 0u);
    // Large again: kept again, with the same results as before.
    EXPECT_EQ(evaluated(big)[1000]["display"], "1,001");
    EXPECT_GT(kept(), 0u);
}

// A large text of long calculations leaves trees by the hundred thousand; once a large text of
// short lines has replaced it and the window has been quiet a while, they go.
TEST_F(Dispatcher, TreesTheLargeTextNoLongerNeedsGoOnceItsWindowIsQuiet) {
    const auto kept = [this] {
        std::lock_guard engine(state_->large.engine);
        return state_->large.evaluator.kept_nodes();
    };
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
    const auto first = invoke("evaluate", {{"src", sums}});
    const auto second = invoke("evaluate", {{"src", shorts}});
    // Counted before the replies are read, which takes a slow build longer than the quiet time.
    const auto after_both = kept();
    EXPECT_EQ(json::parse(first.answer.text)[0]["display"], "501");
    EXPECT_EQ(json::parse(second.answer.text)[1000]["display"], "1,000");
    ASSERT_GT(after_both, 100'000u) << "the long lines' trees wait for the next edit";
    // Settled on the blocking pool a while after the last evaluation: wait for it, however long
    // the machine takes.
    for (int i = 0; i < 20'000 && kept() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kept(), 0u);
    EXPECT_EQ(evaluated(shorts)[1000]["display"], "1,000");
    EXPECT_EQ(evaluated(sums)[0]["display"], "501");
}

TEST_F(Dispatcher, EvaluateRepliesWithOneCompactResultPerLine) {
    const auto invocation = invoke("evaluate", {{"src", "1234.5\n5 +\n# Head\n// note\n"}});
    ASSERT_TRUE(invocation.taken);
    EXPECT_EQ(invocation.answer,
              (fake::Answer{true, R"([{"kind":"value","display":"1,234.5","error":null,)"
                                  R"("copy":{"formatted":"1,234.5","plain":"1234.5","unit":null}},)"
                                  R"({"kind":"error","display":null,)"
                                  R"("error":"incomplete expression","copy":null},)"
                                  R"(null,null,null])"}));
    EXPECT_EQ(evaluated(""), json::parse("[null]"));
}

TEST_F(Dispatcher, EvaluateRepliesForTheFirstHundredThousandLinesAndANote) {
    std::string src = "x = 2";
    for (int i = 1; i < 250'000; ++i) {
        src += "\nx + 1";
    }
    const json reply = evaluated(src);
    ASSERT_EQ(reply.size(), 100'001u);
    EXPECT_EQ(reply[99'999]["display"], "3");
    EXPECT_EQ(reply[100'000]["error"], "only the first 100,000 lines get results");
}

// With `lines` the reply holds the results of those lines only, for a small text answered at once
// and for a large one answered from the blocking pool alike; a `lines` that is not a range of
// lines is refused before anything is evaluated or recorded.
TEST_F(Dispatcher, EvaluateRepliesForTheLinesAskedFor) {
    const auto text_of = [](int lines) {
        std::string src = "x = 1";
        for (int i = 1; i < lines; ++i) {
            src += "\nx + " + std::to_string(i);
        }
        return src;
    };
    for (const int lines : {50, 120'000}) {
        const std::string src = text_of(lines);
        const auto invocation =
            invoke("evaluate", {{"src", src}, {"sheetId", "Open"}, {"lines", {10, 13}}});
        ASSERT_TRUE(invocation.answer.ok) << invocation.answer.text;
        const json reply = json::parse(invocation.answer.text);
        EXPECT_EQ(reply,
                  json::parse(R"({"from":10,"results":[)"
                              R"({"kind":"value","display":"11","error":null,)"
                              R"("copy":{"formatted":"11","plain":"11","unit":null}},)"
                              R"({"kind":"value","display":"12","error":null,)"
                              R"("copy":{"formatted":"12","plain":"12","unit":null}},)"
                              R"({"kind":"value","display":"13","error":null,)"
                              R"("copy":{"formatted":"13","plain":"13","unit":null}}],)"
                              R"("widest":)" +
                              std::string(lines == 50 ? "2"
                                                      : R"(7,"note":{"line":100000,"error":)"
                                                        R"("only the first 100,000 lines get )"
                                                        R"(results"})") +
                              "}"))
            << lines;
        EXPECT_EQ(edits("Open"), src);
        EXPECT_EQ(json::parse(invoke("evaluate", {{"src", src}, {"lines", nullptr}}).answer.text),
                  evaluated(src));
    }
    for (const json& bad : {json{3, 1}, json{-1, 4}, json{1}, json{1, 2, 3}, json("0-4"),
                            json{{"from", 0}}, json{0.5, 2}}) {
        const auto refused =
            invoke("evaluate", {{"src", "refused"}, {"sheetId", "Open"}, {"lines", bad}});
        EXPECT_FALSE(refused.answer.ok) << bad;
        EXPECT_NE(refused.answer.text.find("lines"), std::string::npos) << refused.answer.text;
        EXPECT_NE(edits("Open"), "refused");
    }
}

// A page that holds the results of a numbered reply (`held`) gets only the entries that changed
// against them, as long as that reply was the window's last numbered one; otherwise, and when it
// holds none (null), the whole numbered reply. Replies without `held` and other windows' replies
// don't change what a window's next reply is taken against. The results of a long text are not
// kept.
TEST_F(Dispatcher, EvaluateRepliesWithTheChangesAgainstTheResultsThePageHolds) {
    const auto call = [this](const json& args, const std::string& window = "main") {
        const auto invocation = fake::invoke(host_, commands::dispatch, "evaluate", args, window);
        EXPECT_TRUE(invocation.answer.ok) << invocation.answer.text;
        return json::parse(invocation.answer.text);
    };
    const json whole = call({{"src", "1 + 1\n# Head\n2 * 3"}, {"held", nullptr}});
    ASSERT_TRUE(whole["number"].is_number_unsigned()) << whole;
    EXPECT_EQ(whole["results"], evaluated("1 + 1\n# Head\n2 * 3"));
    const std::uint64_t first = whole["number"];

    // Other calls between: without `held`, and from another window.
    EXPECT_TRUE(call({{"src", "9"}}).is_array());
    const json quick = call({{"src", "5"}, {"held", nullptr}}, "quick");
    EXPECT_NE(quick["number"], first);

    // The third line changed, a fourth came, the header became a value.
    const json changed = call({{"src", "1 + 1\n7\n2 * 4\n10"}, {"held", first}});
    const json now = evaluated("1 + 1\n7\n2 * 4\n10");
    EXPECT_EQ(changed, (json{{"number", changed["number"]},
                             {"since", first},
                             {"length", 4},
                             {"changed", {{1, now[1]}, {2, now[2]}, {3, now[3]}}}}));
    const std::uint64_t second = changed["number"];
    EXPECT_GT(second, first);

    // Nothing changed; then lines went and a line lost its result.
    EXPECT_EQ(call({{"src", "1 + 1\n7\n2 * 4\n10"}, {"held", second}})["changed"], json::array());
    const json shorter = call({{"src", "1 + 1\n"}, {"held", second + 1}});
    EXPECT_EQ(shorter["length"], 2);
    EXPECT_EQ(shorter["changed"], (json{{1, nullptr}}));

    // A reply the window's last numbered one is not, or a held number of nothing: the whole.
    for (const json& held : {json(first), json(nullptr), json(12345)}) {
        const json again = call({{"src", "3"}, {"held", held}});
        EXPECT_EQ(again["results"], evaluated("3")) << held;
        EXPECT_FALSE(again.contains("changed")) << held;
    }
    // The results of a text of more than 20,000 lines are not kept: its next reply is whole.
    std::string many = "1";
    for (int i = 1; i < 20'001; ++i) {
        many += "\n1";
    }
    const json first_of_many = call({{"src", many}, {"held", nullptr}});
    const json next_of_many = call({{"src", many}, {"held", first_of_many["number"]}});
    EXPECT_EQ(next_of_many["results"].size(), 20'001u);
    EXPECT_FALSE(next_of_many.contains("changed"));
    for (const json& bad : {json(-1), json(1.5), json("7")}) {
        const auto refused = invoke("evaluate", {{"src", "1"}, {"held", bad}});
        EXPECT_FALSE(refused.answer.ok) << bad;
        EXPECT_NE(refused.answer.text.find("held"), std::string::npos) << refused.answer.text;
    }
}

// A page may send a text once with a version and then only its edits against that version: the
// text evaluated, recorded for the sheet and kept for the next edits is the one the edits make.
// Each window keeps its own text; edits against a version the window doesn't keep (another, one
// it forgot by sending a text without a version) are answered with a request for the whole text
// and change nothing.
TEST_F(Dispatcher, EvaluateTakesEditsAgainstTheTextTheWindowKept) {
    const auto call = [this](const json& args, const std::string& window = "main") {
        const auto invocation = fake::invoke(host_, commands::dispatch, "evaluate", args, window);
        EXPECT_TRUE(invocation.answer.ok) << invocation.answer.text;
        return json::parse(invocation.answer.text);
    };
    const auto against = [](std::uint64_t base, const json& changes) {
        return json{{"base", base}, {"changes", changes}};
    };
    const json needs_text = {{"needsText", true}};
    std::string big;
    for (int i = 0; big.size() < 300'000; ++i) {
        big += std::to_string(i) + " // €\n";
    }
    // A small text answered at once and a large one from the blocking pool alike.
    for (const std::string& before : {std::string(), big}) {
        const std::string start = before + "1 + 1 // €\n2";
        // Positions count UTF-16 code units: each "€" is three bytes and one unit.
        std::size_t length = 0;
        for (const char c : start) {
            length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        EXPECT_EQ(call({{"src", start}, {"sheetId", "Open"}, {"version", 1}}).back()["display"],
                  "2");
        const json first = call({{"edits", against(1, {{length - 8, length - 7, "3"}})},
                                 {"sheetId", "Open"},
                                 {"version", 2}});
        EXPECT_EQ(first[first.size() - 2]["display"], "4");
        EXPECT_EQ(edits("Open"), before + "1 + 3 // €\n2");
        // Another window's text and a version 2 of its own leave the main window's alone.
        EXPECT_EQ(call({{"src", "7"}, {"version", 2}}, "settings")[0]["display"], "7");
        const json second = call(
            {{"edits", against(2, {{length, length, "0"}})}, {"sheetId", "Open"}, {"version", 3}});
        EXPECT_EQ(second.back()["display"], "20");
        EXPECT_EQ(
            call({{"edits", against(2, {{0, 1, "8"}})}, {"version", 3}}, "settings")[0]["display"],
            "8");
        // Edits against a version the window doesn't keep, or that don't fit it.
        EXPECT_EQ(call({{"edits", against(2, {{0, 0, "x"}})}, {"sheetId", "Open"}, {"version", 4}}),
                  needs_text);
        EXPECT_EQ(edits("Open"), before + "1 + 3 // €\n20");
        call({{"src", start}, {"version", 5}});
        EXPECT_EQ(call({{"edits", against(5, {{length + 1, length + 1, "x"}})}, {"version", 6}}),
                  needs_text);
        // The failed call forgot version 5; so does a text sent without a version.
        EXPECT_EQ(call({{"edits", against(5, json::array())}, {"version", 6}}), needs_text);
        call({{"src", start}, {"version", 7}});
        call({{"src", start}});
        EXPECT_EQ(call({{"edits", against(7, json::array())}, {"version", 8}}), needs_text);
    }
    // A text sent in pieces: each kept for the next, none evaluated until lines are asked for.
    std::string first;
    for (int i = 0; i < 50'000; ++i) {
        first += "1 + 1\n";
    }
    EXPECT_EQ(call({{"src", first}, {"version", 10}, {"lines", {0, 0}}}),
              json::parse(R"({"from":0,"results":[]})"));
    EXPECT_EQ(call({{"edits", against(10, {{first.size(), first.size(), "2 * 2"}})},
                    {"version", 11},
                    {"sheetId", "Open"},
                    {"lines", {7, 7}}}),
              json::parse(R"({"from":7,"results":[]})"));
    EXPECT_EQ(edits("Open"), first + "2 * 2");
    EXPECT_EQ(
        call({{"edits", against(11, {{0, 0, "5 * 5\n"}})}, {"version", 12}, {"lines", {0, 1}}}),
        json::parse(R"({"from":0,"results":[{"kind":"value","display":"25","error":null,)"
                    R"("copy":{"formatted":"25","plain":"25","unit":null}}],"widest":2})"));
    // Edits of the wrong shape, or without a version, are refused and change nothing.
    call({{"src", "kept"}, {"version", 1}});
    for (const json& args : {json{{"edits", against(1, {{0, 4, "x"}})}},
                             json{{"edits", against(1, {{0, 4, "x"}})}, {"version", "2"}},
                             json{{"edits", {{"base", 1}}}, {"version", 2}},
                             json{{"edits", against(1, {{4, 4}})}, {"version", 2}},
                             json{{"edits", json::array()}, {"version", 2}}}) {
        const auto refused = fake::invoke(host_, commands::dispatch, "evaluate", args, "main");
        EXPECT_FALSE(refused.answer.ok) << args;
    }
    EXPECT_EQ(call({{"edits", against(1, {{4, 4, " +"}})}, {"version", 2}})[0]["kind"], "error");
    EXPECT_EQ(call({{"edits", against(2, {{0, 6, "2 * 3"}})}, {"version", 3}})[0]["display"], "6");
}

// A page may save the text its window keeps (sent for evaluation) by its version instead of
// sending it again. A version the window doesn't keep is answered with a request for the whole
// text and saves nothing; a `text` sent along is the one saved.
TEST_F(Dispatcher, SaveSheetSavesTheTextTheWindowKeptUnderAVersion) {
    const fs::path sheets = dir_ / "sheets";
    fs::create_directories(sheets);
    put(sheets / "Open.txt", "disk text");
    const auto save = [this](const json& args, const std::string& window = "main") {
        return fake::invoke(host_, commands::dispatch, "save_sheet", args, window).answer;
    };
    const fake::Answer needs_text{true, R"({"needsText":true})"};
    std::string big(300'000, '\n');
    for (const std::string& text : {std::string("1 + 1"), big + "2 + 2"}) {
        EXPECT_TRUE(
            invoke("evaluate", {{"src", text}, {"sheetId", "Open"}, {"version", 3}}).answer.ok);
        EXPECT_EQ(save({{"id", "Open"}, {"version", 3}}), fake::ok("null"));
        EXPECT_EQ(slurp(sheets / "Open.txt"), text);
        EXPECT_TRUE(state::lock(state_->session)->unsaved().empty());
        // Another version, another window's, or a version forgotten by a text sent without one.
        EXPECT_EQ(save({{"id", "Open"}, {"version", 2}}), needs_text);
        EXPECT_EQ(save({{"id", "Open"}, {"version", 3}}, "settings"), needs_text);
        invoke("evaluate", {{"src", "typed"}, {"sheetId", "Open"}});
        EXPECT_EQ(save({{"id", "Open"}, {"version", 3}}), needs_text);
        EXPECT_EQ(slurp(sheets / "Open.txt"), text);
        EXPECT_EQ(save({{"id", "Open"}, {"text", "sent"}, {"version", 3}}), fake::ok("null"));
        EXPECT_EQ(slurp(sheets / "Open.txt"), "sent");
    }
    EXPECT_FALSE(save({{"id", "Open"}, {"version", "3"}}).ok);
    EXPECT_FALSE(save({{"version", 3}}).ok);
    EXPECT_EQ(save({{"id", "Open"}}),
              (fake::Answer{false, "Command save_sheet needs the argument text"}));
}

TEST_F(Dispatcher, EvaluateTakesItsOptionsFromTheSettings) {
    EXPECT_EQ(evaluated("1 kb in bytes")[0]["copy"]["plain"], "1000");
    settings([](Settings& s) { s.kb_bytes = 1024; });
    EXPECT_EQ(evaluated("1 kb in bytes")[0]["copy"]["plain"], "1024");

    settings([](Settings& s) {
        s.globals = "rate = 0.2";
        s.decimals = 2;
        s.number_format = NumberFormat::Ro;
    });
    EXPECT_EQ(evaluated("1000 * rate")[0]["display"], "200");
    EXPECT_EQ(evaluated("2/3")[0]["display"], "0,67");
    EXPECT_EQ(evaluated("1234.5")[0]["display"], "1.234,5");
}

TEST_F(Dispatcher, EvaluateRecordsEditorTextOnlyForKnownSheets) {
    invoke("evaluate", {{"src", "no id"}});
    invoke("evaluate", {{"src", "null id"}, {"sheetId", nullptr}});
    EXPECT_EQ(edits("Open"), std::nullopt);
    invoke("evaluate", {{"src", "unknown"}, {"sheetId", "Other"}});
    EXPECT_TRUE(state::lock(state_->session)->find("Other") == nullptr);

    invoke("evaluate", {{"src", "typed"}, {"sheetId", "Open"}});
    EXPECT_EQ(edits("Open"), "typed");

    state::lock(state_->session)->start_closing();
    invoke("evaluate", {{"src", "after exit"}, {"sheetId", "Open"}});
    EXPECT_EQ(edits("Open"), "typed");
}

// While a delete waits for the trash or a save for the disk (the session lock held across
// either), `evaluate` on the main thread still answers at once, and the text it got is the one
// the next save writes.
TEST_F(Dispatcher, EvaluateAnswersWhileADeleteWaitsForTheTrash) {
    const fs::path sheets = dir_ / "sheets";
    fs::create_directories(sheets);
    put(sheets / "Open.txt", "disk text");
    put(sheets / "Gone.txt", "");
    ASSERT_TRUE(fs::exists(sheets / "Gone.txt"));
    state::lock(state_->session)->loaded("Gone", "");
    host_.trash_folder = dir_ / "trash";
    Held trash;
    host_.trash_waits = trash.hold();
    auto deleted = std::async(std::launch::async, [&] {
        return invoke("delete_sheet", {{"id", "Gone"}});
    });
    trash.wait_entered();

    bool released = false;
    auto release = [&] {
        if (!std::exchange(released, true)) {
            trash.release();
        }
    };
    const bool meanwhile = answers_meanwhile("typed during the delete", release);
    release();
    EXPECT_TRUE(meanwhile) << "evaluate waited for the trash";
    EXPECT_EQ(deleted.get().answer, (fake::Answer{true, "null"}));
    EXPECT_FALSE(fs::exists(sheets / "Gone.txt"));
    lib::save_on_exit(host_);
    EXPECT_EQ(slurp(sheets / "Open.txt"), "typed during the delete");
}

TEST_F(Dispatcher, EvaluateAnswersWhileASaveWaitsForTheDisk) {
    const fs::path sheets = dir_ / "sheets";
    fs::create_directories(sheets);
    put(sheets / "Open.txt", "disk text");
    {
        std::lock_guard lock(flush_gate.mutex);
        flush_gate.held = true;
    }
    auto saved = std::async(std::launch::async, [&] {
        return invoke("save_sheet", {{"id", "Open"}, {"text", "saved text"}});
    });
    {
        std::unique_lock lock(flush_gate.mutex);
        flush_gate.changed.wait(lock, [] { return flush_gate.waiting > 0; });
    }

    auto release = [] {
        {
            std::lock_guard lock(flush_gate.mutex);
            flush_gate.held = false;
        }
        flush_gate.changed.notify_all();
    };
    const bool meanwhile = answers_meanwhile("typed during the save", release);
    release();
    EXPECT_TRUE(meanwhile) << "evaluate waited for the save";
    EXPECT_EQ(saved.get().answer, (fake::Answer{true, "null"}));
    EXPECT_EQ(slurp(sheets / "Open.txt"), "saved text");
    EXPECT_EQ(state::lock(state_->session)->unsaved(),
              (std::vector<Session::IdText>{{"Open", "typed during the save"}}));
    EXPECT_EQ(invoke("save_sheet", {{"id", "Open"}, {"text", "typed during the save"}}).answer,
              (fake::Answer{true, "null"}));
    EXPECT_TRUE(state::lock(state_->session)->unsaved().empty());
    EXPECT_EQ(slurp(sheets / "Open.txt"), "typed during the save");
}

// A save can carry text the page never evaluated: switching sheets right after a key saves at
// once and drops the waiting evaluation. That text is the editor's newest, so neither the exit
// save nor opening the sheet again may put the older evaluated text back over it.
TEST_F(Dispatcher, ASavedTextNewerThanTheLastEvaluationIsTheEditorsText) {
    const fs::path sheets = dir_ / "sheets";
    fs::create_directories(sheets);
    put(sheets / "Open.txt", "disk text");
    put(sheets / "Other.txt", "other");
    const auto ok = [](const fake::Invocation& invocation) {
        return invocation.taken && invocation.answer.ok;
    };
    ASSERT_TRUE(ok(invoke("evaluate", {{"src", "1 + 1"}, {"sheetId", "Open"}})));
    ASSERT_TRUE(ok(invoke("save_sheet", {{"id", "Open"}, {"text", "1 + 12"}})));
    EXPECT_TRUE(state::lock(state_->session)->unsaved().empty());

    ASSERT_TRUE(ok(invoke("open_sheet", {{"id", "Other"}})));
    const auto reopened = invoke("open_sheet", {{"id", "Open"}});
    ASSERT_TRUE(ok(reopened));
    EXPECT_EQ(json::parse(reopened.answer.text), "1 + 12");
    lib::save_on_exit(host_);
    EXPECT_EQ(slurp(sheets / "Open.txt"), "1 + 12");
}

// Texts for one sheet that arrive while the session is busy count in order: the latest is the
// sheet's editor text; texts for sheets the session does not know are dropped when taken in.
TEST_F(Dispatcher, EditorTextsHandedOverMeanwhileAreTakenInInOrder) {
    state::lock(state_->session)->loaded("Second", "second on disk");
    {
        Held busy;
        auto holder = std::async(std::launch::async, [&] {
            auto session = state::lock(state_->session);
            busy.hold()();
        });
        busy.wait_entered();
        bool released = false;
        auto release = [&] {
            if (!std::exchange(released, true)) {
                busy.release();
            }
        };
        bool all = true;
        for (const char* text : {"one", "two", "three"}) {
            all = answers_meanwhile(text, release) && all;
        }
        all = answers_meanwhile("second typed", release, "Second") && all;
        all = answers_meanwhile("never opened", release, "Stranger") && all;
        release();
        holder.get();
        EXPECT_TRUE(all) << "evaluate waited for the session lock";
    }
    EXPECT_EQ(state::lock(state_->session)->unsaved(),
              (std::vector<Session::IdText>{{"Open", "three"}, {"Second", "second typed"}}));
    EXPECT_TRUE(state::lock(state_->session)->find("Stranger") == nullptr);
}

TEST_F(Dispatcher, EvaluateWithBadArgumentsIsRejectedAndEvaluatesNothing) {
    const std::pair<json, std::string> cases[] = {
        {{{"sheetId", "Open"}}, "Command evaluate needs the argument src"},
        {{{"src", 5}, {"sheetId", "Open"}},
         "The argument src of command evaluate must be text, not a number"},
        {{{"src", nullptr}, {"sheetId", "Open"}},
         "The argument src of command evaluate must be text, not null"},
        {{{"src", "1"}, {"sheetId", 7}},
         "The argument sheetId of command evaluate must be text or null, not a number"},
        {json::array({"1"}), "The arguments of evaluate are not an object"},
    };
    for (const auto& [args, message] : cases) {
        const auto invocation = invoke("evaluate", args);
        EXPECT_TRUE(invocation.taken);
        EXPECT_EQ(invocation.answer, (fake::Answer{false, message})) << args;
    }
    EXPECT_EQ(edits("Open"), std::nullopt);
}

TEST_F(Dispatcher, GetSettingsRepliesWithAll25KeysInOrder) {
    settings([](Settings& s) { s.globals = "x = \"1\"\n\ty"; });
    const auto invocation = invoke("get_settings", json::object());
    ASSERT_TRUE(invocation.taken && invocation.answer.ok);
    EXPECT_EQ(invocation.answer.text, settings::to_compact_json(state_->settings()));
    const auto object = nlohmann::ordered_json::parse(invocation.answer.text);
    const auto keys_of = [](const nlohmann::ordered_json& map) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : map.items()) {
            keys.push_back(key);
        }
        return keys;
    };
    // The record's keys, in its order (the settings' own tests hold that order to the file form).
    EXPECT_EQ(keys_of(object), keys_of(state_->settings().to_map()));
    EXPECT_EQ(object.size(), 25u);
    EXPECT_EQ(object["globals"], "x = \"1\"\n\ty");
}

TEST_F(Dispatcher, CommandsBeforeTheStateExistsAreRefused) {
    fake::Host bare;
    for (const char* name : {"evaluate", "get_settings", "list_sheets"}) {
        const auto invocation = fake::invoke(bare, commands::dispatch, name, {{"src", "1"}});
        EXPECT_TRUE(invocation.taken);
        EXPECT_FALSE(invocation.answer.ok) << name;
    }
}

} // namespace
