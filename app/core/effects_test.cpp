/*
 * Checks how settings reach the desktop: at start-up, when a setting changes or is rolled back,
 * and through global shortcuts and the tray menu. The fixture registers an AppState with a fake
 * host; a test calls a function of effects or menu and then compares the requests the host
 * recorded, the hot keys it holds and the text on standard error. Many tests run apply_startup
 * first and then clear the recording, so that only the step under test is compared. Failures are
 * provoked by filling fields of the fake host before the call. Work that runs on another thread is
 * polled for before its result is checked.
 */
#include "app/core/effects.h"

#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"
#include "app/core/menu.h"
#include "app/core/shortcut.h"
#include "app/core/state.h"

namespace {

using Calls = std::vector<std::string>;

// The parse result wraps the hot key in two layers, and both are dereferenced without a check, so
// pass only text that yields a hot key.
std::uint32_t id_of(std::string_view text) {
    return (*settings::parse_shortcut(text))->id();
}

// These repeat the two shortcuts the tests expect in Settings::defaults, so a change of the
// defaults has to be made here too. They are computed while globals are initialised, which means
// parse_shortcut must not depend on a global of another file that may be set up later.
const std::uint32_t SHOW = id_of("Control+Alt+Space");
const std::uint32_t QUICK = id_of("Control+Alt+Shift+Space");

// The recorded line carries the id and not the written text, so "Control+Alt+Space" and
// "control+alt+space" give the same line.
std::string reg(std::uint32_t id) {
    return "register " + std::to_string(id);
}
std::string unreg(std::uint32_t id) {
    return "unregister " + std::to_string(id);
}

// Keeps the order of the parts and any duplicates: a part of two calls followed by one of three
// gives five, the two first.
Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Waits (without a time limit of its own beyond a generous bound) until the condition holds.
template <class F> void wait_until(F condition) {
    // The condition is tried before the first sleep, so one that already holds costs nothing. At
    // most 1000 sleeps of 10 ms are made, about ten seconds. Running out is not reported, so the
    // caller has to check the result itself afterwards.
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The application state registered with a recording host that has the main window and the panel.
class Effects : public testing::Test {
protected:
    // Both windows exist but only "main" is visible, which is what the toggling tests start from.
    // The fixture keeps its own pointer to the registered state, so a test can look directly at
    // what the effects changed in it.
    void SetUp() override {
        host.windows = {"main", "quick"};
        host.visible = {"main"};
        state = std::make_shared<AppState>(defaults, "/nonexistent-config", false);
        host.state().manage(state);
    }

    // Runs the function, returning what it printed on standard error.
    template <class F> std::string stderr_of(F function) {
        // GoogleTest allows one capture of standard error at a time, so the function passed in
        // must not call stderr_of itself. An ASSERT inside it leaves only that function, not the
        // test.
        testing::internal::CaptureStderr();
        function();
        return testing::internal::GetCapturedStderr();
    }

    // Returns a copy and holds the lock only while copying, so wait_until can call it again and
    // again without keeping a background task from the state.
    std::vector<settings::HotKey> registered() {
        return state::lock(state->shortcut_state)->registered;
    }

    // Stands for the old settings in most changes below: a test copies it, alters a few fields and
    // passes both, so only the altered fields count as changed.
    const Settings defaults = Settings::defaults("/tmp/sheets");
    fake::Host host;
    std::shared_ptr<AppState> state;
};

// ----- Start-up -----

TEST_F(Effects, StartupAppliesEveryEffectInOrder) {
    Settings settings = defaults;
    settings.open_at_login = true;
    settings.keep_on_top = true;
    settings.theme = Theme::Dark;
    EXPECT_EQ(stderr_of([&] { effects::apply_startup(host, settings); }), "");
    // The theme is recorded as a number, 0 for the default, 1 for Light and 2 for Dark, and goes
    // to both windows, while keep on top and the taskbar button concern only the main one. The
    // order matters beyond start-up, because a roll-back walks the same steps backwards.
    EXPECT_EQ(host.requests(),
              (Calls{reg(SHOW), reg(QUICK), "set_autostart true", "add_tray_icon mirel",
                     "set_skip_taskbar false main", "set_always_on_top true main",
                     "set_theme 2 main", "set_theme 2 quick"}));
    EXPECT_EQ(host.hotkeys(), (std::vector{SHOW, QUICK}));
    ASSERT_TRUE(host.tray());
    EXPECT_EQ(host.tray()->tooltip, "Mirel");
    EXPECT_FALSE(host.tray()->png.empty());
    EXPECT_EQ(host.tray()->menu, menu::items());
    const auto shortcuts = state::lock(state->shortcut_state);
    ASSERT_TRUE(shortcuts->show && shortcuts->quick);
    // The second half of the pair is the shortcut's text as the settings have it, not a normalised
    // form.
    EXPECT_EQ(shortcuts->show->second, "Control+Alt+Space");
    EXPECT_EQ(shortcuts->quick->second, "Control+Alt+Shift+Space");
}

// Around the main window's first frame: what shows on the window before it, the rest after it,
// every effect once; the tray icon and taskbar button come first when asked to.
TEST_F(Effects, StartupInTwoPartsAppliesWhatShowsOnTheWindowFirstAndEveryEffectOnce) {
    Settings settings = defaults;
    settings.open_at_login = true;
    settings.keep_on_top = true;
    settings.theme = Theme::Dark;
    // The eight requests of a full start-up in three groups. A single apply_startup call makes
    // them in the order rest, tray, window; the split moves the window group ahead of the rest.
    const Calls tray = {"add_tray_icon mirel", "set_skip_taskbar false main"};
    const Calls window = {"set_always_on_top true main", "set_theme 2 main", "set_theme 2 quick"};
    const Calls rest = {reg(SHOW), reg(QUICK), "set_autostart true"};
    for (const bool tray_first : {false, true}) {
        SCOPED_TRACE(tray_first);
        // A new host for each round, because requests and hot keys left from the first round would
        // spoil the comparison in the second.
        fake::Host fresh;
        fresh.windows = {"main", "quick"};
        fresh.state().manage(std::make_shared<AppState>(defaults, "/nonexistent-config", false));
        const std::string printed = stderr_of([&] {
            effects::apply_startup(fresh, settings, effects::StartupPart::before_first_frame,
                                   tray_first);
            // Compared between the two calls, with three requests expected, or five when the tray
            // comes first. An effect that ran too early shows up here, while the final list alone
            // would not tell which call made it.
            EXPECT_EQ(fresh.requests(), tray_first ? concat({tray, window}) : window);
            // The second call must get the same tray_first as the first. It decides from it
            // whether the tray group is still to be done, so differing values would add the tray
            // icon twice or not at all.
            effects::apply_startup(fresh, settings, effects::StartupPart::after_first_frame,
                                   tray_first);
        });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(fresh.requests(),
                  tray_first ? concat({tray, window, rest}) : concat({window, rest, tray}));
        EXPECT_EQ(fresh.hotkeys(), (std::vector{SHOW, QUICK}));
    }
}

TEST_F(Effects, StartupFailuresArePrintedWithTheirLabelsAndTheRestGoesOn) {
    host.taken_hotkeys = {SHOW};
    host.failing = {"add_tray_icon", "set_autostart", "set_always_on_top", "set_theme"};
    Settings settings = defaults;
    settings.open_at_login = true;
    const std::string printed = stderr_of([&] { effects::apply_startup(host, settings); });
    // One line for each failed step, not for each window: the theme is refused for the main window
    // and the step ends there, so "quick" adds no second line.
    EXPECT_EQ(printed,
              "mirel: shortcuts: Couldn't use Control+Alt+Space as a shortcut; another app may be "
              "using it (BadAccess)\n"
              "mirel: launch at login: Couldn't change Open at Login: refused\n"
              "mirel: menu bar icon: Couldn't add the tray icon: refused\n"
              "mirel: keep on top: Couldn't change Keep on Top: refused\n"
              "mirel: theme: Couldn't change the theme: refused\n");
    // The other shortcut works; without the tray icon the taskbar button is left alone.
    EXPECT_EQ(host.hotkeys(), (std::vector{QUICK}));
    for (const auto& call : host.requests()) {
        // With a start position of 0, rfind can only match at the very beginning, so a result of 0
        // means that the call starts with this name, whatever arguments follow.
        EXPECT_NE(call.rfind("set_skip_taskbar", 0), 0u) << call;
    }
}

TEST_F(Effects, ADesktopWithoutGlobalShortcutsIsNamedNotAnotherApp) {
    host.no_global_shortcuts = "this desktop offers no way to register global shortcuts";
    // Each shortcut named, one line each.
    EXPECT_EQ(stderr_of([&] { effects::apply_startup(host, defaults); }),
              "mirel: shortcuts: Couldn't use Control+Alt+Space as a shortcut: this desktop "
              "offers no way to register global shortcuts\n"
              "mirel: shortcuts: Couldn't use Control+Alt+Shift+Space as a shortcut: this desktop "
              "offers no way to register global shortcuts\n");
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(effects::shortcut_status(*state).dump(),
              R"({"unavailable":["shortcutShow","shortcutQuick"]})");

    // A change of a shortcut fails with the same words and keeps the old settings' state.
    Settings next = defaults;
    // Only the quick shortcut differs, yet the error below names the show shortcut. A change of
    // either one registers both again, show first, and the outcome carries the first failure.
    next.shortcut_quick = "Control+Alt+KeyK";
    effects::Outcome outcome;
    (void)stderr_of([&] { outcome = effects::apply_change(host, defaults, next); });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Couldn't use Control+Alt+Space as a shortcut: this desktop offers "
                               "no way to register global shortcuts");
    // The state keeps the configured shortcuts in show and quick even when the host holds neither;
    // what is really held is listed in registered.
    EXPECT_EQ(state::lock(state->shortcut_state)->quick->second, "Control+Alt+Shift+Space");
}

TEST_F(Effects, StartupGoesOnWhileTheShortcutServiceHasNotAnsweredAndReportsItsAnswerLater) {
    host.hotkeys_answer_later = true;
    host.taken_hotkeys = {SHOW};
    Settings settings = defaults;
    settings.keep_on_top = true;
    EXPECT_EQ(stderr_of([&] { effects::apply_startup(host, settings); }), "");
    // Every other effect is applied without waiting for the answer.
    EXPECT_EQ(host.requests(),
              (Calls{"add_tray_icon mirel", "set_skip_taskbar false main",
                     "set_always_on_top true main", "set_theme 0 main", "set_theme 0 quick"}));
    EXPECT_TRUE(registered().empty());
    // The refusal is printed while the answer is being handled, not during apply_startup, so the
    // capture has to surround this call.
    EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(host.answer_hotkeys()); }),
              "mirel: shortcuts: Couldn't use Control+Alt+Space as a shortcut; another app may be "
              "using it (BadAccess)\n");
    EXPECT_EQ(registered(), (std::vector{*(*settings::parse_shortcut("Control+Alt+Shift+Space"))}));
    EXPECT_EQ(host.hotkeys(), (std::vector{QUICK}));
}

