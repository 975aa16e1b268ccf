/*
 * Runs the real start-up code and the settings.json and state.json functions against temporary
 * folders. A typical test builds a Home, puts files into it, calls start, and then compares the
 * settings, the text on standard error and the files on disk with what it expects. Files that init
 * should find must be in place before start, and a FileMark must be taken after the content is
 * written and before the call under test. Later tests use the running state directly, for the
 * remembered sheet, the locks and the initial values.
 */
#include "app/core/state.h"

#include <random>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using store_test::Immutable;
using store_test::put;
using store_test::slurp;
using store_test::TempDir;

// Home's paths and the calls to init must share this value, or the tests would look in a folder
// that init does not use.
const char* const APP_ID = "app.mirel.test";

// A home folder in a temporary folder, with the application's folders inside it.
struct Home {
    // The paths below all lie inside it. Each table case makes a Home of its own, so a
    // settings.json left by one case cannot turn the next one's first run into a later one.
    TempDir dir;
    // Both XDG folders are none, so init has to fall back to `.config` and `.local/share` below
    // the home folder, as config() and sheets() spell out.
    Environment env() const { return {std::nullopt, std::nullopt, dir.path()}; }
    fs::path config() const { return dir / ".config" / APP_ID; }
    // init does not create this folder, so a test that wants a sheet in it must create it before
    // start.
    fs::path sheets() const { return dir / ".local/share" / APP_ID / "sheets"; }
    fs::path settings_file() const { return config() / "settings.json"; }
    fs::path state_file() const { return config() / "state.json"; }
    // The default record contains the sheets folder, so the expected one has to be built from this
    // home's own path to compare equal.
    Settings defaults() const { return Settings::defaults(sheets()); }
};

// What one start gave. The state is null when init failed, and start has then already recorded a
// test failure.
struct Started {
    std::unique_ptr<AppState> state;
    std::string err; // what was printed on standard error
};

// Runs init with standard error captured, so that tests can compare the printed lines exactly.
// GoogleTest allows one such capture at a time, so this must not be called while a test holds a
// capture of its own.
Started start(const Home& home) {
    testing::internal::CaptureStderr();
    auto state = AppState::init(APP_ID, home.env());
    // Taking the text also ends the capture, so it happens whether or not init succeeded.
    Started s{nullptr, testing::internal::GetCapturedStderr()};
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(state.has_value()) << state.error();
    if (state) {
        s.state = std::move(*state);
    }
    return s;
}

// The file's bytes, inode and modification time: what must stay when a file is only read.
struct FileMark {
    std::string bytes;
    // Tells apart a file that was replaced by another with the same bytes.
    ino_t inode = 0;
    timespec mtime{};

    // Changes the file's times as a side effect, so the file must already hold its final content.
    // The time is read back with stat rather than assumed, so the mark holds what the file system
    // really stored.
    explicit FileMark(const fs::path& p) {
        // An old time, so that a rewrite within the same clock tick is still seen.
        const timespec times[2] = {{978307200, 0}, {978307200, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        bytes = slurp(p);
        struct stat st {};
        ::stat(p.c_str(), &st);
        inode = st.st_ino;
        mtime = st.st_mtim;
    }
    // A missing file gives false before its text is read. Equal bytes are not enough: inode and
    // time, to the nanosecond, must match as well.
    bool unchanged(const fs::path& p) const {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && st.st_ino == inode &&
               st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
               slurp(p) == bytes;
    }
};

// ---------------------------------------------------------------------------------------------
// Folders

TEST(AppStateFolders, FromXdgVariablesOrTheHomeFolder) {
    // All three folders are given, so the expected paths below show that the XDG ones win over the
    // home folder.
    Environment env{fs::path("/cfg"), fs::path("/data"), fs::path("/home/ann")};
    TempDir scratch; // the first run writes settings.json: point the config folder somewhere real
    env.xdg_config_home = scratch.path();
    testing::internal::CaptureStderr();
    auto state = AppState::init(APP_ID, env);
    testing::internal::GetCapturedStderr();
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)->config_dir, scratch / APP_ID);
    // The path is only worked out, not created, so `/data` need not exist on the machine.
    EXPECT_EQ((*state)->folder(), fs::path("/data") / APP_ID / "sheets");

