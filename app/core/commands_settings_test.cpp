/*
 * Runs the settings and folder commands against a fake host and real temporary folders, and
 * compares the replies with the stored settings, settings.json, the events sent and the desktop
 * requests made. Commands go in by name through `commands::dispatch`, so the argument checks and
 * the reply's JSON are tested along with the work, while the folder comparison and the folder
 * check are also called directly. The fixture shares one `AppState` between the test and the host,
 * so a test can prepare an open sheet with unsaved text, send a command and then look at the same
 * state. The host's record grows until `clear` is called, so the order of calls within a test
 * decides what its event counts mean.
 */
#include "app/core/commands_settings.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/commands.h"
#include "app/core/effects.h"
#include "app/core/exit_save.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/shortcut.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"
#include "app/core/temp_dir_test_support.h"
#include "app/core/watch.h"
#include "engine/sheet.h"
#include "utf8/utf8.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using store_test::Immutable;

// A file that can't be opened reads as empty text, not as a failure, so tests for which absence
// matters ask `fs::exists` separately.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the text is on disk before the next command reads it. The parent folder must exist: a failed
// open goes unreported.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Both layers of the parse result are dereferenced unchecked, so the text must be one that parses
// to an actual shortcut.
std::uint32_t id_of(std::string_view text) {
    return (*settings::parse_shortcut(text))->id();
}

// Starts each test from the default settings with the startup effects applied, the sheets folder
// created and watched, and no settings.json written. Tests use the absence of that file as proof
// that a refused or empty change stored nothing.
class SettingsCommands : public testing::Test {
protected:
    SettingsCommands() {
        host.windows = {"main", "quick", "settings"};
        host.visible = {"main"};
        fs::create_directories(folder);
        state = std::make_shared<AppState>(Settings::defaults(folder), dir / "config", false);
        host.state().manage(state);
        effects::apply_startup(host, state->settings());
        watch::watch(host, *state, folder);
        // Drops the requests and events that startup caused, so that tests count only their own.
        // The registered shortcuts and the watched folder outlast the call: later checks find the
        // default keys still held and `folder` as the first one watched.
        host.clear();
    }

    // Sends a command as a page would and waits for the answer: `ok` with the result as compact
    // JSON text (the text `null` when there is nothing to return), or not `ok` with the message
    // for the user. The window defaults to the Settings page; pass "main" where the caller
    // matters.
    fake::Answer call(std::string command, json args = json::object(),
                      std::string window = "settings") {
        return fake::invoke(host, commands::dispatch, std::move(command), std::move(args),
                            std::move(window))
            .answer;
    }

    // Runs the function, returning what it printed on standard error.
    template <class F> std::string stderr_of(F function) {
        // GoogleTest allows one capture at a time, so the function passed in must not call
        // `stderr_of` or `move_to` itself.
        testing::internal::CaptureStderr();
        function();
        return testing::internal::GetCapturedStderr();
    }

    fs::path settings_file() const { return dir / "config" / "settings.json"; }

    // Moves the sheets folder to `to` with update_settings, which must succeed; gives what it
    // printed on standard error.
    std::string move_to(const fs::path& to) {
        return stderr_of([&] {
            const fake::Answer answer =
                call("update_settings", {{"patch", {{"sheetsFolder", to.string()}}}});
            // ASSERT_TRUE returns from the function it stands in, which must be void: the lambda
            // is, `move_to` is not. A failure therefore ends only the lambda, and the calling test
            // goes on to its own checks.
            ASSERT_TRUE(answer.ok) << answer.text;
        });
    }

    // The texts of the recovery files, sorted.
    std::vector<std::string> recovered() const {
        std::vector<std::string> texts;
        if (fs::exists(state->recovery_folder())) {
            for (const auto& entry : fs::directory_iterator(state->recovery_folder())) {
                if (!entry.path().filename().string().starts_with(".")) { // the list to announce
                    texts.push_back(read_file(entry.path()));
                }
            }
        }
        // Directory iteration has no fixed order, so without the sort a comparison with two or
        // more texts could fail by chance.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    // The unsaved text of an opened sheet of the current folder.
    void open_with_edits(const std::string& id, const std::string& disk, const std::string& edits) {
        // The file and the session are given the same disk text first, then the session is told of
        // the edits; the difference between the two is what counts as unsaved. With "same" for
        // both, nothing is unsaved. Called twice, the later sheet is the open one. The session's
        // lock is released on return, so a command can follow at once.
        write_file(folder / (id + ".txt"), disk);
        auto session = state::lock(state->session);
        session->loaded(id, disk);
        session->set_current(id);
        session->evaluated(id, edits);
    }

    // Declared first because `folder` is built from it. Members are destroyed in reverse order, so
    // the directory also outlives the host and the state that use paths inside it.
    test_support::TempDir dir;
    const fs::path folder = dir / "sheets";
    fake::Host host;
    std::shared_ptr<AppState> state;
};

// ----- update: an ordinary change -----

TEST_F(SettingsCommands, PageSettingIsStoredWrittenAndAnnouncedOnceWithoutEffects) {
    const fake::Answer answer = call("update_settings", {{"patch", {{"font", "menlo"}}}});
    Settings expected = Settings::defaults(folder);
    expected.font = EditorFont::Menlo;
    ASSERT_TRUE(answer.ok) << answer.text;
    // The reply is the complete settings after the merge, not just the patched key, and the event
    // carries the very same text.
    EXPECT_EQ(answer.text, settings::to_compact_json(expected));
    EXPECT_EQ(state->settings(), expected);
    EXPECT_EQ(read_file(settings_file()), settings::to_pretty_json(expected));
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "settings-changed");
    EXPECT_EQ(events[0].target, std::nullopt); // every window
    EXPECT_EQ(events[0].payload, answer.text);
    // Counts the settings sent to the pages, so adding or removing one means changing this number
    // too.
    EXPECT_EQ(json::parse(events[0].payload).size(), 25u);
    EXPECT_EQ(host.requests(), std::vector<std::string>{});   // no desktop effect ran
    EXPECT_EQ(host.watched(), std::vector<fs::path>{folder}); // the watcher stays
}