// The main window offers a shortcut's keys only while they work: it hears which configured
// shortcuts could not be registered whenever that changes.
TEST_F(Effects, TheMainWindowHearsWhichShortcutsCannotBeUsed) {
    // Gives the payloads sent since the last call and then empties the recording, so each check
    // sees only the events of its own step. The clearing also drops the recorded requests.
    const auto told = [&] {
        std::vector<std::string> payloads;
        for (const auto& event : host.events("shortcut-status")) {
            EXPECT_EQ(event.target, "main");
            payloads.push_back(event.payload);
        }
        host.clear();
        return payloads;
    };
    const std::string show_only = R"({"unavailable":["shortcutShow"]})";
    const std::string none = R"({"unavailable":[]})";
    EXPECT_EQ(effects::shortcut_status(*state).dump(), none);

    host.taken_hotkeys = {SHOW};
    (void)stderr_of([&] { effects::apply_startup(host, defaults); });
    EXPECT_EQ(told(), (std::vector{show_only}));
    EXPECT_EQ(effects::shortcut_status(*state).dump(), show_only);

    // A recording in the Settings window registers none for a while: nothing changes.
    ASSERT_TRUE(effects::suspend_shortcuts(host, true));
    EXPECT_FALSE(effects::suspend_shortcuts(host, false));
    EXPECT_EQ(told(), std::vector<std::string>{});
    EXPECT_EQ(effects::shortcut_status(*state).dump(), show_only);

    // The keys set free and the shortcut set again: usable, and said so.
    host.taken_hotkeys.clear();
    Settings again = defaults;
    // The same keys in another spelling. The text differs from the defaults, which is enough to
    // count as a change and have the shortcut registered again; identical settings would run no
    // effect.
    again.shortcut_show = "control+alt+space";
    ASSERT_TRUE(effects::apply_change(host, defaults, again));
    EXPECT_EQ(told(), (std::vector{none}));

    // A change that fails is put back: the shortcut tried and then the old one, each said.
    host.taken_hotkeys = {id_of("Control+Alt+KeyK")};
    Settings taken = again;
    taken.shortcut_show = "Control+Alt+KeyK";
    ASSERT_FALSE(effects::apply_change(host, again, taken));
    EXPECT_EQ(told(), (std::vector{show_only, none}));

    // A shortcut switched off is no longer one that can't be used.
    host.taken_hotkeys = {QUICK};
    // Changing the show shortcut gives up both hot keys and asks for both again. The quick one is
    // now taken, so it is lost in the change and once more in the roll-back, and therefore stays
    // listed as unavailable.
    Settings quick_taken = again;
    quick_taken.shortcut_show = "Control+Alt+KeyJ";
    (void)stderr_of([&] { EXPECT_FALSE(effects::apply_change(host, again, quick_taken)); });
    EXPECT_EQ(effects::shortcut_status(*state).dump(), R"({"unavailable":["shortcutQuick"]})");
    // Called only to discard the events of the failed change, so that the next call returns just
    // those of switching the shortcut off.
    told();
    Settings quick_off = again;
    quick_off.shortcut_quick = "";
    ASSERT_TRUE(effects::apply_change(host, again, quick_off));
    EXPECT_EQ(told(), (std::vector{none}));
}