    Home home;
    auto started = start(home);
    EXPECT_EQ(started.state->config_dir, home.config());
    EXPECT_EQ(started.state->folder(), home.sheets());
}

// The configuration folder alone, as the window-state service's file is kept in it too.
TEST(AppStateFolders, TheConfigurationFolderWithoutAnApplicationState) {
    // None of these folders needs to exist: config_folder is expected to join paths without
    // looking at the disk.
    const Environment xdg{fs::path("/cfg"), std::nullopt, fs::path("/home/ann")};
    EXPECT_EQ(xdg.config_folder("app.mirel.Test"), fs::path("/cfg/app.mirel.Test"));
    const Environment home{std::nullopt, std::nullopt, fs::path("/home/ann")};
    EXPECT_EQ(home.config_folder("app.mirel.Test"), fs::path("/home/ann/.config/app.mirel.Test"));
    // With neither an XDG folder nor a home folder there is nothing to build on, so the result
    // holds an error and converts to false.
    EXPECT_FALSE(Environment{}.config_folder("app.mirel.Test"));
}

TEST(AppStateFolders, NoHomeFolderIsTheOnlyFailure) {
    // The data folder is known here, so the failure can come from the configuration folder alone.
    auto no_config = AppState::init(APP_ID, Environment{std::nullopt, fs::path("/d"), {}});
    ASSERT_FALSE(no_config.has_value());
    EXPECT_EQ(no_config.error(),
              "could not find the app config directory: the home directory is unknown");
    // A real, writable configuration folder, so that anything written before the data folder is
    // looked up would be found by the last check.
    TempDir dir;
    auto no_data = AppState::init(APP_ID, Environment{dir.path(), std::nullopt, {}});
    ASSERT_FALSE(no_data.has_value());
    EXPECT_EQ(no_data.error(),
              "could not find the app data directory: the home directory is unknown");
    EXPECT_FALSE(fs::exists(dir / APP_ID)) << "nothing is written before both folders are known";
}

TEST(AppStateFolders, RelativeXdgVariablesAreIgnored) {
    // Restores the variables this test changes.
    struct Saved {
        // Each name with its earlier value; none means that the variable was not set.
        std::vector<std::pair<const char*, std::optional<std::string>>> vars;
        Saved() {
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
                // The value is copied into a string at once, because a later setenv may invalidate
                // the pointer that getenv returns.
                const char* v = std::getenv(name);
                vars.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            }
        }
        // Runs at the end of the test even after a failed expectation. A variable that was not set
        // is removed again rather than set to an empty text, which the code under test could treat
        // differently.
        ~Saved() {
            for (const auto& [name, v] : vars) {
                v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
            }
        }
    } saved;
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("XDG_DATA_HOME", "/abs/data", 1);
    ::setenv("HOME", "/home/bea", 1);
    const auto env = Environment::current();
    // A relative path counts as none and is not resolved against the working folder. The valid
    // data folder beside it is still taken.
    EXPECT_EQ(env.xdg_config_home, std::nullopt);
    EXPECT_EQ(env.xdg_data_home, fs::path("/abs/data"));
    EXPECT_EQ(env.home, fs::path("/home/bea"));
    ::unsetenv("HOME");
    // The path depends on the account that runs the test, so only its presence is checked.
    EXPECT_TRUE(Environment::current().home.has_value()) << "the account's home folder";
}

// ---------------------------------------------------------------------------------------------
// First run

TEST(AppStateFirstRun, MovesTheOldSheetAndWritesTheDefaults) {
    Home home;
    fs::create_directories(home.sheets());
    put(home.sheets() / "default.txt", "old notes\n");
    const auto started = start(home);
    EXPECT_TRUE(started.state->first_run);
    // A successful move and a successful first write are both silent.
    EXPECT_EQ(started.err, "");
    EXPECT_FALSE(fs::exists(home.sheets() / "default.txt"));
    EXPECT_EQ(slurp(home.sheets() / "Scratch.txt"), "old notes\n");
    // Compared byte for byte with the pretty form, so a change of layout shows up here too.
    EXPECT_EQ(slurp(home.settings_file()), settings::to_pretty_json(home.defaults()));
    EXPECT_EQ(started.state->settings(), home.defaults());
}

