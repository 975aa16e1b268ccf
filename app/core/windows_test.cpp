/*
 * Runs the window rules against a fake host that holds the existing, visible and focused windows
 * and records the requests made of it. A test sets that state, names in `failing` the calls the
 * fake refuses, runs an operation and compares the recorded requests, in order. A refused call
 * yields the text "refused", which the expected messages carry. The placement, main window and
 * Settings/Cheatsheet tests are fed from tables, so one test body serves several rows.
 */
#include "app/core/windows.h"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"

namespace {

using host::Monitor;
using host::PhysicalPosition;
using Calls = std::vector<std::string>;

// ----- Quick Calc placement -----

struct PlacementCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* name;
    Monitor monitor;
    PhysicalPosition expected;
};

class QuickPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(QuickPlacement, CentresHorizontallyAndPutsTheTopAt22PercentOfTheHeight) {
    EXPECT_EQ(windows::quick_panel_position(GetParam().monitor), GetParam().expected);
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();

// A monitor is written as x, y, width, height, scale. The panel's 640 logical pixels are
// multiplied by the scale before centring: Scale2 gives (2560 - 1280) / 2 = 640, and 1440 * 0.22 =
// 316.8 rounds to 317. The monitor's origin is added before rounding, so HalvesDown rounds -10 +
// 0.5 = -9.5 to -10 and -100 + 5.5 = -94.5 to -95. The scale affects x alone, which is why
// NotANumber still expects a normal y of 317.
INSTANTIATE_TEST_SUITE_P(
    Monitors, QuickPlacement,
    testing::Values(PlacementCase{"Scale1", {0, 0, 2560, 1440, 1.0}, {960, 317}},
                    PlacementCase{"Scale2", {0, 0, 2560, 1440, 2.0}, {640, 317}},
                    PlacementCase{"SecondMonitor", {2560, 0, 1920, 1080, 1.0}, {3200, 238}},
                    PlacementCase{"LeftOfPrimary", {-1920, -200, 1920, 1080, 1.0}, {-1280, 38}},
                    PlacementCase{"FractionalScale", {0, 0, 3000, 2000, 1.5}, {1020, 440}},
                    // Halves go away from zero on both sides of the origin.
                    PlacementCase{"HalvesUp", {0, 0, 641, 25, 1.0}, {1, 6}},
                    PlacementCase{"HalvesDown", {-10, -100, 641, 25, 1.0}, {-10, -95}},
                    PlacementCase{"NarrowerThanThePanel", {0, 0, 600, 1000, 1.0}, {-20, 220}},
                    PlacementCase{"NotANumber", {0, 0, 2560, 1440, NaN}, {0, 317}},
                    PlacementCase{"ClampedLow", {0, 0, 100, 100, 1e12}, {I32_MIN, 22}},
                    PlacementCase{"ClampedHigh",
                                  {I32_MAX, I32_MAX, 4000000000u, 4000000000u, 1.0},
                                  {I32_MAX, I32_MAX}}),
    [](const auto& info) { return info.param.name; });

class ShowQuick : public testing::Test {
protected:
    void SetUp() override {
        host.windows = {"main", "quick"};
        // The second monitor starts where the first ends and has another scale, so a placement
        // worked out from the wrong monitor gives a different position.
        host.monitors = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}};
        host.primary = host.monitors[0];
    }
    fake::Host host;
};

TEST_F(ShowQuick, PlacesThePanelOnTheMonitorUnderThePointerThenShowsFocusesAndTellsThePage) {
    // x = 2000 lies past the first monitor's right edge at 1920, so the second monitor is chosen.
    // Its panel is 640 * 2 = 1280 pixels wide, which leaves (2560 - 1280) / 2 = 640 to the left of
    // it.
    host.cursor = PhysicalPosition{2000, 10};
    windows::show_quick(host);
    EXPECT_EQ(host.moves(), (std::vector<PhysicalPosition>{{1920 + 640, 317}}));
    // The move comes before the show, so the panel does not appear at its old place and then jump.
    EXPECT_EQ(host.requests(), (Calls{"move quick", "show quick", "focus quick"}));
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].target, "quick");
    EXPECT_EQ(host.events()[0].name, "quick-panel-shown");
    // The payload is JSON text, so an event without data carries the word null.
    EXPECT_EQ(host.events()[0].payload, "null");
}