TEST_F(Effects, DockShowsNoTrayIconAndMenubarHasNoTaskbarButton) {
    Settings dock = defaults;
    dock.show_in = ShowIn::Dock;
    effects::apply_startup(host, dock);
    EXPECT_FALSE(host.tray());
    EXPECT_EQ(host.skip_taskbar("main"), false);

    // A separate host, so that nothing from the Dock start-up carries over into the Menubar one.
    fake::Host other;
    other.windows = {"main"};
    other.state().manage(std::make_shared<AppState>(defaults, "/nonexistent-config", false));
    Settings menubar = defaults;
    menubar.show_in = ShowIn::Menubar;
    effects::apply_startup(other, menubar);
    EXPECT_TRUE(other.tray());
    EXPECT_EQ(other.skip_taskbar("main"), true);
}

// ----- Changes and their roll-back -----

struct ChangeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it only as long as they
    // capture nothing.
    void (*change)(Settings&);
    // Names of host operations to refuse. They are refused for the whole case, so the roll-back
    // meets the same refusal as the change did.
    std::set<std::string> failing;
    // Holds the roll-back's requests as well, and refused ones too, since the host records a
    // request even when it then refuses it.
    Calls expected;
    std::string message; // empty: success
    // Kept apart from message: the failure of the change itself is returned to the caller, while a
    // failure during the roll-back is only printed.
    std::string printed;
};

