// The window commands, called through the dispatcher as a page calls them.

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "app/core/commands.h"
#include "app/core/recording_host_test_support.h"
#include "app/core/state.h"

namespace {

using Calls = std::vector<std::string>;

struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(const Answer&) const = default;
};

class WindowCommands : public testing::Test {
protected:
    WindowCommands() {
        host.state().manage(std::make_shared<AppState>(Settings{}, "/nonexistent", false));
    }

    Answer invoke(const std::string& command) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        host::Call call{command, nlohmann::json::object(), "main", host,
                        host::Reply([promise](bool ok, std::string text) {
                            promise->set_value(Answer{ok, std::move(text)});
                        })};
        EXPECT_TRUE(commands::dispatch(call)) << command;
        return future.get();
    }

    fake::RecordingHost host;
};

TEST_F(WindowCommands, ToggleAndHideReplyNullAlsoWithNothingToShowOrHide) {
    EXPECT_EQ(invoke("toggle_main_window"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("hide_quick_panel"), (Answer{true, "null"}));

    host.windows = {"main", "quick"};
    host.calls.clear();
    EXPECT_EQ(invoke("hide_quick_panel"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("toggle_main_window"), (Answer{true, "null"}));
    EXPECT_EQ(host.requests(), (Calls{"hide quick", "unminimize main", "show main", "focus main"}));
}

TEST_F(WindowCommands, OpenSettingsTwiceCreatesOnceThenOnlyBringsItForward) {
    EXPECT_EQ(invoke("open_settings"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("open_settings"), (Answer{true, "null"}));
    EXPECT_EQ(host.requests(), (Calls{"create settings", "focus settings", "unminimize settings",
                                      "show settings", "focus settings"}));
}

TEST_F(WindowCommands, OpeningFailuresReachThePageUnchanged) {
    host.failing = {"create_window"};
    EXPECT_EQ(invoke("open_settings"), (Answer{false, "Couldn't open Settings: refused"}));
    EXPECT_EQ(invoke("open_cheatsheet"), (Answer{false, "Couldn't open the cheatsheet: refused"}));
}

} // namespace
