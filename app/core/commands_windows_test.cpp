// The window commands, called through the dispatcher as a page calls them.

#include <memory>

#include <gtest/gtest.h>

#include "app/core/commands.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"

namespace {

using Calls = std::vector<std::string>;
using fake::Answer;

// GoogleTest builds a new fixture for each test, so windows and recorded requests do not carry
// over.
class WindowCommands : public testing::Test {
protected:
    WindowCommands() {
        host.state().manage(std::make_shared<AppState>(Settings{}, "/nonexistent", false));
    }

    Answer invoke(const std::string& command) {
        const auto invocation =
            fake::invoke(host, commands::dispatch, command, nlohmann::json::object());
        // Names the command when the dispatcher did not take it; the test still goes on to compare
        // the answer.
        EXPECT_TRUE(invocation.taken) << command;
        return invocation.answer;
    }

    fake::Host host;
};

TEST_F(WindowCommands, ToggleAndHideReplyNullAlsoWithNothingToShowOrHide) {
    EXPECT_EQ(invoke("toggle_main_window"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("hide_quick_panel"), (Answer{true, "null"}));

    host.windows = {"main", "quick"};
    // Drops earlier requests, so the list checked below holds only those of the next two calls.
    host.clear();
    EXPECT_EQ(invoke("hide_quick_panel"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("toggle_main_window"), (Answer{true, "null"}));
    // One request hides the panel; the other three are the toggle bringing the main window
    // forward.
    EXPECT_EQ(host.requests(), (Calls{"hide quick", "unminimize main", "show main", "focus main"}));
}

TEST_F(WindowCommands, OpenSettingsTwiceCreatesOnceThenOnlyBringsItForward) {
    EXPECT_EQ(invoke("open_settings"), (Answer{true, "null"}));
    EXPECT_EQ(invoke("open_settings"), (Answer{true, "null"}));
    // The first call creates and focuses; the second finds the window, so it gives the last three
    // requests and no second create.
    EXPECT_EQ(host.requests(), (Calls{"create settings", "focus settings", "unminimize settings",
                                      "show settings", "focus settings"}));
}

TEST_F(WindowCommands, OpeningFailuresReachThePageUnchanged) {
    // Only creation fails here: the host's `refused` follows each window's own prefix, and false
    // marks a rejected reply.
    host.failing = {"create_window"};
    EXPECT_EQ(invoke("open_settings"), (Answer{false, "Couldn't open Settings: refused"}));
    EXPECT_EQ(invoke("open_cheatsheet"), (Answer{false, "Couldn't open the cheatsheet: refused"}));
}

} // namespace