class Change : public Effects, public testing::WithParamInterface<ChangeCase> {};

TEST_P(Change, AppliesTheChangedStepsAndRollsBackInReverseOnFailure) {
    const ChangeCase& c = GetParam();
    Settings next = defaults;
    c.change(next);
    host.failing = c.failing;
    effects::Outcome outcome;
    const std::string printed =
        stderr_of([&] { outcome = effects::apply_change(host, defaults, next); });
    EXPECT_EQ(host.requests(), c.expected);
    if (c.message.empty()) {
        EXPECT_TRUE(outcome);
    } else {
        // Must stop the test here, because there is no error text to read from a successful
        // outcome.
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.message);
    }
    EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Change,
    testing::Values(
        ChangeCase{"FontOnlyRunsNoEffect",
                   [](Settings& s) { s.font = EditorFont::Menlo; },
                   {},
                   {},
                   "",
                   ""},
        ChangeCase{"ThemeFailsAfterKeepOnTop",
                   [](Settings& s) {
                       // The refused step is put back along with the finished one. The theme is
                       // thus refused a second time, which gives the printed line, and the
                       // roll-back still goes on to keep on top. The returned message stays that
                       // of the first refusal. No request for "quick" appears because the main
                       // window is tried first.
                       s.keep_on_top = true;
                       s.theme = Theme::Dark;
                   },
                   {"set_theme"},
                   // Keep on top switched on, the theme refused, then both put back, last first.
                   {"set_always_on_top true main", "set_theme 2 main", "set_theme 0 main",
                    "set_always_on_top false main"},
                   "Couldn't change the theme: refused",
                   "mirel: could not restore a setting: Couldn't change the theme: refused\n"},
        ChangeCase{"LaterStepsAreNotAttempted",
                   [](Settings& s) {
                       // Launch at login comes before keep on top in the order of steps, so its
                       // refusal means that keep on top is not even requested. The roll-back makes
                       // no request either, so although the operation would still be refused,
                       // nothing is printed.
                       s.open_at_login = true;
                       s.keep_on_top = true;
                   },
                   {"set_autostart"},
                   // Restoring finds launch at login still off, as the old settings want it.
                   {"set_autostart true"},
                   "Couldn't change Open at Login: refused",
                   ""},
        ChangeCase{"KeepOnTopAndThemeSucceed",
                   [](Settings& s) {
                       s.keep_on_top = true;
                       s.theme = Theme::Light;
                   },
                   {},
                   {"set_always_on_top true main", "set_theme 1 main", "set_theme 1 quick"},
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Effects, RevertPutsBackEveryChangedEffectInReverseTableOrder) {
    effects::apply_startup(host, defaults);
    host.clear();
    // These settings are never applied; revert_change works from the differences between the two
    // sets alone. The font size differs as well but has no effect on the host, so it leaves no
    // request.
    Settings next = defaults;
    next.shortcut_show = "control+alt+space";
    next.open_at_login = true;
    next.keep_on_top = true;
    next.theme = Theme::Dark;
    next.font_size = 18;
    // A refusal in the middle of the revert: the shortcuts, which come after keep on top when
    // going backwards, must still be put back.
    host.failing = {"set_always_on_top"};
    const std::string printed = stderr_of([&] { effects::revert_change(host, defaults, next); });
    EXPECT_EQ(host.requests(),
              (Calls{"set_theme 0 main", "set_theme 0 quick", "set_always_on_top false main",
                     // Launch at login already matches the old settings: nothing written.
                     unreg(SHOW), unreg(QUICK), reg(SHOW), reg(QUICK)}));
    EXPECT_EQ(printed,
              "mirel: could not restore a setting: Couldn't change Keep on Top: refused\n");
}

// ----- Shortcuts -----

TEST_F(Effects, TheSameHotKeyWrittenOtherwiseIsRegisteredAgain) {
    effects::apply_startup(host, defaults);
    host.clear();
    Settings next = defaults;
    next.shortcut_show = "control+alt+space";
    EXPECT_TRUE(effects::apply_change(host, defaults, next));
    // Both old hot keys are released before either new one is asked for, so a key that stays the
    // same, as here, or moves from one shortcut to the other is free again when its turn comes.
    EXPECT_EQ(host.requests(), (Calls{unreg(SHOW), unreg(QUICK), reg(SHOW), reg(QUICK)}));
    EXPECT_EQ(state::lock(state->shortcut_state)->show->second, "control+alt+space");
}

TEST_F(Effects, AQuickShortcutHeldElsewhereFailsAndTheOldOnesComeBack) {
    effects::apply_startup(host, defaults);
    host.taken_hotkeys = {id_of("Control+Alt+KeyK")};
    Settings next = defaults;
    // The same hot key as the taken one, written differently. The host compares ids, while the
    // error repeats the text from the settings.
    next.shortcut_quick = "control+alt+k";
    const auto outcome = effects::apply_change(host, defaults, next);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Couldn't use control+alt+k as a shortcut; another app may be using "
                               "it (BadAccess)");
    EXPECT_EQ(host.hotkeys(), (std::vector{SHOW, QUICK}));
    const auto shortcuts = state::lock(state->shortcut_state);
    EXPECT_EQ(shortcuts->quick->second, "Control+Alt+Shift+Space");
    // Exactly two: the roll-back replaces the list, so no entry of the failed attempt stays
    // behind.
    EXPECT_EQ(shortcuts->registered.size(), 2u);
}

