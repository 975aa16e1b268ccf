/*
 * Runs start-up against a fake host that records each request as a line of text, and checks which
 * requests were made and in what order. The fixture gives each test a home folder of its own; a
 * test may first write settings or make a call fail, then runs setup and the step after the first
 * frame, and reads the host's requests, the captured standard error and the application state.
 * Settings have to be written before setup, which reads them while it builds the state. A second
 * host on the same home folder stands for the next start of the program.
 */
#include "app/core/lib.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/config/window_table.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using store_test::TempDir;

constexpr const char* APP_ID = "app.mirel.Test";

// Compared in order: the window is asked to unminimize and show before it is asked for the focus.
const Calls SHOW_MAIN = {"unminimize main", "show main", "focus main"};
const Calls CHEATSHEET = {"create cheatsheet", "focus cheatsheet"};

Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The requests about windows, leaving out the desktop effects that setup applies between them.
Calls window_requests(fake::Host& host) {
    Calls kept;
    for (const auto& call : host.requests()) {
        // The verb is the text before the first space, so "add_tray_icon mirel" and "set_theme 0
        // main" are dropped. In a request without a space, find gives npos and the whole text is
        // the verb.
        const std::string verb = call.substr(0, call.find(' '));
        if (verb == "create" || verb == "show" || verb == "hide" || verb == "focus" ||
            verb == "minimize" || verb == "unminimize") {
            kept.push_back(call);
        }
    }
    return kept;
}

// A home folder of its own, with the main window the shell creates before setup.
class Setup : public testing::Test {
protected:
    void SetUp() override { host.windows = {"main"}; }

    // Only the home folder is given, so the program's folders fall under it, where config_dir()
    // and sheets_dir() look for them.
    lib::Launch launch(std::vector<std::string> arguments = {"/usr/bin/mirel-app"}) const {
        return {APP_ID, std::move(arguments), Environment{std::nullopt, std::nullopt, home.path()}};
    }
    fs::path config_dir() const { return home / ".config" / APP_ID; }
    fs::path sheets_dir() const { return home / ".local/share" / APP_ID / "sheets"; }
    // Replaces the whole file, so a test can call it again before another setup to start with
    // other settings.
    void write_settings(const std::string& text) const {
        fs::create_directories(config_dir());
        std::ofstream(config_dir() / "settings.json") << text;
    }
    // Runs setup and, as the shell does after the main window's first frame, the rest of
    // start-up; returns what they printed on standard error.
    std::string run_setup(const lib::Launch& l) {
        testing::internal::CaptureStderr();
        result = lib::setup(host, l);
        // after_first_frame is skipped when setup fails, so such a test sees the requests and
        // messages of setup alone.
        if (result) {
            lib::after_first_frame(host, l);
        }
        return testing::internal::GetCapturedStderr();
    }
    // False as well when no state is registered. The lock gives access to the watcher field, which
    // is unset until after_first_frame has started the watcher.
    bool watching() {
        const auto state = host.state().try_get<AppState>();
        return state && *state::lock(state->watcher);
    }

    // Declared before the host and so destroyed after it: what the host holds is gone before the
    // home folder object is.
    TempDir home;
    fake::Host host;
    host::Result<void> result;
};

TEST_F(Setup, FirstRunShowsTheMainWindowThenOpensTheCheatsheetInFrontOfIt) {
    EXPECT_EQ(run_setup(launch()), "");
    ASSERT_TRUE(result);
    EXPECT_EQ(window_requests(host), concat({SHOW_MAIN, CHEATSHEET, {"create quick"}}));
    const auto state = host.state().try_get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->first_run);
    EXPECT_TRUE(fs::is_directory(sheets_dir()));
    EXPECT_TRUE(fs::exists(config_dir() / "settings.json"));

    // The next start is no first run: no Cheatsheet.
    fake::Host again;
    // A new host has no state of its own; what makes this a later start is what the first one left
    // in the shared home folder.
    again.windows = {"main"};
    ASSERT_TRUE(lib::setup(again, launch()));
    lib::after_first_frame(again, launch());
    EXPECT_EQ(window_requests(again), concat({SHOW_MAIN, {"create quick"}}));
}

