// The exit save on real files in temporary folders: which sheets are written at exit, what a
// failure prints, and that only the first exit save writes.

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "app/core/exit_save.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

using namespace store_test;

std::map<std::string, std::string> recovered_in(const fs::path& folder) {
    std::map<std::string, std::string> found;
    if (fs::exists(folder)) {
        for (const auto& name : names_in(folder)) {
            if (!name.starts_with(".")) { // the list of files to announce
                found[name] = slurp(folder / name);
            }
        }
    }
    return found;
}

class ExitSave : public testing::Test {
protected:
    ExitSave() {
        fs::create_directories(folder_);
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false,
                                            dir_ / "data");
        host_.state().manage(state_);
    }

    // A sheet the session knows (opened with `disk`), with the editor text `edits`.
    void known(const std::string& id, const std::string& disk, const std::string& edits) {
        put(file(id), disk);
        auto session = state::lock(state_->session);
        session->loaded(id, disk);
        session->evaluated(id, edits);
    }
    fs::path file(const std::string& id) const { return folder_ / (id + ".txt"); }

    std::string exit_save() {
        testing::internal::CaptureStderr();
        lib::on_run_event(host_, host::RunEvent::exit);
        return testing::internal::GetCapturedStderr();
    }

    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    fs::path recovered_ = dir_ / "data" / "recovered";
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

TEST_F(ExitSave, WritesUnsavedSheetsLeavesSavedOnesAndRaisesTheClosingFlag) {
    known("Notes", "1 + 1", "1 + 1\n2 * 3");
    known("Same", "unchanged", "unchanged");
    struct stat before {};
    ASSERT_EQ(::stat(file("Same").c_str(), &before), 0);

    EXPECT_EQ(exit_save(), "");
    EXPECT_EQ(slurp(file("Notes")), "1 + 1\n2 * 3");
    struct stat after {};
    ASSERT_EQ(::stat(file("Same").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "a saved sheet was written";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(temporaries_in(folder_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(recovered_));

    auto session = state::lock(state_->session);
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->find("Notes")->disk, "1 + 1\n2 * 3");
    // Editor text arriving after the exit save is not recorded.
    session->evaluated("Notes", "late");
    EXPECT_EQ(*session->find("Notes")->edits, "1 + 1\n2 * 3");
}

// A sheet whose file went away is never created again. Text typed after it went (or typed and not
// yet saved when it went) exists nowhere else and is kept; a sheet deleted through the program,
// or whose file went with no edit since, leaves nothing behind.
TEST_F(ExitSave, ASheetWhoseFileWentAwayKeepsOnlyTextTypedSince) {
    known("Typed", "old", "old\ntyped after the file went");
    known("Quiet", "as saved", "as saved");
    known("Binned", "binned", "binned and typed");
    known("Notes", "1", "1 + 1");
    fs::remove(file("Typed"));
    fs::remove(file("Quiet"));
    fs::remove(file("Binned"));
    state::lock(state_->session)->removed("Binned"); // deleted through the program
    fs::create_directory(file("Folder")); // a folder under a sheet's name: no sheet to write
    {
        auto session = state::lock(state_->session);
        session->loaded("Folder", "f");
        session->evaluated("Folder", "f typed");
    }

    const std::string printed = exit_save();
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"Folder.txt", "Notes.txt"}))
        << "a sheet came back";
    EXPECT_EQ(slurp(file("Notes")), "1 + 1");
    const auto kept = recovered_in(recovered_);
    ASSERT_EQ(kept.size(), 2u) << printed;
    std::vector<std::string> texts;
    for (const auto& [name, text] : kept) {
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"f typed", "old\ntyped after the file went"}));
    const std::string typed_file = std::prev(kept.end())->first;
    EXPECT_TRUE(typed_file.starts_with("Typed ")) << typed_file;
    EXPECT_NE(printed.find("mirel: Couldn't save \u201cTyped\u201d: its file was renamed or "
                           "deleted; kept in " +
                           (recovered_ / typed_file).string() + "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("mirel: Couldn't save \u201cFolder\u201d: something that is not a "
                           "sheet took its file's place; kept in "),
              std::string::npos)
        << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;

    // The next start hears of both files, once.
    const auto announced = recovery::take_kept_at_exit(recovered_);
    EXPECT_EQ(std::set<std::string>(announced.begin(), announced.end()),
              (std::set<std::string>{kept.begin()->first, typed_file}));
    EXPECT_EQ(recovery::take_kept_at_exit(recovered_), std::vector<std::string>{});
}

