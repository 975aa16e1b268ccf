#include "app/shell/trash.h"

#include "app/core/store_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// In a fresh process whose desktop data folder is the test's (GLib reads XDG_DATA_HOME once):
// moves each file named in MIREL_TRASH_FILES (separated by line breaks) to the trash and prints
// one line per file, "ok" or the message.
const bool trash_child = [] {
    const char* files = std::getenv("MIREL_TRASH_FILES");
    if (files == nullptr) {
        return false;
    }
    std::istringstream lines(files);
    for (std::string file; std::getline(lines, file);) {
        const auto moved = shell::move_to_trash(file);
        std::printf("%s\n", moved ? "ok" : moved.error().c_str());
    }
    std::fflush(stdout);
    ::_exit(0);
}();

using store_test::put;
using store_test::set_immutable;
using store_test::slurp;

class Trash : public testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_ / "sheets";
        fs::create_directories(folder_);
    }
    void TearDown() override { set_immutable(folder_, false); }

    // The files moved to the trash by a child process with the test's data folder: its lines.
    std::vector<std::string> trash(const std::vector<fs::path>& files) {
        std::string list;
        for (const auto& file : files) {
            list += file.string() + "\n";
        }
        const auto child = store_test::run_self(
            {{"MIREL_TRASH_FILES", list}, {"XDG_DATA_HOME", (dir_ / "data").string()}});
        EXPECT_EQ(child.status, 0);
        std::vector<std::string> lines;
        std::istringstream in(child.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Under the build folder, on the same file system as the sheets a user keeps at home, rather
    // than under /tmp, which may be a tmpfs without the immutable flag.
    store_test::TempDir dir_{"mirel-trash", fs::current_path()};
    fs::path folder_;
};

TEST_F(Trash, MovesTheFileToTheDesktopTrashWithItsRecord) {
    put(folder_ / "Notes.txt", "n\n");
    put(folder_ / "Keep.txt", "k");
    EXPECT_EQ(trash({folder_ / "Notes.txt"}), std::vector<std::string>{"ok"});

    EXPECT_FALSE(fs::exists(folder_ / "Notes.txt"));
    EXPECT_TRUE(fs::exists(folder_ / "Keep.txt"));
    const fs::path trash = dir_ / "data" / "Trash";
    EXPECT_EQ(slurp(trash / "files" / "Notes.txt"), "n\n");
    const std::string info = slurp(trash / "info" / "Notes.txt.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    EXPECT_NE(info.find("Path=" + (folder_ / "Notes.txt").string()), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
}

TEST_F(Trash, AFailureCarriesTheServicesDescriptionAndLeavesTheFile) {
    put(folder_ / "Notes.txt", "n\n");
    if (!set_immutable(folder_, true)) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto lines = trash({folder_ / "Notes.txt", folder_ / "Gone.txt"});
    set_immutable(folder_, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Notes.txt"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Operation not permitted"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("No such file or directory"), std::string::npos) << lines[1];
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
}

TEST(TrashTimeLimit, AnAnswerInTimeIsPassedOn) {
    EXPECT_TRUE(shell::run_bounded([](GCancellable*) -> host::Result<void> { return {}; },
                                   std::chrono::seconds(60), "late"));
    EXPECT_EQ(shell::run_bounded(
                  [](GCancellable*) -> host::Result<void> { return std::unexpected("refused"); },
                  std::chrono::seconds(60), "late")
                  .error(),
              "refused");
}

TEST(TrashTimeLimit, AServiceThatNeverAnswersIsGivenUpAndCancelled) {
    // The operation waits until it is cancelled, as a trash service that never answers would
    // wait without end.
    auto cancelled = std::make_shared<std::promise<void>>();
    auto seen = cancelled->get_future();
    const auto result = shell::run_bounded(
        [cancelled](GCancellable* cancellable) -> host::Result<void> {
            while (!g_cancellable_is_cancelled(cancellable)) {
                g_usleep(1000);
            }
            cancelled->set_value();
            return {};
        },
        std::chrono::milliseconds(20), "the trash did not answer");
    EXPECT_EQ(result.error(), "the trash did not answer");
    seen.wait(); // the operation was told to stop
}

} // namespace