TEST_F(Effects, AnEmptyShortcutIsSwitchedOff) {
    effects::apply_startup(host, defaults);
    Settings next = defaults;
    // Text made only of spaces counts as empty: the shortcut is dropped without an error, and the
    // quick one stays registered.
    next.shortcut_show = "   ";
    EXPECT_TRUE(effects::apply_change(host, defaults, next));
    EXPECT_EQ(host.hotkeys(), (std::vector{QUICK}));
    EXPECT_FALSE(state::lock(state->shortcut_state)->show);
}

TEST_F(Effects, WhileSuspendedChangesOnlyTestTheHotKeysAndStillReportFailures) {
    effects::apply_startup(host, defaults);
    ASSERT_TRUE(effects::suspend_shortcuts(host, true));
    EXPECT_TRUE(host.hotkeys().empty());
    EXPECT_TRUE(registered().empty());

    host.taken_hotkeys = {id_of("Control+Alt+KeyK")};
    Settings unavailable = defaults;
    unavailable.shortcut_show = "Control+Alt+KeyK";
    const auto outcome = effects::apply_change(host, defaults, unavailable);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Couldn't use Control+Alt+KeyK as a shortcut; another app may be "
                               "using it (BadAccess)");
    // Rolled back to the old shortcuts, still only tested: nothing stays registered.
    EXPECT_TRUE(host.hotkeys().empty());
    EXPECT_TRUE(registered().empty());

    Settings available = defaults;
    available.shortcut_show = "Control+Alt+KeyJ";
    // Succeeds because the host would grant the keys, yet none is held afterwards; the new
    // shortcut is only remembered.
    ASSERT_TRUE(effects::apply_change(host, defaults, available));
    EXPECT_TRUE(host.hotkeys().empty());

    ASSERT_TRUE(effects::suspend_shortcuts(host, false));
    // Resuming registers the shortcuts of the last successful change and not those in force when
    // the suspension began: KeyJ takes the place of Space, and the quick shortcut is unchanged.
    EXPECT_EQ(host.hotkeys(), (std::vector{id_of("Control+Alt+KeyJ"), QUICK}));
    EXPECT_EQ(registered().size(), 2u);
}