TEST(AppStateFirstRun, WithoutAnOldSheetOnlyTheSettingsAreWritten) {
    Home home;
    const auto started = start(home);
    EXPECT_TRUE(started.state->first_run);
    EXPECT_TRUE(fs::exists(home.settings_file()));
    EXPECT_FALSE(fs::exists(home.sheets())) << "setup creates the sheets folder, not init";
    EXPECT_EQ(started.err, "");
    // The second start reads what the first one wrote.
    const auto again = start(home);
    // first_run follows from whether settings.json exists, and the start before this one wrote it.
    EXPECT_FALSE(again.state->first_run);
    EXPECT_EQ(again.state->settings(), home.defaults());
}

// In each case the sheets folder is prepared so that the old sheet has no regular source or no
// free target name. The folder's names and entry types must be the same before and after start.
TEST(AppStateFirstRun, NothingIsMovedOverAnExistingName) {
    struct Case {
        const char* name;
        // Called with the sheets folder once that exists.
        std::function<void(const fs::path&)> prepare;
    };
    const std::vector<Case> cases = {
        {"both files exist",
         [](const fs::path& s) {
             put(s / "default.txt", "old");
             put(s / "Scratch.txt", "new");
         }},
        {"default.txt is a folder",
         [](const fs::path& s) { fs::create_directory(s / "default.txt"); }},
        {"Scratch.txt is a dangling link",
         [](const fs::path& s) {
             put(s / "default.txt", "old");
             // The target does not exist, so a check that follows links would take the name as
             // free, and a rename would then replace the link. The code under test has to look at
             // the link itself.
             fs::create_symlink(s / "nowhere", s / "Scratch.txt");
         }},
        {"Scratch.txt is a folder",
         [](const fs::path& s) {
             put(s / "default.txt", "old");
             fs::create_directory(s / "Scratch.txt");
         }},
    };
    for (const auto& c : cases) {
        Home home;
        fs::create_directories(home.sheets());
        c.prepare(home.sheets());
        std::vector<std::pair<std::string, fs::file_type>> before;
        for (const auto& e : fs::directory_iterator(home.sheets())) {
            // symlink_status describes the entry and not its target, so a dangling link is
            // recorded as a link.
            before.emplace_back(e.path().filename(), e.symlink_status().type());
        }
        // Where default.txt is a folder there is no text to compare, and the last check of the
        // loop is skipped.
        const auto old_text = fs::is_regular_file(home.sheets() / "default.txt")
                                  ? slurp(home.sheets() / "default.txt")
                                  : "";
        const auto started = start(home);
        EXPECT_TRUE(started.state->first_run) << c.name;
        // Leaving the old sheet where it is does not count as a fault, so nothing is printed.
        EXPECT_EQ(started.err, "") << c.name;
        std::vector<std::pair<std::string, fs::file_type>> after;
        for (const auto& e : fs::directory_iterator(home.sheets())) {
            after.emplace_back(e.path().filename(), e.symlink_status().type());
        }
        // A directory is listed in no particular order, so both lists are sorted before they are
        // compared.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after) << c.name;
        if (!old_text.empty()) {
            EXPECT_EQ(slurp(home.sheets() / "default.txt"), old_text) << c.name;
        }
    }
}

// Unlike a link in the target's place, a link as the source does not stop the move. The link
// itself is renamed, and as its target is an absolute path it still leads to the same text.
TEST(AppStateFirstRun, OldSheetBehindALinkIsMoved) {
    Home home;
    fs::create_directories(home.sheets());
    put(home.dir / "elsewhere.txt", "linked");
    fs::create_symlink(home.dir / "elsewhere.txt", home.sheets() / "default.txt");
    start(home);
    EXPECT_TRUE(fs::is_symlink(home.sheets() / "Scratch.txt"));
    EXPECT_EQ(slurp(home.sheets() / "Scratch.txt"), "linked");
}

