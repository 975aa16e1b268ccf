// The exit save on real files in temporary folders: which sheets are written at exit, what a
// failure prints, and that only the first exit save writes.

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "app/core/exit_save.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

using namespace store_test;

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

TEST_F(ExitSave, WritesUnsavedSheetsSkipsDeletedAndSavedOnesAndRaisesTheClosingFlag) {
    known("Gone", "old", "typed in Gone");
    known("Notes", "1 + 1", "1 + 1\n2 * 3");
    known("Same", "unchanged", "unchanged");
    fs::remove(file("Gone"));
    struct stat before {};
    ASSERT_EQ(::stat(file("Same").c_str(), &before), 0);

    EXPECT_EQ(exit_save(), "");
    EXPECT_EQ(slurp(file("Notes")), "1 + 1\n2 * 3");
    EXPECT_FALSE(fs::exists(file("Gone"))) << "a deleted sheet came back";
    struct stat after {};
    ASSERT_EQ(::stat(file("Same").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "a saved sheet was written";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(temporaries_in(folder_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(recovered_)) << "a sheet deleted on purpose was kept anyway";

    auto session = state::lock(state_->session);
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->find("Notes")->disk, "1 + 1\n2 * 3");
    // Editor text arriving after the exit save is not recorded.
    session->evaluated("Notes", "late");
    EXPECT_EQ(*session->find("Notes")->edits, "1 + 1\n2 * 3");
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
    const auto kept = names_in(recovered_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(recovered_ / kept[0]), "rent 600");
    EXPECT_TRUE(printed.ends_with("; kept in " + (recovered_ / kept[0]).string() + "\n"))
        << printed;
    // The failed sheet stays unsaved in memory.
    EXPECT_EQ(state::lock(state_->session)->unsaved().size(), 1u);
}

// The text the exit save could not write, in the recovery folder: each file's name and text.
std::map<std::string, std::string> recovered_in(const fs::path& folder) {
    std::map<std::string, std::string> found;
    if (fs::exists(folder)) {
        for (const auto& name : names_in(folder)) {
            found[name] = slurp(folder / name);
        }
    }
    return found;
}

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

TEST(ExitSaveRecovery, RecoveryFilesNeverReplaceOneAnother) {
    TempDir dir;
    std::vector<fs::path> kept;
    for (int i = 0; i < 3; ++i) {
        const auto file = lib::keep_recovered(dir / "recovered", "Notes", std::to_string(i));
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
    EXPECT_EQ(lib::keep_recovered(dir / "recovered", "Notes", "1"), kept[1]);
    const auto other = lib::keep_recovered(dir / "recovered", "Notes 2", "1");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, kept[1]);
    EXPECT_EQ(recovered_in(dir / "recovered").size(), 4u);

    // A sheet name at the file system's limit still gives a file.
    const std::string long_id(251, 'n');
    const auto file = lib::keep_recovered(dir / "recovered", long_id, "long");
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