TEST_F(ShowQuick, PointerOutsideEveryMonitorUsesThePrimaryMonitor) {
    // Left of both monitors and below them. The primary monitor then gives (1920 - 640) / 2 = 640
    // and 1080 * 0.22 = 237.6, rounded to 238.
    host.cursor = PhysicalPosition{-5, 5000};
    windows::show_quick(host);
    EXPECT_EQ(host.moves(), (std::vector<PhysicalPosition>{{640, 238}}));
}

// Having no monitor at all is not a failed placement: the move is left out and standard error
// stays empty.
TEST_F(ShowQuick, WithoutAnyMonitorThePanelIsShownWhereItWasWithoutAMessage) {
    host.monitors.clear();
    host.primary.reset();
    testing::internal::CaptureStderr();
    windows::show_quick(host);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host.requests(), (Calls{"show quick", "focus quick"}));
    EXPECT_EQ(host.events().size(), 1u);
}

TEST_F(ShowQuick, AFailedPlacementIsReportedAndThePanelIsStillShown) {
    // The three steps of a placement under the pointer, each refused in turn. Whichever one fails,
    // the message is the same.
    for (const char* failing : {"cursor_position", "monitor_from_point", "move"}) {
        SCOPED_TRACE(failing);
        host.clear();
        host.failing = {failing};
        host.cursor = PhysicalPosition{10, 10};
        testing::internal::CaptureStderr();
        windows::show_quick(host);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "mirel: could not position the quick panel: refused\n");
        const Calls calls = host.requests();
        // Only the last two requests are compared, because what precedes them depends on the
        // failing step: a refused move may be recorded, while a failed pointer query comes before
        // any move.
        const Calls tail(calls.end() - 2, calls.end());
        EXPECT_EQ(tail, (Calls{"show quick", "focus quick"}));
    }
    host.failing = {"primary_monitor"};
    // The primary monitor is asked for only when the pointer is on no monitor, so this failure
    // needs a pointer outside both and cannot be part of the loop.
    host.cursor = PhysicalPosition{-100, -100};
    testing::internal::CaptureStderr();
    windows::show_quick(host);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirel: could not position the quick panel: refused\n");
}

TEST_F(ShowQuick, WithoutThePanelNothingHappens) {
    // Leaves the panel out of the existing windows, so all three operations address a window that
    // is not there.
    host.windows = {"main"};
    windows::show_quick(host);
    windows::toggle_quick(host);
    windows::hide_quick(host);
    EXPECT_TRUE(host.moves().empty());
    EXPECT_TRUE(host.events().empty());
}

TEST_F(ShowQuick, ToggleHidesOnlyAVisibleAndFocusedPanel) {
    host.visible = {"quick"};
    host.focused = {"quick"};
    windows::toggle_quick(host);
    EXPECT_EQ(host.requests(), (Calls{"hide quick"}));

    // Visible while another application has the focus: placed again, shown and focused.
    host.clear();
    host.visible = {"quick"};
    host.focused.clear();
    windows::toggle_quick(host);
    EXPECT_EQ(host.requests(), (Calls{"move quick", "show quick", "focus quick"}));

    // A state that cannot be read counts as "no".
    host.clear();
    host.visible = {"quick"};
    host.focused = {"quick"};
    // The panel is listed as focused, but the query is refused, so the toggle shows it instead of
    // hiding it.
    host.failing = {"is_focused"};
    windows::toggle_quick(host);
    EXPECT_EQ(host.requests(), (Calls{"move quick", "show quick", "focus quick"}));
}

TEST(CreateQuick, CreatesAHiddenBorderlessTransparentPanelThatTakesNoFocus) {
    fake::Host host;
    ASSERT_TRUE(windows::create_quick(host));
    ASSERT_EQ(host.created().size(), 1u);
    const auto d = host.created()[0];
    EXPECT_EQ(d.label, "quick");
    EXPECT_EQ(d.page, "quick.html");
    EXPECT_EQ(d.title, "Quick Calc");
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 380);
    EXPECT_FALSE(d.min_size);
    EXPECT_FALSE(d.resizable);
    EXPECT_FALSE(d.minimizable);
    EXPECT_FALSE(d.maximizable);
    EXPECT_TRUE(d.transparent);
    EXPECT_EQ(d.backdrop_light, "#ffffff");
    EXPECT_EQ(d.backdrop_dark, "#1c1c1e");
    EXPECT_EQ(d.shape_element, ".panel");
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.always_on_top);
    EXPECT_TRUE(d.all_workspaces);
    EXPECT_TRUE(d.skip_taskbar);
    // Creation neither shows nor focuses the panel; `show_quick` does both later, once the panel
    // has been placed.
    EXPECT_FALSE(d.focus);
    EXPECT_FALSE(d.visible);
    EXPECT_EQ(d.theme, host::WindowTheme::system);

    host.failing = {"create_window"};
    // The shell's error comes back unchanged, unlike the openers of Settings and Cheatsheet, which
    // put their own words before it.
    EXPECT_EQ(windows::create_quick(host), std::unexpected(std::string("refused")));
}