TEST(AppStateFirstRun, FailuresArePrintedAndStartUpGoesOn) {
    Home home;
    // The folders and the old sheet are made before the freeze, as nothing could be added to them
    // afterwards.
    fs::create_directories(home.sheets());
    put(home.sheets() / "default.txt", "old");
    // Neither the sheets folder nor the configuration folder can be changed.
    fs::create_directories(home.config());
    // Both guards stay in scope to the end of the test, so the folders are still frozen while
    // start runs.
    Immutable frozen(home.sheets());
    Immutable frozen_config(home.config());
    if (!frozen.active() || !frozen_config.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto started = start(home);
    ASSERT_TRUE(started.state);
    EXPECT_TRUE(started.state->first_run);
    EXPECT_EQ(started.state->settings(), home.defaults());
    // The order of the lines is part of the check: the move is tried first, then the settings are
    // written. The second line also shows that the first failure did not end init.
    EXPECT_EQ(started.err,
              "mirel: could not migrate the M6 sheet: Operation not permitted (os error 1)\n"
              "mirel: could not save " +
                  home.settings_file().string() + ": Operation not permitted (os error 1)\n");
    EXPECT_EQ(slurp(home.sheets() / "default.txt"), "old");
    EXPECT_FALSE(fs::exists(home.sheets() / "Scratch.txt"));
}

// ---------------------------------------------------------------------------------------------
// Reading settings.json

TEST(AppStateSettingsFile, ReadTolerantlyAndNeverRewritten) {
    struct Case {
        std::string text;
        // Changes a copy of the defaults into the expected record, so a case states only where it
        // differs from them.
        std::function<void(Settings&)> expect;
        std::string err; // after "mirel: ", with {} for the file's path
    };
    // Valid JSON that is not an object gives the defaults silently, while a syntax error or bad
    // UTF-8 is printed and a copy kept. In the dark theme case only the theme may differ from the
    // defaults. In `{"decimals": 2}{}` the first object takes 15 characters, so the fault is
    // reported at column 16, and the 2 already read is dropped.
    const std::vector<Case> cases = {
        {"{", [](Settings&) {},
         "ignoring {}: syntax error while parsing object key - unexpected end of input; expected "
         "string literal at line 1 column 1 (kept as {}.unreadable)"},
        {"{}", [](Settings&) {}, ""},
        {"", [](Settings&) {},
         "ignoring {}: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal at line 1 column 0 (kept as {}.unreadable)"},
        {"{\"theme\": \"dark\", \"fontSize\": 17, \"zoom\": 3}\n\n",
         [](Settings& s) { s.theme = Theme::Dark; }, ""},
        {"{\"decimals\": 2}{}", [](Settings&) {},
         "ignoring {}: syntax error while parsing value - unexpected '{'; expected end of input "
         "at line 1 column 16 (kept as {}.unreadable)"},
        {"[\"decimals\", 2]", [](Settings&) {}, ""},
        {"\xff{}", [](Settings&) {},
         "could not read {}: stream did not contain valid UTF-8 (kept as {}.unreadable)"},
    };
    for (const auto& c : cases) {
        Home home;
        fs::create_directories(home.config());
        put(home.settings_file(), c.text);
        const FileMark mark(home.settings_file());
        const auto started = start(home);
        Settings want = home.defaults();
        c.expect(want);
        EXPECT_EQ(started.state->settings(), want) << c.text;
        EXPECT_FALSE(started.state->first_run) << c.text;
        std::string err = c.err;
        // The path can occur twice in one message, once for the file and once for its copy, so
        // every marker is replaced. This ends because the path itself contains no `{}`.
        for (auto at = err.find("{}"); at != std::string::npos; at = err.find("{}")) {
            err.replace(at, 2, home.settings_file().string());
        }
        EXPECT_EQ(started.err, err.empty() ? "" : "mirel: " + err + "\n") << c.text;
        EXPECT_TRUE(mark.unchanged(home.settings_file())) << c.text;
    }
}

// The name exists, so this is not a first run and no defaults are written over it. The expected
// line mentions no kept copy.
TEST(AppStateSettingsFile, AFolderInPlaceOfTheFile) {
    Home home;
    fs::create_directories(home.settings_file());
    const auto started = start(home);
    EXPECT_FALSE(started.state->first_run);
    EXPECT_EQ(started.state->settings(), home.defaults());
    EXPECT_EQ(started.err, "mirel: could not read " + home.settings_file().string() +
                               ": Is a directory (os error 21)\n");
    EXPECT_TRUE(fs::is_directory(home.settings_file()));
}

// A settings.json or state.json that can't be read stays beside itself, safe from the next write.
TEST(AppStateSettingsFile, AnUnreadableFileIsKeptBesideItself) {
    struct Case {
        std::string name;
        std::string text;
        std::string fault; // the line's start, after "mirel: " and before " (kept as …)"
    };
    // The last text has 17 characters, which is the column where the parser meets the end of
    // input. Each fault holds the path marker once, as the code below replaces it once.
    const std::vector<Case> cases = {
        {"larger than is read", "{\"globals\": \"" + std::string(1'300'000, 'x') + "\"}",
         "could not read {}: the file is too large (1.3 MiB; the limit is 1 MiB)"},
        {"not UTF-8", "{\"globals\": \"caf\xe9\"}",
         "could not read {}: stream did not contain valid UTF-8"},
        {"not JSON", "{\"theme\": \"dark\",",
         "ignoring {}: syntax error while parsing object key - unexpected end of input; expected "
         "string literal at line 1 column 17"},
    };
    // The same steps run for both files, since either one must survive a start that cannot read
    // it.
    for (const auto& file : {"settings.json", "state.json"}) {
        for (const auto& c : cases) {
            const std::string what = std::string(file) + ", " + c.name;
            Home home;
            fs::create_directories(home.config());
            // A state.json beside settings.json, or settings.json beside a state.json.
            put(home.settings_file(), "{}");
            // In the settings.json round this replaces the `{}` just written. In the state.json
            // round the `{}` stays, so settings.json adds no line of its own to the output.
            const fs::path path = home.config() / file;
            put(path, c.text);
            std::string fault = c.fault;
            // For state.json the message names no position in the text, so the parser's wording is
            // swapped for the shorter one.
            if (std::string(file) == "state.json" && c.name == "not JSON") {
                fault = "ignoring {}: it is not JSON";
            }
            fault.replace(fault.find("{}"), 2, path.string());
            const fs::path copy = path.string() + ".unreadable";

            auto started = start(home);
            // The whole output is compared, so a second message from the other file would fail
            // here as well.
            EXPECT_EQ(started.err, "mirel: " + fault + " (kept as " + copy.string() + ")\n")
                << what;
            EXPECT_EQ(slurp(copy), c.text) << what;
            EXPECT_EQ(slurp(path), c.text) << what << ": the file itself stays";

            // A later start with the same file keeps no second copy.
            EXPECT_EQ(start(home).err, started.err) << what << ": the same file again";
            // The second start has to recognise that the existing copy holds the same bytes, or
            // each start would leave one more file.
            EXPECT_FALSE(fs::exists(copy.string() + "-2")) << what;

            // An editor that writes the file in place leaves the copy as it was.
            put(path, "{\"theme\": \"dark\"}");
            // This would fail if the copy were a hard link to the file, as both names would then
            // show the new text.
            EXPECT_EQ(slurp(copy), c.text) << what << ": the file rewritten in place";

            // The next writes of both files leave the copy alone.
            ASSERT_TRUE(state::write_settings(home.settings_file(), home.defaults()));
            // At this point state.json names no last sheet in either round, so the call really
            // writes the file.
            started.state->remember_last_sheet("Budget");
            EXPECT_EQ(slurp(copy), c.text) << what;

            // Another unreadable file gets a name of its own.
            put(path, c.text + " ");
            // The added space leaves the text unreadable for the same reason but makes its bytes
            // differ from the first copy, so a second name is needed.
            const auto again = start(home);
            // Only the end of the line is searched for, since a position given in the message may
            // differ with the longer text.
            EXPECT_NE(again.err.find(" (kept as " + copy.string() + "-2)"), std::string::npos)
                << what << ": " << again.err;
            EXPECT_EQ(slurp(copy), c.text) << what;
            EXPECT_EQ(slurp(copy.string() + "-2"), c.text + " ") << what;
        }
    }
}

// The file can still be read in the frozen folder, but no copy can be created beside it. The fault
// of the file and the fault of the copy share one line.
TEST(AppStateSettingsFile, ACopyThatCannotBeKeptIsNamedInTheLine) {
    Home home;
    fs::create_directories(home.config());
    put(home.settings_file(), "\xff");
    Immutable frozen(home.config());
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto started = start(home);
    EXPECT_EQ(started.err, "mirel: could not read " + home.settings_file().string() +
                               ": stream did not contain valid UTF-8 (no copy could be kept: "
                               "Operation not permitted (os error 1))\n");
    EXPECT_EQ(started.state->settings(), home.defaults());
}

// Whatever settings.json holds, start-up goes on with a valid record and leaves the file alone.
TEST(AppStateSettingsFile, AnyContentNeverCrashesAndIsNeverRewritten) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
    // tests the same texts and a failure can be repeated.
    std::mt19937 random(17122026);
    // The deep nestings would exhaust the stack of a parser that recursed once per level.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold. The texts
    // with zero bytes are given a length, as a string built from a plain literal would end at the
    // first zero.
    std::vector<std::string> texts = {
        std::string(100000, '['),
        std::string(100000, '{'),
        "{\"theme\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
        "{\"globals\": " + std::string(50000, '[') + "}",
        "{\"fontSize\": 1e999999, \"decimals\": -1e-999999}",
        "{\"fontSize\": 18446744073709551616, \"kbBytes\": 18446744073709551615}",
        "{\"fontSize\": " + std::string(100000, '9') + "}",
        "{\"globals\": \"" + std::string(10 * 1024 * 1024, 'z') + "\"}",
        std::string(10 * 1024 * 1024, ' ') + "{}",
        std::string(10 * 1024 * 1024, 'a'),
        std::string("{\"globals\": \"a\0b\"}", 18),
        std::string("\0\0\0", 3),
    };
    for (int i = 0; i < 20; ++i) {
        // Gives 0 to 4095 bytes, so an empty file is possible too.
        std::string bytes(random() % 4096, '\0');
        for (auto& c : bytes) {
            c = static_cast<char>(random());
        }
        texts.push_back(std::move(bytes));
    }
    for (const auto& text : texts) {
        Home home;
        fs::create_directories(home.config());
        put(home.settings_file(), text);
        const FileMark mark(home.settings_file());
        const auto started = start(home);
        ASSERT_TRUE(started.state) << text.substr(0, 80);
        // The exact record is not predicted here. Whatever was accepted from the text must still
        // pass the settings' own check.
        EXPECT_TRUE(started.state->settings().validate().has_value());
        EXPECT_FALSE(started.state->first_run);
        // One bad file may cost at most one printed line, however many faults it holds.
        EXPECT_LE(std::count(started.err.begin(), started.err.end(), '\n'), 1);
        EXPECT_LT(started.err.size(), 1000u) << "the message does not repeat the file";
        EXPECT_TRUE(mark.unchanged(home.settings_file())) << text.substr(0, 80);
    }
}