TEST_F(SettingsCommands, PatchThatChangesNothingWritesAndSendsNothing) {
    const std::string current = settings::to_compact_json(state->settings());
    // Three ways to change nothing: an empty patch, the complete current settings sent back, and
    // single keys with the values they already have.
    for (const json& patch : {json::object(), json::parse(current),
                              json{{"theme", "system"}, {"sheetsFolder", folder.string()}}}) {
        const fake::Answer answer = call("update_settings", {{"patch", patch}});
        EXPECT_EQ(answer, (fake::Answer{true, current})) << patch;
    }
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(SettingsCommands, RefusedPatchChangesNothing) {
    struct Case {
        json patch;
        std::string message;
    };
    // The last two cases show that a patch is taken whole or not at all, and judged after merging.
    // `keepOnTop` is valid but must not be applied beside a relative folder. The show shortcut is
    // well formed but equals the quick calc shortcut already in the settings, which the patch
    // doesn't mention.
    const std::vector<Case> cases = {
        {json::array(), "The settings patch must be an object"},
        {{{"zoom", 2u}}, "Unknown setting \u201czoom\u201d"},
        {{{"fontSize", 17u}}, "fontSize must be one of [13, 14, 15, 16, 18], not 17"},
        {{{"keepOnTop", "yes"}},
         "Invalid value for keepOnTop: invalid type: string \"yes\", expected a boolean"},
        {{{"keepOnTop", true}, {"sheetsFolder", "sheets"}},
         "The sheets folder must be an absolute path, not \u201csheets\u201d"},
        {{{"shortcutShow", "Control+Alt+Shift+Space"}},
         "The show and quick calc shortcuts must be different"},
    };
    const Settings before = state->settings();
    for (const auto& c : cases) {
        EXPECT_EQ(call("update_settings", {{"patch", c.patch}}), (fake::Answer{false, c.message}))
            << c.patch;
    }
    // Without the `patch` argument the call fails on its arguments, before there is any patch to
    // merge.
    EXPECT_EQ(call("update_settings", json::object()),
              (fake::Answer{false, "Command update_settings needs the argument patch"}));
    EXPECT_EQ(state->settings(), before);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(SettingsCommands, FailedEffectPutsTheOthersBackAndStoresNothing) {
    const std::uint32_t taken = id_of("Control+Alt+KeyK");
    // The fake refuses to register this id, as the desktop does when another program holds the
    // key. The rest of the patch could succeed, so the test shows that one failing effect stops
    // the whole change.
    host.taken_hotkeys = {taken};
    const json patch = {{"keepOnTop", true}, {"shortcutQuick", "Control+Alt+KeyK"}};
    std::string printed = stderr_of([&] {
        EXPECT_EQ(call("update_settings", {{"patch", patch}}),
                  (fake::Answer{false, "Couldn't use Control+Alt+KeyK as a shortcut; another app "
                                       "may be using it (BadAccess)"}));
    });
    EXPECT_EQ(printed, "");
    // Both old shortcuts must be registered again, including the one being replaced, which has to
    // be had back after the new key was refused.
    EXPECT_EQ(host.hotkeys(),
              (std::vector{id_of("Control+Alt+Space"), id_of("Control+Alt+Shift+Space")}));
    for (const auto& request : host.requests()) {
        EXPECT_NE(request, "set_always_on_top true main"); // never reached
    }
    EXPECT_EQ(state->settings(), Settings::defaults(folder));
    // The shortcut state is kept apart from the settings, so it is checked separately: it must
    // name the old quick calc key again.
    EXPECT_EQ(state::lock(state->shortcut_state)->quick->second, "Control+Alt+Shift+Space");
    EXPECT_FALSE(fs::exists(settings_file()));
    // No window hears of new settings; the main window only hears that the keys tried could not
    // be had, and then that the old ones are back.
    std::vector<std::string> told;
    for (const auto& event : host.events()) {
        told.push_back(event.name + " " + event.payload);
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{R"(shortcut-status {"unavailable":["shortcutQuick"]})",
                                        R"(shortcut-status {"unavailable":[]})"}));
}

TEST_F(SettingsCommands, UnwritableSettingsFileRevertsTheEffects) {
    // A file where the configuration folder must be: the write cannot create its folder.
    write_file(dir / "config", "not a folder");
    std::string printed = stderr_of([&] {
        const fake::Answer answer =
            call("update_settings", {{"patch", {{"keepOnTop", true}, {"theme", "dark"}}}});
        EXPECT_FALSE(answer.ok);
        // `rfind` with position 0 matches only at the start of the text. Just the prefix with the
        // path is compared, since the system's reason follows it.
        EXPECT_EQ(answer.text.rfind("could not save " + settings_file().string() + ": ", 0), 0u)
            << answer.text;
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(host.always_on_top("main"), false);
    EXPECT_EQ(host.theme("main"), host::WindowTheme::system);
    // The effects run first and are undone in reverse order when the write fails: on top, then the
    // theme for three windows; then the theme back for three windows, then on top off. That makes
    // 1 + 3 + 3 + 1 = 8 requests. The theme is recorded as a number: 2 for the dark theme asked
    // for, 0 for the system theme it returns to.
    EXPECT_EQ(host.requests(),
              (std::vector<std::string>{"set_always_on_top true main", "set_theme 2 main",
                                        "set_theme 2 quick", "set_theme 2 settings",
                                        "set_theme 0 main", "set_theme 0 quick",
                                        "set_theme 0 settings", "set_always_on_top false main"}));
    EXPECT_EQ(state->settings(), Settings::defaults(folder));
    EXPECT_TRUE(host.events().empty());
    // The failed write must leave the file that stood in its way as it was.
    EXPECT_EQ(read_file(dir / "config"), "not a folder");
}

// ----- update: the sheets folder -----

TEST_F(SettingsCommands, FolderComparisonGoesByComponents) {
    struct Case {
        std::string_view a, b;
        bool changed;
    };
    // For example, "/home//u///sheets//" and "/home/./u/sheets/." both come down to home, u,
    // sheets and count as unchanged. "/home/u/x/../sheets" keeps its x and ".." and so differs,
    // although it may lead to the same place. Spaces are part of a name: "/a b" and "/a  b" are
    // two folders.
    for (const Case& c : std::vector<Case>{
             {"/home/u/sheets", "/home/u/sheets", false},
             {"/home/u/sheets", "/home/u/sheets/", false},
             {"/home/u/sheets", "/home//u///sheets//", false},
             {"/home/u/sheets", "/home/./u/sheets/.", false},
             {"/home/u/sheets", "/home/u/Sheets", true},
             {"/home/u/sheets", "/home/u/x/../sheets", true},
             {"/home/u/sheets", "/home/u/sheets/..", true},
             {"/home/u/sheets", "/home/u", true},
             {"/", "//", false},
             {"/a b", "/a  b", true},
         }) {
        EXPECT_EQ(commands::folder_changed(c.a, c.b), c.changed) << c.a << " vs " << c.b;
    }
}

TEST_F(SettingsCommands, MovingTheFolderWritesUnsavedTextsIntoTheOldOneAndOpensTheNewOne) {
    open_with_edits("Notes", "disk text", "unsaved text");
    open_with_edits("Plain", "same", "same"); // no unsaved text
    // None of the three levels exists yet, so the change has to create the parents too.
    const fs::path moved = dir / "elsewhere" / "deep" / "sheets";
    std::string printed = move_to(moved);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(read_file(folder / "Notes.txt"), "unsaved text");
    EXPECT_EQ(read_file(folder / "Plain.txt"), "same");
    EXPECT_EQ(state->settings().sheets_folder, moved.string());
    EXPECT_EQ(read_file(settings_file()), settings::to_pretty_json(state->settings()));
    // The empty new folder got its first sheet, which is now the open one.
    ASSERT_TRUE(fs::exists(moved / "Untitled.txt"));
    {
        auto session = state::lock(state->session);
        EXPECT_EQ(session->current_id(), std::optional<std::string>("Untitled"));
        // The session must forget the old folder's sheets. An entry left behind would attach the
        // old text to a sheet of that name in the new folder.
        EXPECT_EQ(session->entries().count("Notes"), 0u);
        EXPECT_EQ(session->entries().count("Plain"), 0u);
    }
    // The list holds both folders in the order they were watched, so the new one must come second.
    EXPECT_EQ(host.watched(), (std::vector<fs::path>{folder, moved}));
    // Settings to every window first, then the new list to the main window even though the
    // creation of the first sheet sent the same list before.
    const auto events = host.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "sheets-changed");
    EXPECT_EQ(events[1].name, "settings-changed");
    EXPECT_EQ(events[1].target, std::nullopt);
    EXPECT_EQ(events[2].name, "sheets-changed");
    EXPECT_EQ(events[2].target, std::optional<std::string>("main"));
    EXPECT_EQ(events[2].payload, events[0].payload);
    EXPECT_EQ(json::parse(events[2].payload)[0]["id"], "Untitled");
}

// A key typed a moment ago is held by the main page alone, not yet evaluated: the page is asked
// to hand it over (it saves it) while the old folder is still the sheets folder.
TEST_F(SettingsCommands, TheMainPageHandsOverItsNewestTextBeforeTheFolderChanges) {
    open_with_edits("Notes", "disk text", "evaluated text");
    std::vector<std::pair<std::string, fs::path>> asked; // window, sheets folder at the time
    // Records which folder is in force when the page is asked. If the new settings were stored
    // first, this would note `moved`, and the page's save would be aimed at the new folder.
    host.page_hand_over = [&](std::string_view label) {
        asked.emplace_back(label, state->folder());
        // The page evaluates its newest text (the session records it) and saves it.
        auto session = state::lock(state->session);
        // Evaluated, written, then marked as saved: afterwards the session's disk text equals the
        // file, so the move finds nothing unsaved and must not put back the older "evaluated
        // text".
        session->evaluated("Notes", "evaluated text and one more key");
        write_file(folder / "Notes.txt", "evaluated text and one more key");
        session->saved("Notes", "evaluated text and one more key");
    };
    const fs::path moved = dir / "moved";
    ASSERT_TRUE(call("update_settings", {{"patch", {{"sheetsFolder", moved.string()}}}}).ok);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, fs::path>>{{"main", folder}}));
    EXPECT_EQ(read_file(folder / "Notes.txt"), "evaluated text and one more key");

    // No hand-over when the folder stays, or when the new one is refused.
    asked.clear();
    // The added "/" changes the text but not the components, so the folder counts as the same.
    // "/proc" is another folder but fails the check that it can hold sheets, which therefore has
    // to run before the page is asked.
    ASSERT_TRUE(call("update_settings", {{"patch", {{"sheetsFolder", moved.string() + "/"}}}}).ok);
    ASSERT_TRUE(call("update_settings", {{"patch", {{"lineNumbers", true}}}}).ok);
    EXPECT_FALSE(call("update_settings", {{"patch", {{"sheetsFolder", "/proc"}}}}).ok);
    EXPECT_TRUE(asked.empty());
}