// ----- Main window -----

TEST(DescribeMain, TheShellCreatesAHiddenResizableWindowTitledByItsPage) {
    // Built straight from the table row, without a host, since `describe` only joins the row and
    // the theme.
    const auto d = windows::describe(config::window_table().main, host::WindowTheme::system);
    EXPECT_EQ(d.label, "main");
    EXPECT_EQ(d.page, "index.html");
    EXPECT_EQ(d.title, "Mirel");
    EXPECT_TRUE(d.title_from_page);
    EXPECT_EQ(d.width, 1100);
    EXPECT_EQ(d.height, 720);
    EXPECT_EQ(d.min_size, (std::pair<double, double>{560, 360}));
    EXPECT_TRUE(d.resizable);
    EXPECT_TRUE(d.minimizable);
    EXPECT_TRUE(d.maximizable);
    EXPECT_TRUE(d.decorations);
    EXPECT_FALSE(d.transparent);
    EXPECT_FALSE(d.always_on_top);
    EXPECT_FALSE(d.all_workspaces);
    EXPECT_FALSE(d.skip_taskbar);
    EXPECT_TRUE(d.focus);
    EXPECT_FALSE(d.visible); // start-up shows it
    EXPECT_TRUE(d.centered);
    EXPECT_EQ(d.theme, host::WindowTheme::system);
}

// One row for either main window suite: the state before the call and the exact requests expected
// from it. An empty list means that nothing may be requested.
struct MainCase {
    const char* name;
    bool tray;
    bool visible;
    bool focused;
    Calls expected;
};

class MainWindow : public testing::TestWithParam<MainCase> {
protected:
    fake::Host host;
    // Runs before each test body, so the operation already finds the row's state in place.
    void SetUp() override {
        host.windows = {"main"};
        host.tray_icon = GetParam().tray;
        if (GetParam().visible) {
            host.visible = {"main"};
        }
        if (GetParam().focused) {
            host.focused = {"main"};
        }
    }
};

// Each suite has a fixture class of its own because rows are bound to a fixture by name; with a
// shared class every test would run with the rows of both tables.
class ToggleMain : public MainWindow {};
TEST_P(ToggleMain, StowsOnlyAVisibleFocusedWindow) {
    windows::toggle_main(host);
    EXPECT_EQ(host.requests(), GetParam().expected);
}

const Calls SHOW = {"unminimize main", "show main", "focus main"};
const Calls HIDE = {"hide main"};
// The show comes first because a hidden window has no taskbar button; minimising it after that
// leaves one to bring it back with.
const Calls MINIMISE = {"show main", "minimize main"};

// The tray icon matters only when the window is put away: with it the focused window is hidden,
// without it minimised. Both hidden rows expect the same three requests, whether or not there is
// an icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToggleMain,
    testing::Values(MainCase{"FocusedWithTray", true, true, true, HIDE},
                    MainCase{"FocusedWithoutTray", false, true, true, MINIMISE},
                    // Visible but behind another application's window: it comes forward.
                    MainCase{"VisibleBehind", true, true, false, SHOW},
                    MainCase{"Hidden", true, false, false, SHOW},
                    MainCase{"HiddenWithoutTray", false, false, false, SHOW}),
    [](const auto& info) { return info.param.name; });

class StowMainIfHidden : public MainWindow {};
TEST_P(StowMainIfHidden, MinimisesAHiddenWindowOnlyWithoutTrayIcon) {
    windows::stow_main_if_hidden(host);
    EXPECT_EQ(host.requests(), GetParam().expected);
}