TEST_F(ExitSave, AReadOnlySheetPrintsOneLineAndTheOthersAreStillWritten) {
    known("Budget", "rent 500", "rent 600");
    known("Zebra", "", "stripes");
    Immutable frozen(file("Budget"));
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const std::string printed = exit_save();
    EXPECT_TRUE(printed.starts_with("mirel: Couldn't save \u201cBudget\u201d: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(slurp(file("Budget")), "rent 500");
    EXPECT_EQ(slurp(file("Zebra")), "stripes");
    // The text that could not be written is kept, and the line says where.
    ASSERT_TRUE(fs::exists(recovered_));
    const auto kept = recovered_in(recovered_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, "rent 600");
    EXPECT_TRUE(
        printed.ends_with("; kept in " + (recovered_ / kept.begin()->first).string() + "\n"))
        << printed;
    // The failed sheet stays unsaved in memory.
    EXPECT_EQ(state::lock(state_->session)->unsaved().size(), 1u);
}

// The text the exit save could not write, in the recovery folder: each file's name and text.
TEST(ExitSaveRecovery, TextThatCannotReachItsSheetIsKeptAndNamed) {
    // How the sheet's place fails at exit, each case with a program state of its own. `fail`
    // may give an immutable-flag guard that holds for the case.
    using Fail = std::function<std::shared_ptr<Immutable>(const fs::path& folder)>;
    const std::string typed = "typed = 2 * 21";
    const struct {
        std::string what;
        Fail fail;
        std::string text;
        std::string reason; // how the failure's description begins
    } cases[] = {
        {"the folder moved away",
         [](const fs::path& folder) {
             fs::rename(folder, folder.parent_path() / "elsewhere");
             return nullptr;
         },
         typed, "the sheets folder "},
        {"the folder read-only",
         [](const fs::path& folder) { return std::make_shared<Immutable>(folder); }, typed, ""},
        {"the file immutable",
         [](const fs::path& folder) { return std::make_shared<Immutable>(folder / "Notes.txt"); },
         typed, ""},
        {"the file changed to something no sheet can be",
         [](const fs::path& folder) {
             put(folder / "Notes.txt", "\xFF\xFE binary");
             return nullptr;
         },
         typed, "it changed on disk to something Mirel can't open"},
        {"a text too large for a sheet", [](const fs::path&) { return nullptr; },
         std::string(16 * 1024 * 1024 + 10, 'x'), "it is too large to save as a sheet (16.1 MiB"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path folder = dir / "sheets";
        const fs::path recovered = dir / "data" / "recovered";
        fs::create_directories(folder);
        fake::Host host;
        auto state = std::make_shared<AppState>(Settings::defaults(folder), dir / "config", false,
                                                dir / "data");
        host.state().manage(state);
        put(folder / "Notes.txt", "saved");
        {
            auto session = state::lock(state->session);
            session->loaded("Notes", "saved");
            session->evaluated("Notes", c.text);
        }
        const auto guard = c.fail(folder);
        if (guard && !guard->active()) {
            GTEST_SKIP() << "no immutable flag on this file system";
        }
        testing::internal::CaptureStderr();
        lib::on_run_event(host, host::RunEvent::exit);
        const std::string printed = testing::internal::GetCapturedStderr();

        const auto kept = recovered_in(recovered);
        ASSERT_EQ(kept.size(), 1u) << c.what << ": " << printed;
        const auto& [name, text] = *kept.begin();
        EXPECT_TRUE(text == c.text) << c.what;
        EXPECT_TRUE(name.starts_with("Notes ") && name.ends_with(".txt")) << name;
        EXPECT_TRUE(printed.starts_with("mirel: Couldn't save \u201cNotes\u201d: " + c.reason))
            << c.what << ": " << printed;
        EXPECT_TRUE(printed.ends_with("; kept in " + (recovered / name).string() + "\n"))
            << c.what << ": " << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        if (fs::exists(folder / "Notes.txt")) {
            EXPECT_NE(slurp(folder / "Notes.txt"), c.text) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(folder)) << "the missing folder was made again";
            EXPECT_NE(printed.find(folder.string() + " can't be reached: No such file or directory "
                                                     "(os error 2); kept in "),
                      std::string::npos)
                << printed;
        }
    }
}

// When even the recovery file can't be written, the line says why in words.
TEST_F(ExitSave, ARecoveryFolderThatCannotHoldTheTextIsDescribed) {
    const struct {
        std::string what;
        std::function<void(const fs::path&)> spoil;
        std::string says;
    } cases[] = {
        {"a link to nothing",
         [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone", f); },
         "the recovery folder is a link to nothing"},
        {"a file", [](const fs::path& f) { put(f, "x"); }, "the recovery folder is not a folder"},
    };
    for (const auto& c : cases) {
        fs::remove_all(recovered_);
        fs::create_directories(recovered_.parent_path());
        c.spoil(recovered_);
        const auto kept = recovery::keep_unsaved(recovered_, "Notes", "text", "why");
        EXPECT_FALSE(kept.file) << c.what;
        EXPECT_EQ(kept.line, "Couldn't save \u201cNotes\u201d: why; couldn't keep it in " +
                                 recovered_.string() + " either: " + c.says)
            << c.what;
    }
}

TEST(ExitSaveRecovery, RecoveryFilesNeverReplaceOneAnother) {
    TempDir dir;
    std::vector<fs::path> kept;
    for (int i = 0; i < 3; ++i) {
        const auto file = recovery::keep(dir / "recovered", "Notes", std::to_string(i));
        ASSERT_TRUE(file) << file.error().to_string();
        kept.push_back(*file);
    }
    // Within one second the names clash and count on.
    EXPECT_EQ(slurp(kept[0]), "0");
    EXPECT_EQ(slurp(kept[1]), "1");
    EXPECT_EQ(slurp(kept[2]), "2");
    EXPECT_EQ(recovered_in(dir / "recovered").size(), 3u);
    EXPECT_TRUE(temporaries_in(dir / "recovered").empty());

    // The same text of the same sheet again (the installer's save failed, then the exit save):
    // the file kept before is named, no second one is made. Another sheet's is its own.
    EXPECT_EQ(recovery::keep(dir / "recovered", "Notes", "1"), kept[1]);
    const auto other = recovery::keep(dir / "recovered", "Notes 2", "1");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, kept[1]);
    EXPECT_EQ(recovered_in(dir / "recovered").size(), 4u);

    // A sheet name at the file system's limit still gives a file.
    const std::string long_id(251, 'n');
    const auto file = recovery::keep(dir / "recovered", long_id, "long");
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(slurp(*file), "long");
}

TEST_F(ExitSave, OnlyTheFirstExitSaveWrites) {
    known("Notes", "a", "b");
    {
        // The first exit save (the installer's, before the restart) fails for this sheet...
        Immutable frozen(file("Notes"));
        if (!frozen.active()) {
            GTEST_SKIP() << "no immutable flag on this file system";
        }
        testing::internal::CaptureStderr();
        lib::save_on_exit(host_);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    }
    // ...and the exit event's, which finds the closing flag set, writes nothing, although the
    // sheet is still unsaved and writable now.
    EXPECT_EQ(state::lock(state_->session)->unsaved().size(), 1u);
    EXPECT_EQ(exit_save(), "");
    EXPECT_EQ(slurp(file("Notes")), "a");
}

TEST_F(ExitSave, SaveAllSheetsJoinsTheFailuresAndLeavesTheFlag) {
    known("A", "1", "one");
    known("B", "2", "two");
    known("C", "3", "three");
    Immutable a(file("A"));
    Immutable b(file("B"));
    if (!a.active() || !b.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto saved = lib::save_all_sheets(host_);
    ASSERT_FALSE(saved);
    const std::string prefix_a = "Couldn't save \u201cA\u201d: ";
    const std::string prefix_b = "; Couldn't save \u201cB\u201d: ";
    EXPECT_TRUE(saved.error().starts_with(prefix_a)) << saved.error();
    EXPECT_NE(saved.error().find(prefix_b), std::string::npos) << saved.error();
    EXPECT_EQ(slurp(file("C")), "three");
    EXPECT_FALSE(state::lock(state_->session)->closing());
}

TEST(ExitSaveWithoutState, DoesNothingWhenStartUpNeverRegisteredTheState) {
    fake::Host host;
    testing::internal::CaptureStderr();
    lib::on_run_event(host, host::RunEvent::exit);
    lib::on_run_event(host, host::RunEvent::ready);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lib::save_all_sheets(host));
}

TEST_F(ExitSave, TheReadyEventWritesNothing) {
    known("Notes", "a", "b");
    lib::on_run_event(host_, host::RunEvent::ready);
    EXPECT_EQ(slurp(file("Notes")), "a");
    EXPECT_FALSE(state::lock(state_->session)->closing());
}

} // namespace
