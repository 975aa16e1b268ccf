/*
 * Feeds window events to the handler on a fake host that records requests as text, such as "hide
 * main", and compares the whole record with the expected list. A test first sets which windows
 * exist, are visible or have the focus and whether there is a tray icon, and registers the
 * application state where the handler needs it. It then sends an event, or calls the delayed focus
 * check directly. Work that finishes on another thread is awaited by polling the record, so
 * earlier requests must be cleared before counting starts.
 */
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/effects.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/windows.h"

namespace {

using host::WindowEventKind;
using Calls = std::vector<std::string>;

// The handler finds this state through the host's registry; until it is registered, losing the
// focus never stows the main window. The returned pointer is the registered object itself, so a
// test can still change it, as the dialog_open cases do.
std::shared_ptr<AppState> manage_state(fake::Host& host, bool hide_on_blur) {
    Settings settings;
    settings.hide_on_blur = hide_on_blur;
    auto state = std::make_shared<AppState>(settings, "/nonexistent", false);
    host.state().manage(state);
    return state;
}

// Waits until the host has recorded `count` requests; the hide-on-blur thread makes them on its
// own time.
Calls requests_once(fake::Host& host, std::size_t count) {
    // The deadline turns a request that never comes into a failed comparison in the caller instead
    // of a test that hangs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.requests().size() < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Returns whatever has been recorded, which may be fewer requests than `count` after the
    // deadline, or more.
    return host.requests();
}

// ----- The event table -----

TEST(WindowEvents, ClosingTheMainWindowIsPreventedAndHidesItWithTrayIconOrQuitsWithout) {
    fake::Host host;
    host.windows = {"main", "quick"};
    host.visible = {"main"};
    host.tray_icon = true;
    // True means that the handler dealt with the close itself and the window must not be
    // destroyed.
    EXPECT_TRUE(windows::on_window_event(host, {"main", WindowEventKind::close_requested}));
    EXPECT_EQ(host.requests(), (Calls{"hide main"}));
    EXPECT_FALSE(host.exit_status());

    // The earlier "hide main" has to go, because the next comparison covers the whole record.
    host.clear();
    host.tray_icon = false;
    EXPECT_TRUE(windows::on_window_event(host, {"main", WindowEventKind::close_requested}));
    EXPECT_EQ(host.requests(), (Calls{"exit"}));
    EXPECT_EQ(host.exit_status(), 0);
}

// Runs with and without a tray icon because the main window's close depends on it and the panel's
// must not: without an icon the panel still only hides, and no exit is requested.
TEST(WindowEvents, ClosingThePanelIsPreventedAndHidesItWithOrWithoutTrayIcon) {
    for (const bool tray : {true, false}) {
        fake::Host host;
        host.windows = {"main", "quick"};
        host.visible = {"main", "quick"};
        host.tray_icon = tray;
        EXPECT_TRUE(windows::on_window_event(host, {"quick", WindowEventKind::close_requested}))
            << tray;
        EXPECT_EQ(host.requests(), (Calls{"hide quick"})) << tray;
        EXPECT_FALSE(host.exit_status()) << tray;
    }
}

TEST(WindowEvents, ThePanelHidesWhenItLosesTheFocusAndOtherEventsAreIgnored) {
    fake::Host host;
    host.windows = {"main", "quick", "settings", "cheatsheet"};
    // With a state present and the setting off, the main window's entry in the list below tests
    // the setting itself and not a missing state.
    manage_state(host, false);
    EXPECT_FALSE(windows::on_window_event(host, {"quick", WindowEventKind::unfocused}));
    EXPECT_EQ(host.requests(), (Calls{"hide quick"}));

    host.clear();
    // The Settings window's destroyed event is left out, since it is the one that can switch
    // shortcuts back on; a later test covers it.
    const std::vector<host::WindowEvent> ignored = {
        {"quick", WindowEventKind::focused},
        {"quick", WindowEventKind::destroyed},
        {"cheatsheet", WindowEventKind::unfocused},
        {"cheatsheet", WindowEventKind::close_requested},
        {"settings", WindowEventKind::unfocused},
        {"settings", WindowEventKind::close_requested},
        {"main", WindowEventKind::focused},
        {"main", WindowEventKind::destroyed},
        // hideOnBlur is off: the main window's focus loss changes nothing.
        {"main", WindowEventKind::unfocused},
        {"other", WindowEventKind::close_requested},
    };
    for (const auto& event : ignored) {
        EXPECT_FALSE(windows::on_window_event(host, event)) << event.label;
    }
    EXPECT_TRUE(host.requests().empty());
}

TEST(WindowEvents, BeforeTheStateExistsTheMainWindowsFocusLossChangesNothing) {
    fake::Host host;
    host.windows = {"main"};
    host.visible = {"main"};
    EXPECT_FALSE(windows::on_window_event(host, {"main", WindowEventKind::unfocused}));
    // Called directly as well, because without a state the handler returns before it would start
    // the thread that makes this check.
    windows::stow_main_if_app_unfocused(host);
    EXPECT_TRUE(host.requests().empty());
}

// ----- The end of the Settings window -----

TEST(WindowEvents, TheSettingsWindowsEndSwitchesSuspendedShortcutsBackOnWithoutWaiting) {
    fake::Host host;
    host.windows = {"main", "settings"};
    const auto settings = Settings::defaults("/tmp/sheets");
    auto state = std::make_shared<AppState>(settings, "/nonexistent", false);
    host.state().manage(state);
    effects::apply_startup(host, settings);
    // Kept as the reference: after the suspension the same shortcuts must be back, not merely some
    // shortcuts.
    const auto registered = host.hotkeys();
    ASSERT_EQ(registered.size(), 2u);

    // Not suspended: the window's end changes nothing.
    host.clear();
    EXPECT_FALSE(windows::on_window_event(host, {"settings", WindowEventKind::destroyed}));
    EXPECT_TRUE(host.requests().empty());

    // The page switched the shortcuts off to record one and went away before switching them on.
    ASSERT_TRUE(effects::suspend_shortcuts(host, true));
    ASSERT_TRUE(host.hotkeys().empty());
    // Drops the requests made so far, so that the wait further down counts only those of the
    // resumption.
    host.clear();
    {
        // A settings change in progress holds the change lock: the handler, on the event loop,
        // must not wait for it; the shortcuts come back once the change is done.
        auto change = state::lock(state->change_lock);
        EXPECT_FALSE(windows::on_window_event(host, {"settings", WindowEventKind::destroyed}));
        // Gives a resumption that ignored the change lock time to show itself; the shortcuts must
        // still be off afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(host.hotkeys().empty());
    }
    // The lock was released at the end of the block above, so the pool can now carry on. Two
    // requests are awaited, as many as there were registered shortcuts.
    requests_once(host, 2);
    EXPECT_EQ(host.hotkeys(), registered);
    EXPECT_FALSE(state::lock(state->shortcut_state)->suspended);
}

// ----- Hide on blur -----

TEST(HideOnBlur, FocusLostToAnotherProgramHidesTheMainWindowAfterTheWait) {
    fake::Host host;
    host.windows = {"main", "quick"};
    host.visible = {"main"};
    host.tray_icon = true;
    manage_state(host, true);
    // The handler answers at once; the hiding follows from its thread after the delay, which is
    // why the next line polls. No window is marked as focused, which stands for the focus being in
    // another program.
    EXPECT_FALSE(windows::on_window_event(host, {"main", WindowEventKind::unfocused}));
    EXPECT_EQ(requests_once(host, 1), (Calls{"hide main"}));
}

TEST(HideOnBlur, WithoutTrayIconTheMainWindowIsMinimised) {
    fake::Host host;
    host.windows = {"main"};
    host.visible = {"main"};
    manage_state(host, true);
    windows::hide_main_if_app_lost_focus(host);
    // Without a tray icon, stowing makes two requests. Waiting for only one could read the record
    // between them.
    EXPECT_EQ(requests_once(host, 2), (Calls{"show main", "minimize main"}));
}

// One situation at the end of the delay: `focused` holds the labels of windows that have the
// focus, `failing` the names of host calls that return an error, and `expected` the complete
// record, empty when the window must stay.
struct BlurCase {
    const char* name;
    bool hide_on_blur;
    bool dialog_open;
    std::set<std::string> focused;
    std::set<std::string> failing;
    Calls expected;
};

class AfterTheWait : public testing::TestWithParam<BlurCase> {};

// Calls the check on the test's own thread, without the delay, so an empty record really means
// that nothing was requested and not that it is still to come.
TEST_P(AfterTheWait, TheMainWindowStaysWhileTheProgramKeepsTheFocus) {
    const auto& c = GetParam();
    fake::Host host;
    host.windows = {"main", "quick", "settings", "cheatsheet"};
    host.visible = {"main"};
    host.tray_icon = true;
    host.focused = c.focused;
    host.failing = c.failing;
    auto state = manage_state(host, c.hide_on_blur);
    state->dialog_open = c.dialog_open;
    windows::stow_main_if_app_unfocused(host);
    EXPECT_EQ(host.requests(), c.expected);
}

// Every case has a tray icon, so stowing is this single request and not a show followed by a
// minimise.
const Calls HIDE = {"hide main"};

// In the last case the Settings window has the focus but the query fails; the failure counts as
// not focused, so the main window is hidden. The lambda makes each case's name part of the test's
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTheWait,
    testing::Values(BlurCase{"AnotherProgramHasTheFocus", true, false, {}, {}, HIDE},
                    BlurCase{"SettingSwitchedOffMeanwhile", false, false, {}, {}, {}},
                    BlurCase{"FolderPickerOpen", true, true, {}, {}, {}},
                    BlurCase{"FocusOnTheSettingsWindow", true, false, {"settings"}, {}, {}},
                    BlurCase{"FocusOnTheCheatsheet", true, false, {"cheatsheet"}, {}, {}},
                    BlurCase{"FocusOnThePanel", true, false, {"quick"}, {}, {}},
                    BlurCase{"FocusBackOnTheMainWindow", true, false, {"main"}, {}, {}},
                    // A window that cannot answer is skipped.
                    BlurCase{"FocusUnreadable", true, false, {"settings"}, {"is_focused"}, HIDE}),
    [](const auto& info) { return info.param.name; });

} // namespace