// The main page goes on showing the sheet of the folder it left until the new folder's sheet is
// open: what it saves meanwhile, naming the folder it opened the sheet from, goes to that folder,
// even when the new folder holds a sheet of the same name, which keeps its own text.
TEST_F(SettingsCommands, SavesFromTheFolderLeftGoThere) {
    // The name is chosen to clash: an empty new folder gets a first sheet that is also called
    // "Untitled", so only the folder sent with the save tells the two apart.
    open_with_edits("Untitled", "old text", "old text");
    const fs::path moved = dir / "moved";
    ASSERT_TRUE(call("update_settings", {{"patch", {{"sheetsFolder", moved.string()}}}}).ok);
    ASSERT_TRUE(fs::exists(moved / "Untitled.txt")) << "the new folder's first sheet";
    const std::string new_text = read_file(moved / "Untitled.txt");
    const auto save = [&](std::string id, std::string text, fs::path from) {
        return call("save_sheet", {{"id", id}, {"text", text}, {"folder", from.string()}}, "main");
    };

    // The state already names `moved` as its folder, yet the save must go where the page opened
    // the sheet from.
    EXPECT_EQ(save("Untitled", "old text and a key", folder), (fake::Answer{true, "null"}));
    EXPECT_EQ(read_file(folder / "Untitled.txt"), "old text and a key");
    EXPECT_EQ(read_file(moved / "Untitled.txt"), new_text);
    // Had the late save been recorded under the id alone, the new "Untitled" would now carry the
    // old folder's text as unsaved and could be overwritten with it.
    EXPECT_EQ(state::lock(state->session)->unsaved(), std::vector<Session::IdText>{})
        << "recorded as the new folder's sheet";
    EXPECT_TRUE(host.events("text-kept").empty());
    // The new folder's own sheet saves as ever.
    EXPECT_EQ(save("Untitled", "new", moved / "."), (fake::Answer{true, "null"}));
    EXPECT_EQ(read_file(moved / "Untitled.txt"), "new");
    EXPECT_EQ(read_file(folder / "Untitled.txt"), "old text and a key");

    // A folder no longer known (or a sheet it never had): the text is kept, the page told.
    const std::string printed = stderr_of([&] {
        // The reply is a success although the sheet itself was not written: the text is in the
        // recovery folder, and the main window learns that from the `text-kept` event.
        EXPECT_EQ(save("Untitled", "typed", dir / "other"), (fake::Answer{true, "null"}));
    });
    EXPECT_EQ(recovered(), std::vector<std::string>{"typed"});
    ASSERT_EQ(host.events("text-kept").size(), 1u);
    EXPECT_NE(printed.find("its sheets folder is no longer in use; kept in"), std::string::npos)
        << printed;
    // An id that reaches outside the folder is refused outright, before the text is kept: the
    // number of recovery files stays at one.
    EXPECT_FALSE(save("../Untitled", "t", dir / "other").ok);
    EXPECT_EQ(recovered().size(), 1u);
}