// setup returns from its autostart branch before it looks at first_run, so a fresh home folder
// opens no Cheatsheet here. The message is expected once: the step after the first frame must not
// try the tray icon again.
TEST_F(Setup, AutostartWithoutTrayIconShowsTheMainWindowMinimisedAndNeverTheCheatsheet) {
    host.failing = {"add_tray_icon"};
    EXPECT_EQ(run_setup(launch({"/usr/bin/mirel-app", "--autostart"})),
              "mirel: menu bar icon: Couldn't add the tray icon: refused\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(window_requests(host), (Calls{"show main", "minimize main", "create quick"}));
}

TEST_F(Setup, TheTrayIconComesBeforeTheMainWindowSoThatItKeepsAnAutostartHidden) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(lib::setup(host, launch({"/usr/bin/mirel-app", "--autostart"})));
    // The tray icon has to be the very first request, because stow_main_if_hidden then finds it
    // and leaves the window hidden.
    EXPECT_EQ(host.requests().front(), "add_tray_icon mirel");
    EXPECT_TRUE(window_requests(host).empty());

    lib::after_first_frame(host, launch({"/usr/bin/mirel-app", "--autostart"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const Calls calls = host.requests();
    // tray_first gives the same answer in both steps, so the second one knows that the first has
    // dealt with the icon and adds no other.
    EXPECT_EQ(std::ranges::count(calls, "add_tray_icon mirel"), 1);
    EXPECT_EQ(window_requests(host), (Calls{"create quick"}));
    EXPECT_EQ(host.hotkeys().size(), 2u);
    EXPECT_TRUE(watching());
}

// The main window shows without waiting for what shows elsewhere: before it, only what shows on
// the window itself (and, without a taskbar button, the tray icon that goes with it); the folder
// watcher, the Quick Calc panel, the shortcuts, launch at login and the tray icon follow the
// window's first frame.
TEST_F(Setup, TheMainWindowShowsBeforeTheWorkThatFollowsItsFirstFrame) {
    // before_show holds whole requests that must come ahead of "show main", in no particular order
    // among themselves. after_show holds the beginnings of requests, so "register" matches
    // whatever follows it.
    struct Case {
        std::string settings;
        Calls before_show;
        Calls after_show;
    };
    const Case cases[] = {
        {"{}",
         {"set_always_on_top false main", "set_theme 0 main"},
         {"create quick", "register", "add_tray_icon mirel", "set_skip_taskbar false main"}},
        {R"({"showIn": "menubar", "keepOnTop": true, "theme": "dark"})",
         {"add_tray_icon mirel", "set_skip_taskbar true main", "set_always_on_top true main",
          "set_theme 2 main"},
         {"create quick", "register"}},
        {R"({"showIn": "dock"})",
         {"set_always_on_top false main", "set_theme 0 main"},
         {"create quick", "register"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        fake::Host fresh;
        fresh.windows = {"main"};
        // All cases share one home folder, so each overwrites the settings of the case before it.
        write_settings(c.settings);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(lib::setup(fresh, launch()));
        Calls calls = fresh.requests();
        const auto shown = std::ranges::find(calls, "show main");
        ASSERT_NE(shown, calls.end());
        for (const auto& call : c.before_show) {
            // The search stops at `shown` and returns it when nothing matches, so a request made
            // only after the window was shown counts as missing.
            EXPECT_NE(std::find(calls.begin(), shown, call), shown) << call;
        }
        for (const auto& call : c.after_show) {
            // Looks through everything setup requested, not just the part before the show: this
            // work must not be done in setup at all.
            EXPECT_EQ(std::ranges::find_if(
                          calls, [&](const std::string& made) { return made.starts_with(call); }),
                      calls.end())
                << call;
        }
        const auto state = fresh.state().try_get<AppState>();
        ASSERT_TRUE(state);
        EXPECT_FALSE(*state::lock(state->watcher));

        lib::after_first_frame(fresh, launch());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Assigning to `calls` invalidates `shown`, which must not be used from here on.
        calls = fresh.requests();
        for (const auto& call : c.after_show) {
            EXPECT_NE(std::ranges::find_if(
                          calls, [&](const std::string& made) { return made.starts_with(call); }),
                      calls.end())
                << call;
        }
        // At most one rather than exactly one, because the dock case expects no tray icon. For the
        // other two cases the lists above already require it.
        EXPECT_LE(std::ranges::count(calls, "add_tray_icon mirel"), 1);
        EXPECT_TRUE(*state::lock(state->watcher));
    }
}

// setup has not run, so no AppState is registered and after_first_frame returns before it creates
// the Quick Calc panel.
TEST_F(Setup, TheWorkAfterTheFirstFrameDoesNothingWithoutAnApplicationState) {
    lib::after_first_frame(host, launch());
    EXPECT_TRUE(host.requests().empty());
}

// has_autostart compares whole strings, so a longer or shorter argument, another case or a leading
// space does not match, and an empty list gives false.
TEST(Autostart, OnlyTheExactArgumentCountsWhereverItStands) {
    struct Case {
        std::vector<std::string> arguments;
        bool expected;
    };
    const Case cases[] = {
        {{"mirel-app", "--autostart"}, true},
        {{"mirel-app", "x", "--autostart", "y"}, true},
        {{"--autostart"}, true}, // the program's own path counts too
        {{"mirel-app"}, false},
        {{}, false},
        {{"mirel-app", "--autostart=1"}, false},
        {{"mirel-app", "--AUTOSTART"}, false},
        {{"mirel-app", "--autostar"}, false},
        {{"mirel-app", " --autostart"}, false},
        {{"mirel-app", "-autostart"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib::has_autostart(c.arguments), c.expected)
            << testing::PrintToString(c.arguments);
    }
}

TEST_F(Setup, ASheetsFolderThatCannotBeCreatedIsReportedAndTheWindowsStillOpen) {
    // A regular file stands where a parent folder is needed, so creating the folder fails with
    // ENOTDIR, error 20.
    std::ofstream(home / "file") << "x";
    const fs::path folder = home / "file" / "sheets";
    // The path goes into the JSON unescaped, so it must hold no quote or backslash. With a
    // settings file in place this is no first run, and no Cheatsheet is expected.
    write_settings(R"({"sheetsFolder": ")" + folder.string() + R"("})");
    EXPECT_EQ(run_setup(launch()),
              "mirel: could not create " + folder.string() + ": Not a directory (os error 20)\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(window_requests(host), concat({SHOW_MAIN, {"create quick"}}));
}

// A save killed half-way leaves its hidden temporary file; the next start clears it away, in the
// sheets folder and in the configuration folder, and leaves everything else alone.
TEST_F(Setup, TemporariesOfKilledWritesAreRemovedAtStart) {
    // Gets a process number that no longer belongs to a running process. The child leaves through
    // _exit, so it runs none of the test program's exit handlers, and waitpid reaps it, since an
    // unreaped child would still hold its number.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string pid = std::to_string(gone);
    fs::create_directories(sheets_dir());
    write_settings("{}");
    const std::vector<fs::path> stale = {
        sheets_dir() / (".Budget.txt." + pid + "-0.tmp"),
        sheets_dir() / (".Budget.txt." + pid + "-4-00112233445566ff.tmp"),
        config_dir() / (".state.json." + pid + "-1-8899aabbccddeeff.tmp"),
    };
    // Near misses: a plain file, a hidden temporary without a process number, and a name that goes
    // on after ".tmp".
    const std::vector<fs::path> kept = {
        sheets_dir() / "Budget.txt",
        sheets_dir() / ".Budget.txt.tmp",
        sheets_dir() / (".Budget.txt." + pid + "-0.tmp~"),
        config_dir() / "settings.json",
    };
    // Both lists get the same time, long past, so a kept file cannot owe its survival to being
    // newer than a stale one.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& list : {stale, kept}) {
        for (const auto& p : list) {
            // settings.json already exists and keeps its "{}"; "partial" would not be valid JSON.
            if (!fs::exists(p)) {
                std::ofstream(p) << "partial";
            }
            ::utimensat(AT_FDCWD, p.c_str(), old, 0);
        }
    }
    EXPECT_EQ(run_setup(launch()), "");
    for (const auto& p : stale) {
        EXPECT_FALSE(fs::exists(p)) << p;
    }
    for (const auto& p : kept) {
        EXPECT_TRUE(fs::exists(p)) << p;
    }
}

TEST_F(Setup, PanelAndCheatsheetFailuresArePrintedAndStartUpGoesOn) {
    host.failing = {"create_window"};
    // The fake host records a request even when it refuses it, so both creations appear below, but
    // "focus cheatsheet" does not: the focus is only asked for once the window exists.
    EXPECT_EQ(run_setup(launch()), "mirel: Couldn't open the cheatsheet: refused\n"
                                   "mirel: could not create the quick panel: refused\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(window_requests(host), concat({SHOW_MAIN, {"create cheatsheet"}, {"create quick"}}));
}

TEST_F(Setup, AnUnwritableConfigurationFolderStillOpensTheWindows) {
    fs::create_directories(config_dir());
    ASSERT_TRUE(store_test::set_immutable(config_dir(), true));
    const std::string printed = run_setup(launch());
    // Undone before the checks, because a failing ASSERT leaves the test at once and the folder
    // would stay immutable when the home folder is cleaned up.
    store_test::set_immutable(config_dir(), false);
    // Only the beginning is compared; the reason after the colon comes from the system.
    EXPECT_TRUE(printed.starts_with("mirel: could not save " +
                                    (config_dir() / "settings.json").string() + ": "))
        << printed;
    ASSERT_TRUE(result);
    EXPECT_EQ(window_requests(host), concat({SHOW_MAIN, CHEATSHEET, {"create quick"}}));
}

TEST_F(Setup, WhenTheStateCannotBeBuiltSetupFailsBeforeTouchingAnyWindow) {
    // With an empty Environment there is no folder to derive the configuration folder from, so
    // AppState::init fails and setup returns its error before it registers a state or makes a
    // request.
    const lib::Launch nowhere{APP_ID, {"mirel-app"}, Environment{}};
    run_setup(nowhere);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("could not find the app config directory: "))
        << result.error();
    EXPECT_TRUE(window_requests(host).empty());
    EXPECT_FALSE(host.state().try_get<AppState>());
}

TEST(SecondInstance, BringsTheMainWindowForwardWhateverTheArguments) {
    fake::Host host;
    host.windows = {"main"};
    // The --autostart here must not stow the window: the running instance shows it just as a
    // normal start does.
    lib::on_second_instance(host, {"mirel-app", "--autostart"}, "/tmp");
    EXPECT_EQ(window_requests(host), SHOW_MAIN);
}

TEST(WindowState, QuickAndSettingsAreNotRemembered) {
    EXPECT_EQ(config::windows_not_remembered(), (std::vector<std::string>{"quick", "settings"}));
}

} // namespace