TEST_F(Effects, ResumingAfterTheSettingsWindowRegistersTheShortcutsAgain) {
    effects::apply_startup(host, defaults);
    effects::resume_shortcuts_if_suspended(host); // not suspended: nothing to do
    ASSERT_TRUE(effects::suspend_shortcuts(host, true));
    effects::resume_shortcuts_if_suspended(host);
    // The resume runs on the blocking pool.
    wait_until([&] { return registered().size() == 2; });
    EXPECT_FALSE(state::lock(state->shortcut_state)->suspended);
    EXPECT_EQ(host.hotkeys(), (std::vector{SHOW, QUICK}));
}

TEST_F(Effects, OnShortcutTogglesTheWindowOfThePressedHotKeyAndIgnoresReleases) {
    effects::apply_startup(host, defaults);
    host.clear();
    effects::on_shortcut(host, SHOW, effects::KeyState::released);
    effects::on_shortcut(host, QUICK, effects::KeyState::released);
    // A press whose id belongs to neither shortcut is ignored, just like the releases above.
    effects::on_shortcut(host, id_of("Control+Alt+KeyK"), effects::KeyState::pressed);
    EXPECT_TRUE(host.requests().empty());

    // The main window is visible but not focused: it comes forward.
    effects::on_shortcut(host, SHOW, effects::KeyState::pressed);
    EXPECT_EQ(host.requests(), (Calls{"unminimize main", "show main", "focus main"}));
    // Now visible and focused: put away (hidden, since the tray icon exists).
    host.clear();
    // The same key now does the opposite, because clear() drops the recorded requests but leaves
    // the windows as they are: still visible and focused from the press before.
    effects::on_shortcut(host, SHOW, effects::KeyState::pressed);
    EXPECT_EQ(host.requests(), (Calls{"hide main"}));

    host.clear();
    // The quick window has been hidden since the start, so the press shows and focuses it; unlike
    // the main window it gets no unminimize request.
    effects::on_shortcut(host, QUICK, effects::KeyState::pressed);
    EXPECT_EQ(host.requests(), (Calls{"show quick", "focus quick"}));
}