TEST_F(SettingsCommands, TextOnlyFolderChangeIsStoredButNothingMoves) {
    open_with_edits("Notes", "disk text", "unsaved text");
    // The settings differ as text, so they are stored and announced, but by components the folder
    // is the same. Nothing may be saved, opened or watched anew.
    const std::string text = folder.string() + "/";
    const fake::Answer answer = call("update_settings", {{"patch", {{"sheetsFolder", text}}}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(state->settings().sheets_folder, text);
    // The edits stay in the session alone; the folder isn't being left, so they aren't written.
    EXPECT_EQ(read_file(folder / "Notes.txt"), "disk text");
    EXPECT_EQ(state::lock(state->session)->current_id(), std::optional<std::string>("Notes"));
    EXPECT_EQ(host.watched(), std::vector<fs::path>{folder});
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "settings-changed");
}

TEST_F(SettingsCommands, NewFolderThatCannotBeCreatedChangesNothing) {
    write_file(dir / "file", "x");
    // A regular file stands where a parent folder is needed, so creating the folder fails with
    // "Not a directory". The wording differs from that for a folder that exists but can't hold
    // sheets, which reads "can't hold sheets".
    const fs::path under_a_file = dir / "file" / "sheets";
    EXPECT_EQ(call("update_settings", {{"patch", {{"sheetsFolder", under_a_file.string()}}}}),
              (fake::Answer{false, "Couldn't use " + under_a_file.string() +
                                       " as the sheets folder: Not a directory (os error 20)"}));
    EXPECT_EQ(state->settings(), Settings::defaults(folder));
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_TRUE(host.events().empty());
}

TEST_F(SettingsCommands, UnsavedTextThatCannotBeWrittenIsReportedAndTheMoveGoesOn) {
    open_with_edits("Notes", "disk text", "unsaved text");
    open_with_edits("Other", "old", "new");
    // The old folder's sheet replaced by a folder: its write fails, the next one still happens.
    fs::remove(folder / "Notes.txt");
    fs::create_directory(folder / "Notes.txt");
    const fs::path moved = dir / "moved";
    std::string printed = move_to(moved);
    EXPECT_EQ(printed.rfind("mirel: Couldn't save \u201cNotes\u201d: ", 0), 0u) << printed;
    // One line for the one sheet that failed: "Other" is saved without a message.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(read_file(folder / "Other.txt"), "new");
    EXPECT_EQ(state->settings().sheets_folder, moved.string());
    // The text that could not be saved is kept as the exit save keeps it.
    EXPECT_EQ(recovered(), std::vector<std::string>{"unsaved text"});
}

// A sheet whose file went away (a sync tool emptied the folder, another program deleted it) is
// not made again in the folder being left; the text typed since is kept, and the main window
// names the file it is kept in.
TEST_F(SettingsCommands, TextOfASheetWhoseFileWentAwayIsKeptAndTheMainWindowHearsOfIt) {
    open_with_edits("Notes", "disk text", "typed after the file went");
    // "Quiet" loses its file too but has no edits, so there is nothing to keep: the checks below
    // expect one recovery file, one event and one printed line, all for "Notes".
    open_with_edits("Quiet", "same", "same");
    fs::remove(folder / "Notes.txt");
    fs::remove(folder / "Quiet.txt");
    const fs::path moved = dir / "moved";
    const std::string printed = move_to(moved);
    EXPECT_EQ(store_test::names_in(folder), std::vector<std::string>{});
    EXPECT_EQ(recovered(), std::vector<std::string>{"typed after the file went"});
    const auto told = host.events("text-kept");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].target, std::optional<std::string>("main"));
    const json payload = json::parse(told[0].payload);
    EXPECT_EQ(payload["id"], "Notes");
    EXPECT_EQ(payload["reason"], "its file was renamed or deleted");
    // The event gives the full path of the recovery file, so the window can name it without
    // knowing the recovery folder.
    const fs::path file = payload["file"].get<std::string>();
    EXPECT_EQ(file.parent_path(), state->recovery_folder());
    EXPECT_EQ(read_file(file), "typed after the file went");
    EXPECT_EQ(printed, "mirel: Couldn't save \u201cNotes\u201d: its file was renamed or deleted; "
                       "kept in " +
                           file.string() + "\n");
}