// First the good path, where the missing folder `sub` has to be created, then a failed write that
// must leave the earlier file as it was.
TEST(AppStateSettingsFile, WriteSettingsReplacesTheWholeFileOrReportsTheFault) {
    TempDir dir;
    Settings s = Settings::defaults("/x");
    // The tab has to be escaped in JSON.
    s.globals = "a\tb";
    ASSERT_TRUE(state::write_settings(dir / "sub" / "settings.json", s).has_value());
    EXPECT_EQ(slurp(dir / "sub" / "settings.json"), settings::to_pretty_json(s));

    // Taken after the successful write, so that it marks the file which the failed write must
    // preserve.
    const FileMark mark(dir / "sub" / "settings.json");
    Immutable frozen(dir / "sub");
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // The second record differs from the first, so a partial write would show in the bytes as
    // well.
    const auto failed =
        state::write_settings(dir / "sub" / "settings.json", Settings::defaults("/y"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "could not save " + (dir / "sub" / "settings.json").string() +
                                  ": Operation not permitted (os error 1)");
    EXPECT_TRUE(mark.unchanged(dir / "sub" / "settings.json"));
}

// An atomic write puts a new file in the old one's place, and that file would get default
// permissions unless the old mode were carried over.
TEST(AppStateSettingsFile, PrivateFilesStayPrivateWhenRewritten) {
    Home home;
    const auto started = start(home);
    // Creates state.json, which chmod below needs.
    started.state->remember_last_sheet("Plans");
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type and keeps the nine permission bits, so the result compares with
        // plain modes such as 0600.
        return st.st_mode & 0777;
    };
    const fs::path settings_file = started.state->config_dir / "settings.json";
    ASSERT_EQ(::chmod(settings_file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(home.state_file().c_str(), 0600), 0);
    ASSERT_TRUE(state::write_settings(settings_file, Settings::defaults("/y")));
    // The id differs from the remembered `Plans`. With the same id nothing would be written, and
    // the mode check would prove nothing.
    started.state->remember_last_sheet("Budget");
    EXPECT_EQ(mode_of(settings_file), 0600u);
    EXPECT_EQ(mode_of(home.state_file()), 0600u);
    EXPECT_EQ(started.state->last_sheet(), "Budget");
}

// ---------------------------------------------------------------------------------------------
// state.json

TEST(AppStateLastSheet, ReadLeniently) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
    };
    // Only a single top-level member with a string value counts: the nested `inner` is passed
    // over, and a repeated member gives none even when both values agree. Text after the object,
    // or a missing brace, spoils the whole. The last case puts 200000 nested arrays before the
    // member, so the reader must get past them without recursing per level.
    const std::vector<Case> cases = {
        {"{\n  \"lastSheet\": \"Budget\"\n}", "Budget"},
        {R"({"other": [1, {"lastSheet": "inner"}], "lastSheet": "Notes 2"})", "Notes 2"},
        {R"({"lastSheet": "é \"q\" \\ /"})", "é \"q\" \\ /"},
        {R"({"lastSheet": null})", std::nullopt},
        {"{}", std::nullopt},
        {R"({"other": 1})", std::nullopt},
        {"\"x\"", std::nullopt},
        {R"(["lastSheet", "x"])", std::nullopt},
        {R"({"lastSheet": "A", "lastSheet": "A"})", std::nullopt},
        {R"({"lastSheet": "A", "lastSheet": null})", std::nullopt},
        {R"({"lastSheet": 5})", std::nullopt},
        {R"({"lastSheet": ["A"]})", std::nullopt},
        {R"({"lastSheet": {"A": null}})", std::nullopt},
        {R"({"lastSheet": "A"} x)", std::nullopt},
        {R"({"lastSheet": "A")", std::nullopt},
        {"\xff", std::nullopt},
        {"{\"x\": " + std::string(200000, '[') + std::string(200000, ']') +
             ", \"lastSheet\": \"Deep\"}",
         "Deep"},
    };
    for (const auto& c : cases) {
        Home home;
        const auto started = start(home);
        // Written after start on purpose: last_sheet reads the file at each call, so the running
        // state must see the new text.
        put(home.state_file(), c.text);
        EXPECT_EQ(started.state->last_sheet(), c.id) << c.text.substr(0, 80);
    }
    Home home;
    const auto started = start(home);
    EXPECT_EQ(started.state->last_sheet(), std::nullopt) << "missing file";
    // A folder opens or reads differently from a missing file, but must give none in the same way.
    fs::create_directory(home.state_file());
    EXPECT_EQ(started.state->last_sheet(), std::nullopt) << "a folder";
}