// Of the four combinations of tray icon and visibility, only hidden without an icon leaves the
// user no way back, so only that row expects requests.
INSTANTIATE_TEST_SUITE_P(Cases, StowMainIfHidden,
                         testing::Values(MainCase{"HiddenWithoutTray", false, false, false,
                                                  MINIMISE},
                                         MainCase{"HiddenWithTray", true, false, false, {}},
                                         MainCase{"VisibleWithoutTray", false, true, false, {}},
                                         MainCase{"VisibleWithTray", true, true, false, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(MainWindowRequests, AnUnreadableVisibilityCountsAsHidden) {
    fake::Host host;
    host.windows = {"main"};
    host.visible = {"main"};
    // The window is listed as visible, so the minimising can only come from the refused query
    // being taken as "hidden".
    host.failing = {"is_visible"};
    windows::stow_main_if_hidden(host);
    EXPECT_EQ(host.requests(), MINIMISE);
}

TEST(MainWindowRequests, RefusedRequestsAreIgnoredAndTheRestStillRun) {
    host::testing::FakeWindows shell; // showing the main window needs the windows alone
    shell.windows = {"main"};
    shell.failing = {"unminimize", "show"};
    windows::show_main(shell);
    EXPECT_EQ(shell.requests(), SHOW);
    // The focus request was not refused and took effect, although the two requests before it
    // failed.
    EXPECT_EQ(shell.focused, (std::set<std::string>{"main"}));
}

// ----- Settings and Cheatsheet -----

struct OpenCase {
    const char* name;
    // Both openers have the same signature, so a row can carry the function itself and the tests
    // below run unchanged for each window.
    std::expected<void, std::string> (*open)(host::Host&);
    const char* label;
    const char* page;
    const char* title;
    double width, height;
    // Also the expected value for the minimise and maximise buttons, which go together with
    // resizing in these two windows.
    bool resizable;
    std::optional<std::pair<double, double>> min_size;
    const char* failure;
};

class OpenWindow : public testing::TestWithParam<OpenCase> {
protected:
    fake::Host host;
    void SetUp() override { host.windows = {"main", "quick"}; }
};

TEST_P(OpenWindow, CreatesTheWindowFocusedAndCentredWithTheThemeOfTheSettings) {
    const auto& c = GetParam();
    Settings settings;
    settings.theme = Theme::Dark;
    // The opener reads the theme from the application state, so the state has to be registered
    // before the call.
    host.state().manage(std::make_shared<AppState>(settings, "/nonexistent", false));

    ASSERT_TRUE(c.open(host));
    ASSERT_EQ(host.created().size(), 1u);
    const auto d = host.created()[0];
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.page, c.page);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.resizable, c.resizable);
    EXPECT_EQ(d.minimizable, c.resizable);
    EXPECT_EQ(d.maximizable, c.resizable);
    EXPECT_EQ(d.min_size, c.min_size);
    EXPECT_TRUE(d.decorations);
    EXPECT_TRUE(d.focus);
    EXPECT_TRUE(d.visible);
    EXPECT_TRUE(d.centered);
    EXPECT_FALSE(d.always_on_top);
    EXPECT_EQ(d.theme, host::WindowTheme::dark);
    // A new window is created visible, so only a focus request follows; the show and unminimise
    // requests belong to a window that already exists.
    EXPECT_EQ(host.requests(),
              (Calls{std::string("create ") + c.label, std::string("focus ") + c.label}));
}

TEST_P(OpenWindow, OpeningAgainOnlyBringsTheWindowForward) {
    const auto& c = GetParam();
    ASSERT_TRUE(c.open(host));
    host.clear();
    ASSERT_TRUE(c.open(host));
    const std::string label = c.label;
    EXPECT_EQ(host.requests(), (Calls{"unminimize " + label, "show " + label, "focus " + label}));
    // `clear` drops the recorded requests but not the list of creations, so a count of one shows
    // that the second call created nothing.
    EXPECT_EQ(host.created().size(), 1u);
    // Without the application state the desktop's theme is used.
    EXPECT_EQ(host.created()[0].theme, host::WindowTheme::system);
}

TEST_P(OpenWindow, AFailedCreationGivesTheMessageWithTheShellsError) {
    host.failing = {"create_window"};
    EXPECT_EQ(GetParam().open(host), std::unexpected(std::string(GetParam().failure)));
}

// Settings has a fixed size and so no minimum size; Cheatsheet can be resized, down to 520 by 360.
INSTANTIATE_TEST_SUITE_P(
    Windows, OpenWindow,
    testing::Values(OpenCase{"Settings", windows::open_settings, "settings", "settings.html",
                             "Mirel Settings", 720, 640, false, std::nullopt,
                             "Couldn't open Settings: refused"},
                    OpenCase{"Cheatsheet", windows::open_cheatsheet, "cheatsheet",
                             "cheatsheet.html", "Mirel Cheatsheet", 760, 760, true,
                             std::pair<double, double>{520, 360},
                             "Couldn't open the cheatsheet: refused"}),
    [](const auto& info) { return info.param.name; });

} // namespace