// Leaving a folder saves its unsaved texts as every save is made: another program's text that
// the editor never showed is first kept as a sheet of its own, and a file that holds no sheet
// (not UTF-8, too large) is never written over; the typed text is then kept in a recovery file.
TEST_F(SettingsCommands, UnsavedTextsLeftInTheOldFolderGetTheChecksOfEverySave) {
    open_with_edits("Changed", "disk text", "typed in Changed");
    // The file now differs from the disk text the session recorded, which is how the save can tell
    // that another program wrote it.
    write_file(folder / "Changed.txt", "another program's text");
    open_with_edits("Latin", "disk text", "typed in Latin");
    // A lone E9 byte starts a UTF-8 sequence that never continues, so the file isn't valid UTF-8
    // and can't be read as a sheet.
    write_file(folder / "Latin.txt", "caf\xE9");
    open_with_edits("Huge", "disk text", "typed in Huge");
    // One byte over the limit. Growing the file fills it with zero bytes, which are valid UTF-8,
    // so its size alone is what refuses it.
    fs::resize_file(folder / "Huge.txt", MAX_SHEET_BYTES + 1);
    const fs::path moved = dir / "moved";
    const std::string printed = move_to(moved);

    EXPECT_EQ(read_file(folder / "Changed.txt"), "typed in Changed");
    EXPECT_EQ(read_file(folder / "Changed (other version).txt"), "another program's text");
    EXPECT_EQ(read_file(folder / "Latin.txt"), "caf\xE9");
    EXPECT_EQ(fs::file_size(folder / "Huge.txt"), MAX_SHEET_BYTES + 1);
    // The text typed in "Changed" is missing here on purpose: it was saved to its file, after the
    // other program's text had been copied to "Changed (other version)".
    EXPECT_EQ(recovered(), (std::vector<std::string>{"typed in Huge", "typed in Latin"}));
    for (const std::string id : {"Huge", "Latin"}) {
        EXPECT_NE(printed.find("mirel: Couldn't save \u201c" + id +
                               "\u201d: it changed on disk to something Mirel can't open and "
                               "was not saved over; kept in "),
                  std::string::npos)
            << printed;
    }
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    EXPECT_EQ(state->settings().sheets_folder, moved.string());
}

// ----- choose_sheets_folder -----

TEST_F(SettingsCommands, PickerCancelledRepliesNullAndChangesNothing) {
    // Atomic because the command runs on the blocking pool, so the picker's answer may be produced
    // on another thread than the test's.
    std::atomic<bool> open_while_asked{false};
    host.folder_answer = [&] {
        // Reads the flag while the picker is open. It must be up during the call and down again
        // afterwards, whether the user cancels, chooses or the picker fails.
        open_while_asked = state->dialog_open.load();
        return host::Result<std::optional<fs::path>>(std::nullopt);
    };
    EXPECT_EQ(call("choose_sheets_folder", json::object(), "settings"),
              (fake::Answer{true, "null"}));
    EXPECT_TRUE(open_while_asked);
    EXPECT_FALSE(state->dialog_open.load());
    const auto picks = host.folder_picks();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].parent, "settings");
    EXPECT_EQ(picks[0].title, "Choose a Sheets Folder");
    EXPECT_EQ(picks[0].start, folder);
    EXPECT_TRUE(host.events().empty());
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsCommands, PickedFolderBecomesTheSheetsFolderAndIsTheReply) {
    // The chosen folder doesn't exist yet; `update` creates it, as it does for a patch, and opens
    // a first sheet in it.
    const fs::path chosen = dir / "picked";
    host.folder_answer = [&] { return host::Result<std::optional<fs::path>>(chosen); };
    EXPECT_EQ(call("choose_sheets_folder", json::object(), "main"),
              (fake::Answer{true, json(chosen.string()).dump()}));
    EXPECT_FALSE(state->dialog_open.load());
    EXPECT_EQ(state->settings().sheets_folder, chosen.string());
    EXPECT_TRUE(fs::exists(chosen / "Untitled.txt"));
    EXPECT_EQ(host.events("settings-changed").size(), 1u);

    // The folder that already is the sheets folder: the path again, and nothing happens.
    host.clear();
    // `clear` empties the events but keeps the picker's answer, so the same folder is chosen
    // again. The resulting patch changes nothing, yet the caller still gets the path instead of
    // null.
    EXPECT_EQ(call("choose_sheets_folder", json::object(), "main"),
              (fake::Answer{true, json(chosen.string()).dump()}));
    EXPECT_TRUE(host.events().empty());
}

