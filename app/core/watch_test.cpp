// The folder watcher of the core with a fake watcher service: starting and replacing watchers,
// the failure line, and what the handler sends for each kind of delivery, on real files.

#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"
#include "app/core/watch.h"

namespace {

using namespace store_test;

// Runs the watcher code against a fake host and a real temporary folder: the host records the
// watchers it makes and the events it is sent, while sheets are read from actual files. A test
// usually opens a sheet, starts a watcher, changes a file and then hands a batch over itself, so
// nothing depends on timing or on real change notifications.
class FolderWatch : public testing::Test {
protected:
    // The state must be in the host's registry before a test starts watching, because the form of
    // watch() used here looks it up there and does nothing without it.
    FolderWatch() {
        fs::create_directories(folder_);
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false);
        host_.state().manage(state_);
    }

    // Returns what the call wrote to standard error, so an empty string means that no failure line
    // came. The method does not hide the namespace of the same name: a name before :: is looked up
    // among namespaces and types only.
    std::string watch(const fs::path& folder) {
        testing::internal::CaptureStderr();
        watch::watch(host_, folder);
        return testing::internal::GetCapturedStderr();
    }
    bool watching() { return *state::lock(state_->watcher) != nullptr; }

    fs::path file(const std::string& id) const { return folder_ / (id + ".txt"); }
    // The sheet is open in the main window, its file holding `disk`.
    void open(const std::string& id, const std::string& disk) {
        // File and session get the same text, so the sheet starts out unchanged on disk. If they
        // differed, the first delivery would already raise a notice.
        put(file(id), disk);
        auto session = state::lock(state_->session);
        session->loaded(id, disk);
        session->set_current(id);
    }
    // One delivery of the running watcher.
    void deliver(const host::FolderChanges& changes) { ASSERT_TRUE(host_.deliver(changes)); }
    void deliver(std::initializer_list<std::string> names) {
        std::vector<fs::path> paths;
        for (const auto& name : names) {
            paths.push_back(folder_ / name);
        }
        deliver(host::FolderChanges(paths));
    }
    // The payloads sent since the test began, oldest first. Nothing resets them, so the counts a
    // test expects add up from step to step, as do those of lists().
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& event : host_.events("sheet-changed-on-disk")) {
            EXPECT_EQ(event.target, "main");
            out.push_back(event.payload);
        }
        return out;
    }
    std::size_t lists() { return host_.events("sheets-changed").size(); }

    // Must stay declared before folder_, whose initializer reads it; members are initialized in
    // the order of their declaration.
    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

TEST_F(FolderWatch, WatchesTheFolderWithTheDebounceAndReplacesTheRunningWatcher) {
    EXPECT_EQ(watch(folder_), "");
    auto made = host_.watchers();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].debounce, std::chrono::milliseconds(300));
    EXPECT_EQ(made[0].folders, std::vector<fs::path>{folder_});
    EXPECT_TRUE(watching());

    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    EXPECT_EQ(watch(other), "");
    // Fetched again because the local copy dates from before the second start. A destroyed watcher
    // keeps its place in the list, so index 0 is still the first one.
    made = host_.watchers();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].destroyed) << "two watchers run at once";
    EXPECT_FALSE(made[1].destroyed);
    EXPECT_EQ(made[1].folders, std::vector<fs::path>{other});

    watch::stop(host_);
    EXPECT_TRUE(host_.watchers()[1].destroyed);
    EXPECT_FALSE(watching());
}

TEST_F(FolderWatch, AFolderThatCannotBeWatchedGivesOneLineAndAnEmptySlot) {
    EXPECT_EQ(watch(folder_), "");
    host_.refuse_watch("No such file or directory");
    const fs::path gone = dir_ / "gone";
    EXPECT_EQ(watch(gone),
              "mirel: could not watch " + gone.string() + ": No such file or directory\n");
    EXPECT_FALSE(watching());
    // Two entries, because the second watcher was created before its folder was refused. It goes
    // at the end of the failed call, and the first had gone before that, so a failed replacement
    // leaves no watcher at all.
    const auto made = host_.watchers();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].destroyed);
    EXPECT_TRUE(made[1].destroyed) << "the failed watcher was kept";

    // The first refusal is lifted so that the next failure comes from creating the watcher rather
    // than from pointing it at a folder; both end in the same kind of line.
    host_.refuse_watch(std::nullopt);
    host_.refuse_watchers = "too many watchers";
    EXPECT_EQ(watch(folder_),
              "mirel: could not watch " + folder_.string() + ": too many watchers\n");
    EXPECT_FALSE(watching());
}