TEST_F(Effects, ThePressOfTheShowShortcutWithoutAQuickShortcutTogglesTheMainWindow) {
    Settings settings = defaults;
    // Leaves the state without a quick shortcut, so a press has to be matched when only one of the
    // two exists.
    settings.shortcut_quick = "";
    effects::apply_startup(host, settings);
    host.clear();
    effects::on_shortcut(host, SHOW, effects::KeyState::pressed);
    EXPECT_EQ(host.requests(), (Calls{"unminimize main", "show main", "focus main"}));
}

// ----- Launch at login, tray icon and taskbar -----

TEST_F(Effects, LaunchAtLoginIsLeftAloneWhenItAlreadyMatches) {
    // The host's answer has three forms: on, off and unknown. A request is skipped only when the
    // answer is known and equals the wanted value.
    host.autostart = true;
    Settings on = defaults;
    on.open_at_login = true;
    EXPECT_TRUE(effects::set_autostart(host, on));
    EXPECT_TRUE(host.requests().empty());
    // A service that cannot say still gets switched.
    host.autostart = std::nullopt;
    EXPECT_TRUE(effects::set_autostart(host, on));
    EXPECT_EQ(host.requests(), (Calls{"set_autostart true"}));
}

TEST_F(Effects, DockRemovesTheTrayIconKeepsTheButtonAndStowsTheHiddenMainWindow) {
    effects::apply_startup(host, defaults);
    // Puts the main window out of sight. Once the tray icon is gone a hidden window would have no
    // taskbar button to bring it back, so it is shown and at once minimised, as the last two
    // requests expect.
    host.visible.clear();
    host.clear();
    Settings dock = defaults;
    dock.show_in = ShowIn::Dock;
    EXPECT_TRUE(effects::apply_change(host, defaults, dock));
    EXPECT_EQ(host.requests(), (Calls{"remove_tray_icon mirel", "set_skip_taskbar false main",
                                      "show main", "minimize main"}));
}

