// The dispatcher, `evaluate` and `get_settings`, called as the shell calls them.

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/core/command_state_test_support.h"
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

class Dispatcher : public command_test::StateTest {
protected:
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

// A plain call answers one object per line of the text, every line, with its kind: whatever the
// text's length, for a small text answered at once and a large one from the blocking pool alike.
TEST_F(Dispatcher, EvaluateRepliesWithOneResultObjectPerLine) {
    const json empty = {
        {"kind", "empty"}, {"display", nullptr}, {"error", nullptr}, {"copy", nullptr}};
    const auto kind = [](const char* name) {
        return json{{"kind", name}, {"display", nullptr}, {"error", nullptr}, {"copy", nullptr}};
    };
    const struct {
        std::string src;
        json reply;
    } cases[] = {
        {"", {empty}},
        {"1234.5", json::parse(R"([{"kind":"value","display":"1,234.5","error":null,)"
                               R"("copy":{"formatted":"1,234.5","plain":"1234.5","unit":null}}])")},
        {"5 +", json::parse(R"([{"kind":"error","display":null,)"
                            R"("error":"incomplete expression","copy":null}])")},
        {"# Head\n// note\nRent:\n  \n",
         {kind("header"), kind("comment"), kind("comment"), empty, empty}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluated(c.src), c.reply) << c.src;
    }
    // Many lines: past any size that is evaluated elsewhere, and an odd last line.
    std::string src = "x = 2";
    for (int i = 1; i < 200'001; ++i) {
        src += i % 4 == 0 ? "\n" : "\nx + 1";
    }
    const json many = evaluated(src);
    ASSERT_EQ(many.size(), 200'001u);
    EXPECT_EQ(many[199'999]["display"], "3");
    EXPECT_EQ(many[200'000], empty);
    EXPECT_EQ(evaluated(src + "\n")[200'001], empty);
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