TEST_F(FolderWatch, ErrorsEmptyBatchesAndHiddenNamesAloneChangeNothing) {
    open("Notes", "1 + 1");
    watch(folder_);
    // The file now really differs from the session's text, so a batch that slipped past the early
    // return would show up as a notice and a changed disk text.
    put(file("Notes"), "outside");
    deliver(host::FolderChanges(std::unexpected("the change notification failed")));
    deliver(host::FolderChanges(std::vector<fs::path>{}));
    deliver({".notes.swp"});
    deliver({".Notes.txt.1234-1.tmp", ".x"});
    EXPECT_EQ(lists(), 0u);
    EXPECT_EQ(notices(), std::vector<std::string>{});
    EXPECT_EQ(state::lock(state_->session)->find("Notes")->disk, "1 + 1");

    // One visible name makes the batch count.
    deliver({".notes.swp", "notes.txt"});
    // The handler looks at the names only to skip hidden batches. The open sheet is read again
    // whichever visible name came in, so "notes.txt" brings the notice for "Notes".
    EXPECT_EQ(lists(), 1u);
    EXPECT_EQ(notices().size(), 1u);
}

TEST(HiddenNames, OnlyBatchesOfValidHiddenNamesAreHidden) {
    const fs::path f = "/data/sheets";
    struct Case {
        std::vector<fs::path> paths;
        bool hidden;
    };
    // A path's filename() is empty after a trailing separator, which is why the folder itself and
    // "/data/.hidden/" both count as visible. A single visible path decides for its whole batch.
    const std::vector<Case> cases = {
        {{f / ".a.swp"}, true},
        {{f / ".a", f / ".b.tmp"}, true},
        {{}, false},
        {{f / ".a", f / "b.txt"}, false},
        {{f / ""}, false},         // the folder as a whole
        {{f / "\x2e\xff"}, false}, // begins with "." but is not UTF-8
        {{f / "notes.txt"}, false},
        {{"/data/.hidden/"}, false}, // a hidden folder itself, as a whole
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watch::only_hidden(c.paths), c.hidden) << testing::PrintToString(c.paths);
    }
}

TEST_F(FolderWatch, AnOutsideWriteOfTheOpenSheetIsNewsUnlessTheCoreOrTheEditorAlreadyHasIt) {
    open("Notes", "1 + 1");
    watch(folder_);

    // The core's own write: the file holds the recorded disk text.
    deliver({"Notes.txt"});
    // The list goes out although no file changed, since no earlier list was sent that it could
    // equal.
    EXPECT_EQ(lists(), 1u);
    EXPECT_EQ(notices(), std::vector<std::string>{});

    // Another program writes new text while nothing is pending in the editor.
    put(file("Notes"), "2 * 3\n\u201cquoted\u201d");
    deliver({"Notes.txt"});
    // The payload is compared as text, so the order of the keys counts, as does the escaping: the
    // line break becomes \n while the curly quotes stay plain UTF-8.
    EXPECT_EQ(notices(), std::vector<std::string>{
                             "{\"id\":\"Notes\",\"text\":\"2 * 3\\n\u201cquoted\u201d\"}"});

    // It writes exactly what the editor shows: no notice, but the disk text follows.
    state::lock(state_->session)->evaluated("Notes", "typed");
    put(file("Notes"), "typed");
    deliver({"Notes.txt"});
    // Still the one notice from the step before. The session takes over the new disk text even
    // when it reports no news.
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(state::lock(state_->session)->find("Notes")->disk, "typed");
}

TEST_F(FolderWatch, ADeletedOpenSheetOnlyChangesTheListAndWithoutAnOpenSheetOnlyTheListIsSent) {
    open("Notes", "1 + 1");
    put(file("Other"), "x");
    watch(folder_);
    deliver({"Other.txt"});
    ASSERT_EQ(lists(), 1u);

    fs::remove(file("Notes"));
    deliver({"Notes.txt"});
    ASSERT_EQ(lists(), 2u);
    // The list is sent before the open sheet is read, so the failed read of the deleted file ends
    // the handler without holding the list back.
    EXPECT_EQ(host_.events("sheets-changed").back().payload.find("\"Notes\""), std::string::npos);
    EXPECT_EQ(notices(), std::vector<std::string>{});

    // Nothing changed since the last list: nothing is sent.
    deliver({"Other.txt"});
    EXPECT_EQ(lists(), 2u);

    state::lock(state_->session)->set_current(std::nullopt);
    // A new file makes the list differ from the last one sent; without it the count could not show
    // that the list still goes out when no sheet is open.
    put(file("Third"), "3");
    deliver({"Third.txt"});
    EXPECT_EQ(lists(), 3u);
    EXPECT_EQ(notices(), std::vector<std::string>{});
}

TEST_F(FolderWatch, DeliveriesBeforeTheStateExistsAreIgnored) {
    fake::Host bare;
    watch::watch(bare, folder_); // no state: nothing started
    EXPECT_TRUE(bare.watchers().empty());
    // The batch holds a visible name, so it gets past the hidden-name check and it is the missing
    // state that stops it.
    watch::on_changes(bare, host::FolderChanges(std::vector<fs::path>{folder_ / "a.txt"}));
    EXPECT_TRUE(bare.events().empty());
    watch::stop(bare);
}

} // namespace