TEST_F(SettingsCommands, PickerFailuresAndRefusedFoldersAreReported) {
    host.folder_answer = [] {
        return host::Result<std::optional<fs::path>>(
            std::unexpected("sftp://host/x is not a folder on this computer"));
    };
    EXPECT_EQ(call("choose_sheets_folder"),
              (fake::Answer{false, "Couldn't use that folder: sftp://host/x is not a folder on "
                                   "this computer"}));
    EXPECT_FALSE(state->dialog_open.load());

    write_file(dir / "file", "x");
    // This time the picker succeeds and the change itself is refused. The message from `update` is
    // passed on as it is, without the "Couldn't use that folder" that introduces a picker failure.
    host.folder_answer = [&] {
        return host::Result<std::optional<fs::path>>(dir / "file" / "sub");
    };
    EXPECT_EQ(call("choose_sheets_folder"),
              (fake::Answer{false, "Couldn't use " + (dir / "file" / "sub").string() +
                                       " as the sheets folder: Not a directory (os error 20)"}));
}

TEST_F(SettingsCommands, PickedFolderWhoseNameIsNotUtf8IsRefused) {
    // A folder with a sheet in it, whose name no text can hold: a stand-in character would name
    // another folder, and a new empty one would take its place.
    const fs::path notes = dir / "Notes\xff";
    fs::create_directory(notes);
    write_file(notes / "Budget.txt", "rent 900");
    open_with_edits("Scratch", "disk", "typed");
    // The bad bytes are in the last component of an existing folder, in a parent component, and in
    // a two-byte sequence cut off after its first byte. The whole path has to be checked, whether
    // or not the folder exists.
    for (const fs::path& chosen : {notes, dir / "Caf\xe9" / "sheets", dir / "\xc3"}) {
        host.clear();
        host.folder_answer = [&] { return host::Result<std::optional<fs::path>>(chosen); };
        EXPECT_EQ(call("choose_sheets_folder", json::object(), "main"),
                  (fake::Answer{false, "Couldn't use that folder: " + utf8::lossy(chosen.native()) +
                                           " is not a UTF-8 path"}));
        EXPECT_FALSE(state->dialog_open.load());
        EXPECT_EQ(state->settings(), Settings::defaults(folder));
        EXPECT_FALSE(fs::exists(settings_file()));
        EXPECT_TRUE(host.events().empty());
    }
    EXPECT_FALSE(fs::exists(dir / "Notes\uFFFD"));
    EXPECT_EQ(fs::directory_iterator(notes)->path().filename(), "Budget.txt");
    EXPECT_EQ(state::lock(state->session)->current_id(), std::optional<std::string>("Scratch"));
    EXPECT_EQ(host.watched(), std::vector<fs::path>{folder});
}

// ----- folders that can't hold sheets -----

TEST_F(SettingsCommands, FolderThatCannotHoldSheetsIsRefusedAndTheOldOneStays) {
    open_with_edits("Notes", "disk text", "unsaved text");
    const fs::path frozen_folder = dir / "frozen";
    fs::create_directory(frozen_folder);
    // Permission bits don't stop root, as whom the tests run, so a merely read-only folder would
    // pass the check. An immutable one refuses new files even to root.
    Immutable frozen(frozen_folder);
    struct Case {
        fs::path folder;
        std::string reason; // after "… can't hold sheets: "
    };
    // "/proc" is an existing folder, yet creating a file in it fails with "No such file or
    // directory". Only trying to create one shows that, not looking at the folder.
    std::vector<Case> cases = {
        {"/proc", "No such file or directory (os error 2)"},
        {"/sys", ""}, // refused as read-only or not permitted, depending on the machine
    };
    // Not all file systems let a folder be made immutable; where it didn't work, the folder is an
    // ordinary one and would be accepted, so the case is left out.
    if (frozen.active()) {
        cases.push_back({frozen_folder, "Operation not permitted (os error 1)"});
    }
    for (const Case& c : cases) {
        host.clear();
        const fake::Answer answer =
            call("update_settings", {{"patch", {{"sheetsFolder", c.folder.string()}}}});
        const std::string refusal =
            "Couldn't use that folder: " + c.folder.string() + " can't hold sheets: ";
        EXPECT_FALSE(answer.ok) << c.folder;
        if (c.reason.empty()) {
            EXPECT_EQ(answer.text.rfind(refusal, 0), 0u) << answer.text;
        } else {
            EXPECT_EQ(answer.text, refusal + c.reason);
        }
        // The old folder stays in use, with the open sheet and its unsaved text.
        EXPECT_EQ(state->settings(), Settings::defaults(folder)) << c.folder;
        EXPECT_FALSE(fs::exists(settings_file())) << c.folder;
        EXPECT_TRUE(host.events().empty()) << c.folder;
    }
    EXPECT_EQ(host.watched(), std::vector<fs::path>{folder});
    EXPECT_EQ(read_file(folder / "Notes.txt"), "disk text");
    auto session = state::lock(state->session);
    EXPECT_EQ(session->current_id(), std::optional<std::string>("Notes"));
    // Asserted before the dereference on the next line, since `edits` is empty for a sheet without
    // unsaved text.
    ASSERT_TRUE(session->entries().at("Notes").edits);
    EXPECT_EQ(*session->entries().at("Notes").edits, "unsaved text");
}