TEST(AppStateLastSheet, RememberWritesThreeLinesOnlyWhenTheIdChanges) {
    Home home;
    const auto started = start(home);
    started.state->remember_last_sheet("Say \"hi\"\n");
    // The line break inside the id is escaped, so the file still has three lines. No line break
    // follows the closing brace.
    EXPECT_EQ(slurp(home.state_file()), "{\n  \"lastSheet\": \"Say \\\"hi\\\"\\n\"\n}");
    EXPECT_EQ(started.state->last_sheet(), "Say \"hi\"\n");

    const FileMark mark(home.state_file());
    // The id is the remembered one, so the file must not even be replaced by an equal one.
    started.state->remember_last_sheet("Say \"hi\"\n");
    EXPECT_TRUE(mark.unchanged(home.state_file()));

    started.state->remember_last_sheet("Budget");
    EXPECT_EQ(slurp(home.state_file()), "{\n  \"lastSheet\": \"Budget\"\n}");

    // An unreadable remembered value is replaced.
    put(home.state_file(), R"({"lastSheet": "Budget", "lastSheet": "Budget"})");
    // Asks for the id that the file seems to hold already. A repeated member reads as none, which
    // differs from `Budget`, so the file is written afresh.
    started.state->remember_last_sheet("Budget");
    EXPECT_EQ(slurp(home.state_file()), "{\n  \"lastSheet\": \"Budget\"\n}");
}

