// The exit save on real files in temporary folders: which sheets are written at exit, what a
// failure prints, and that only the first exit save writes.

#include <gtest/gtest.h>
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
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false);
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

    auto session = state::lock(state_->session);
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->find("Notes")->disk, "1 + 1\n2 * 3");
    // Editor text arriving after the exit save is not recorded.
    session->evaluated("Notes", "late");
    EXPECT_EQ(session->find("Notes")->edits, "1 + 1\n2 * 3");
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
    // The failed sheet stays unsaved in memory.
    EXPECT_EQ(state::lock(state_->session)->unsaved().size(), 1u);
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