TEST_F(SettingsCommands, FolderCheckLeavesNothingBehind) {
    const fs::path moved = dir / "moved";
    ASSERT_TRUE(commands::check_sheets_folder(folder).has_value());
    ASSERT_TRUE(call("update_settings", {{"patch", {{"sheetsFolder", moved.string()}}}}).ok);
    std::vector<std::string> names;
    // The listing includes hidden files, so a leftover from the check in either folder would
    // appear. The old folder had no sheets, so the new folder's first sheet is the one name
    // expected from both.
    for (const fs::path& f : {folder, moved}) {
        for (const auto& entry : fs::directory_iterator(f)) {
            names.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"Untitled.txt"});
}

// Folders a user can't write into, checked as that user (tests run as root, whom permissions
// don't stop): each is refused, while a folder of the user's own is fine.
TEST(SheetsFolderCheck, FoldersAnUnprivilegedUserCannotWriteAreRefused) {
    constexpr uid_t NOBODY = 65534;
    // The directory is opened to mode 0755 next so that the other user can pass through it.
    // Otherwise `own` would be out of reach and refused for the wrong reason.
    test_support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path locked = dir / "locked";
    const fs::path own = dir / "own";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    fs::create_directory(own);
    // Giving a folder away needs root. Without that right the child couldn't become the other user
    // either, so the test is skipped.
    if (::chown(own.c_str(), NOBODY, NOBODY) != 0) {
        GTEST_SKIP() << "can't hand a folder to another user here";
    }
    struct Case {
        fs::path folder;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"/", false}, {"/dev", false}, {"/proc", false}, {locked, false}, {own, true}};
    for (const Case& c : cases) {
        // Carries the child's one-byte verdict back: a failed expectation inside the child would
        // not reach this process's test result.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // A process that has given up all three of its user ids can't take them back, so each
        // check runs in a child of its own and the test process stays root.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char answer = 'x';
            // The order matters: groups and group id first, user id last, because changing the
            // first two needs the rights that the last step gives up. If a step fails, the answer
            // stays 'x', which matches neither outcome, so the case fails instead of passing for
            // the wrong user.
            if (::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                ::setresuid(NOBODY, NOBODY, NOBODY) == 0) {
                // The child then leaves through `_exit`, which runs no destructors or exit
                // handlers; an ordinary return would let its copy of `dir` delete the folders the
                // parent still needs.
                answer = commands::check_sheets_folder(c.folder) ? 'y' : 'n';
            }
            (void)!::write(out[1], &answer, 1);
            ::_exit(0);
        }
        ::close(out[1]);
        // The parent's copy of the writing end is closed by now, so a child that dies without
        // answering makes the read return 0 instead of waiting forever.
        char answer = 0;
        EXPECT_EQ(::read(out[0], &answer, 1), 1);
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(answer, c.usable ? 'y' : 'n') << c.folder;
    }
}

// ----- reveal_sheets_folder -----

TEST_F(SettingsCommands, RevealCreatesAMissingFolderAndShowsItsRealPath) {
    fs::remove_all(folder);
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    *state::lock(state->current_settings) = [&] {
        // The settings are replaced directly, not through `update_settings`, which would create
        // the folder and leave nothing missing for the command to make.
        Settings s = Settings::defaults(dir / "link" / "sheets");
        return s;
    }();
    EXPECT_EQ(call("reveal_sheets_folder"), (fake::Answer{true, "null"}));
    EXPECT_TRUE(fs::is_directory(dir / "real" / "sheets"));
    // The folder is created through the link and shown under its resolved path, so the file
    // manager gets ".../real/sheets" rather than ".../link/sheets".
    EXPECT_EQ(host.revealed(), std::vector<fs::path>{fs::canonical(dir / "real" / "sheets")});
}

TEST_F(SettingsCommands, RevealFailures) {
    host.reveal_error = "no file manager";
    EXPECT_EQ(call("reveal_sheets_folder"),
              (fake::Answer{false, "Couldn't show the sheets folder: no file manager"}));

    // With a file in the folder's place the command fails before it gets to the file manager. The
    // count of one at the end is the earlier attempt, which the fake records even though it was
    // made to fail.
    fs::remove_all(folder);
    write_file(folder, "a file where the folder belongs");
    const fake::Answer answer = call("reveal_sheets_folder");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("Couldn't read the sheets folder " + folder.string() + ": ", 0), 0u)
        << answer.text;
    EXPECT_EQ(host.revealed().size(), 1u);
}

// ----- kept_texts, reveal_kept_texts -----