TEST(AppStateLastSheet, AWriteFailureIsOnlyPrinted) {
    Home home;
    const auto started = start(home);
    // Frozen after start, so that the first run could still write settings.json.
    Immutable frozen(home.config());
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // The capture inside start has ended by now, so the test can open its own for this one call.
    testing::internal::CaptureStderr();
    started.state->remember_last_sheet("Budget");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mirel: could not remember the last sheet: Operation not permitted (os error 1)\n");
    EXPECT_FALSE(fs::exists(home.state_file()));
}

// ---------------------------------------------------------------------------------------------
// Locks

TEST(AppStateLocks, ALockStaysUsableAfterAFailedHolder) {
    Home home;
    const auto started = start(home);
    AppState& app = *started.state;
    // The guard lives inside the try block, so the exception releases the lock while the changed
    // field stays as it was left.
    try {
        auto settings = state::lock(app.current_settings);
        settings->globals = "half done";
        throw std::runtime_error("failed holder");
    } catch (const std::runtime_error&) {
    }
    // settings() takes the same lock, so this call would hang if the failed holder still had it.
    EXPECT_EQ(app.settings().globals, "half done");
    {
        // Taken in the order that state.h sets: change lock, session, settings. The block ends
        // before folder() is called, because that takes the settings lock again.
        auto change = state::lock(app.change_lock);
        auto session = state::lock(app.session);
        session->set_current("Notes");
        auto settings = state::lock(app.current_settings);
        settings->sheets_folder = "/elsewhere";
    }
    EXPECT_EQ(app.folder(), fs::path("/elsewhere"));
    EXPECT_EQ(state::lock(app.session)->current_id(), "Notes");
}

