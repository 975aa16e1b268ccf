// The dispatcher, `evaluate` and `get_settings`, called as the shell calls them.

#include <future>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/core/commands.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

using namespace store_test;
using nlohmann::json;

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
                                         {"save_sheet", "blocking"}}) {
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

TEST_F(Dispatcher, EvaluateRepliesWithOneCompactResultPerLine) {
    const auto invocation = invoke("evaluate", {{"src", "1234.5\n5 +\n# Head\n// note\n"}});
    ASSERT_TRUE(invocation.taken);
    EXPECT_EQ(invocation.answer,
              (fake::Answer{true, R"([{"kind":"value","display":"1,234.5","error":null,)"
                                  R"("copy":{"formatted":"1,234.5","plain":"1234.5","unit":null}},)"
                                  R"({"kind":"error","display":null,)"
                                  R"("error":"incomplete expression","copy":null},)"
                                  R"({"kind":"header","display":null,"error":null,"copy":null},)"
                                  R"({"kind":"comment","display":null,"error":null,"copy":null},)"
                                  R"({"kind":"empty","display":null,"error":null,"copy":null}])"}));
    EXPECT_EQ(evaluated(""),
              json::parse(R"([{"kind":"empty","display":null,"error":null,"copy":null}])"));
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
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"openAtLogin",
                                              "reopenLastSheet",
                                              "showIn",
                                              "shortcutShow",
                                              "shortcutQuick",
                                              "keepOnTop",
                                              "hideOnBlur",
                                              "checkUpdates",
                                              "theme",
                                              "font",
                                              "fontSize",
                                              "lineSpacing",
                                              "syntaxHighlighting",
                                              "lineNumbers",
                                              "highlightCurrentLine",
                                              "numberFormat",
                                              "acceptBothSeparators",
                                              "decimals",
                                              "kbBytes",
                                              "dateFormat",
                                              "copyAs",
                                              "copyIncludesUnit",
                                              "sheetsFolder",
                                              "globals",
                                              "newSheetDateHeader"}));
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