// Texts kept by an exit save are named to the next start, once; the folder they are in can be
// shown.
TEST_F(SettingsCommands, TextsKeptAtExitAreNamedOnceAndTheirFolderShown) {
    const std::string folder_text = state->recovery_folder().string();
    EXPECT_EQ(call("kept_texts"),
              (fake::Answer{true, "{\"folder\":" + json(folder_text).dump() + ",\"files\":[]}"}));
    // The recovery folder is named in the reply before it exists, and showing it then fails.
    // Unlike the sheets folder, it isn't created just to be shown.
    EXPECT_EQ(call("reveal_kept_texts"),
              (fake::Answer{false, "Couldn't show the folder: No such file or directory (os error "
                                   "2)"}));

    open_with_edits("Notes", "disk text", "typed after the file went");
    // Without its file the sheet can't be saved in place, which makes the exit save keep the text
    // in the recovery folder.
    fs::remove(folder / "Notes.txt");
    // The printed message is captured and dropped; what counts here is the file left behind.
    stderr_of([&] { lib::save_on_exit(host); });
    const auto kept = recovered();
    ASSERT_EQ(kept, std::vector<std::string>{"typed after the file went"});
    const fake::Answer first = call("kept_texts");
    ASSERT_TRUE(first.ok) << first.text;
    const json reply = json::parse(first.text);
    EXPECT_EQ(reply["folder"], folder_text);
    ASSERT_EQ(reply["files"].size(), 1u);
    EXPECT_EQ(read_file(state->recovery_folder() / reply["files"][0].get<std::string>()),
              "typed after the file went");
    // The first call used up the announcement. The file itself stays on disk; only its name isn't
    // given again.
    EXPECT_EQ(json::parse(call("kept_texts").text)["files"], json::array()) << "named twice";

    EXPECT_EQ(call("reveal_kept_texts"), (fake::Answer{true, "null"}));
    EXPECT_EQ(host.revealed(), std::vector<fs::path>{fs::canonical(state->recovery_folder())});
    host.reveal_error = "no file manager";
    EXPECT_EQ(call("reveal_kept_texts"),
              (fake::Answer{false, "Couldn't show the folder: no file manager"}));
}

// ----- suspend_shortcuts -----

TEST_F(SettingsCommands, SuspendingTakesTheShortcutsOffAndBackOn) {
    const std::vector all{id_of("Control+Alt+Space"), id_of("Control+Alt+Shift+Space")};
    EXPECT_EQ(call("suspend_shortcuts", {{"suspended", true}}), (fake::Answer{true, "null"}));
    EXPECT_TRUE(host.hotkeys().empty());
    // A change while suspended tests the new keys but keeps them off.
    ASSERT_TRUE(call("update_settings", {{"patch", {{"shortcutShow", "Control+Alt+KeyK"}}}}).ok);
    EXPECT_TRUE(host.hotkeys().empty());
    // Switching back on registers what the settings say now, not what was held before: the changed
    // show key together with the untouched quick calc key.
    EXPECT_EQ(call("suspend_shortcuts", {{"suspended", false}}), (fake::Answer{true, "null"}));
    EXPECT_EQ(host.hotkeys(),
              (std::vector{id_of("Control+Alt+KeyK"), id_of("Control+Alt+Shift+Space")}));
    EXPECT_EQ(call("suspend_shortcuts", {{"suspended", "yes"}}),
              (fake::Answer{false, "The argument suspended of command suspend_shortcuts must be "
                                   "a boolean, not text"}));

    // The key is marked as taken while the program still holds it, which does no harm until it is
    // given up. Suspending releases it, and switching back on then fails with the same message as
    // a refused change.
    host.taken_hotkeys = {all[1]};
    ASSERT_EQ(call("suspend_shortcuts", {{"suspended", true}}), (fake::Answer{true, "null"}));
    EXPECT_EQ(call("suspend_shortcuts", {{"suspended", false}}),
              (fake::Answer{false, "Couldn't use Control+Alt+Shift+Space as a shortcut; another "
                                   "app may be using it (BadAccess)"}));
}

// ----- concurrency -----

TEST_F(SettingsCommands, ConcurrentChangesRunOneAtATimeAndEachIsAnnouncedOnce) {
    constexpr int CALLS = 50;
    std::vector<std::future<fake::Answer>> answers;
    for (int i = 0; i < CALLS; ++i) {
        answers.push_back(std::async(std::launch::async, [this, i] {
            // Each call sets a different text, so no patch counts as "no change" and all 50
            // replies differ.
            return call("update_settings", {{"patch", {{"globals", "x = " + std::to_string(i)}}}},
                        "main");
        }));
    }
    std::set<std::string> replies;
    for (auto& answer : answers) {
        const fake::Answer got = answer.get();
        // A failure here leaves the test early, but the destructor of a future from `std::async`
        // waits for its call, so no thread goes on using the fixture after it is gone.
        ASSERT_TRUE(got.ok) << got.text;
        replies.insert(got.text);
    }
    const auto events = host.events("settings-changed");
    ASSERT_EQ(events.size(), std::size_t{CALLS});
    std::set<std::string> sent;
    for (const auto& event : events) {
        sent.insert(event.payload);
    }
    // Sets, because the order in which the calls finish is not fixed. With 50 events and 50
    // different replies, equality means that each change was announced exactly once, with the
    // settings its caller received.
    EXPECT_EQ(sent, replies);
    // The file, the state and the last event agree.
    const Settings last = state->settings();
    // This holds only if storing, writing and announcing happen under one lock. Were the event
    // sent after the lock is released, an earlier change could be announced last and leave the
    // windows with outdated settings.
    EXPECT_EQ(events.back().payload, settings::to_compact_json(last));
    EXPECT_EQ(read_file(settings_file()), settings::to_pretty_json(last));
}

} // namespace