TEST(AppStateLocks, ReadersNeverSeeAHalfReplacedRecord) {
    Home home;
    const auto started = start(home);
    AppState& app = *started.state;
    // The two records differ in two fields, so a mix of one record's globals with the other's
    // folder equals neither of them.
    Settings a = app.settings();
    Settings b = a;
    b.globals = std::string(4096, 'b');
    b.sheets_folder = "/b";
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        // Even rounds store b and odd rounds a, so the record changes on every round but those
        // that repeat the value already there, such as none after the first.
        for (int i = 0; i < 2000; ++i) {
            *state::lock(app.current_settings) = (i % 2 == 0) ? b : a;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const Settings seen = app.settings();
        if (seen != a && seen != b) {
            torn = true;
        }
    }
    // The writer uses the state and the local records by reference, so it must end before they are
    // destroyed.
    writer.join();
    EXPECT_FALSE(torn);
}

TEST(AppStateInit, StartsEmpty) {
    Home home;
    const auto started = start(home);
    AppState& app = *started.state;
    // Each guard here is a temporary that is gone at the end of its statement, so the next line
    // can lock the session again.
    EXPECT_EQ(state::lock(app.session)->entries().size(), 0u);
    EXPECT_EQ(state::lock(app.session)->current_id(), std::nullopt);
    EXPECT_FALSE(state::lock(app.session)->closing());
    EXPECT_EQ(*state::lock(app.last_list), std::nullopt);
    EXPECT_EQ(*state::lock(app.watcher), nullptr);
    // This guard is kept for several checks. It is declared after the state and so is released
    // before the state is destroyed.
    const auto shortcuts = state::lock(app.shortcut_state);
    EXPECT_FALSE(shortcuts->show || shortcuts->quick || shortcuts->suspended);
    EXPECT_TRUE(shortcuts->registered.empty());
    EXPECT_FALSE(app.dialog_open);
}

} // namespace