TEST_F(Effects, MenubarAndBackKeepTheExistingTrayIcon) {
    effects::apply_startup(host, defaults);
    host.clear();
    Settings menubar = defaults;
    menubar.show_in = ShowIn::Menubar;
    EXPECT_TRUE(effects::apply_change(host, defaults, menubar));
    // Passes the menubar settings as the old ones, since they are in force by now. Both modes have
    // a tray icon, so only the taskbar button changes in either direction and the icon is neither
    // removed nor added again.
    EXPECT_TRUE(effects::apply_change(host, menubar, defaults));
    EXPECT_EQ(host.requests(),
              (Calls{"set_skip_taskbar true main", "set_skip_taskbar false main"}));
}

// ----- The tray menu -----

TEST(Menu, HasTheTenEntriesInOrder) {
    using Kind = host::MenuItem::Kind;
    const auto items = menu::items();
    // Stops the test on a wrong count, because the loop below uses the index of items to read from
    // expected and would run past its end if there were more.
    ASSERT_EQ(items.size(), 10u);
    const std::vector<std::tuple<Kind, std::string, std::string>> expected = {
        {Kind::item, "show", "Show Mirel"},
        {Kind::item, "quick", "Quick Calc"},
        {Kind::item, "new-sheet", "New Sheet"},
        {Kind::separator, "", ""},
        {Kind::item, "cheatsheet", "Cheatsheet"},
        {Kind::item, "settings", "Settings\u2026"},
        {Kind::item, "check-updates", "Check for Updates\u2026"},
        {Kind::about, "", "About Mirel"},
        {Kind::separator, "", ""},
        {Kind::item, "quit", "Quit Mirel"},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(std::tuple(items[i].kind, items[i].id, items[i].label), expected[i]) << i;
    }
    // Index 7, counted from zero, is the About entry in the table above.
    EXPECT_EQ(menu::about_item(), items[7]);
}

using MenuClicks = Effects;

// MenuClicks is another name for the Effects fixture, so these tests have the same host and state
// but are reported as a suite of their own.
TEST_F(MenuClicks, ActOnTheirIds) {
    host.visible.clear();
    menu::on_menu_event(host, "new-sheet");
    EXPECT_EQ(host.requests(), (Calls{"unminimize main", "show main", "focus main"}));
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[0].name, "new-sheet-requested");
    EXPECT_EQ(events[0].payload, "null");

    host.clear();
    menu::on_menu_event(host, "Show"); // ids are compared exactly
    // No entry has this id; the About entry's own id is empty.
    menu::on_menu_event(host, "about");
    EXPECT_TRUE(host.requests().empty());

    // The first click already left the main window visible and focused, yet the same three
    // requests are expected again: a menu click brings the window forward, where a press of the
    // shortcut would have hidden it.
    menu::on_menu_event(host, "check-updates");
    EXPECT_EQ(host.requests(), (Calls{"unminimize main", "show main", "focus main"}));

    host.clear();
    menu::on_menu_event(host, "quit");
    EXPECT_EQ(host.exit_status(), 0);
}

TEST_F(MenuClicks, SettingsAndCheatsheetOpenInTasksAndReportFailures) {
    menu::on_menu_event(host, "settings");
    wait_until([&] { return host.has_window("settings"); });
    EXPECT_TRUE(host.has_window("settings"));

    // Set only after the settings window exists. Its task creates it on another thread, and a
    // refusal put in place too early could hit that window instead of the cheatsheet.
    host.failing = {"create_window"};
    // stderr_of is not used here because the message comes from a task, so the capture has to stay
    // open until the runtime has stopped.
    testing::internal::CaptureStderr();
    menu::on_menu_event(host, "cheatsheet");
    // The recorded request only proves that the window was asked for; the message about its
    // refusal may still be on its way, so the captured text is read after stop().
    wait_until([&] { return std::ranges::count(host.requests(), "create cheatsheet") == 1; });
    host.runtime().stop(); // lets the running task finish
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirel: Couldn't open the cheatsheet: refused\n");
}

} // namespace
