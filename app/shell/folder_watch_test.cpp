// The inotify folder watcher on real folders: bursts become one batch of distinct paths, the
// folder itself going away is a change of the whole folder, subfolders are not watched, lost
// events count as a change of every folder, and the watcher stops cleanly, even from its own
// handler; a folder that goes away is watched again when it comes back, and a failed
// notification is made anew.

#include "app/shell/folder_watch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core/temp_dir_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// Collects the deliveries; waits for them with a generous limit (a stuck watcher fails the test
// instead of hanging it, nothing is timed).
class Deliveries {
public:
    host::FolderHandler handler() {
        return [this](const host::FolderChanges& changes) {
            std::lock_guard lock(mutex_);
            got_.push_back(changes);
            arrived_.notify_all();
        };
    }
    // The next delivery, or an error "none" when none arrived within the limit.
    host::FolderChanges next(std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return taken_ < got_.size(); }))
            return std::unexpected("none");
        return got_[taken_++];
    }

    // Waits for a batch holding `path`, passing over the deliveries before it. False when none
    // came within the limit.
    bool until(const fs::path& path) {
        for (;;) {
            const auto changes = next();
            if (!changes && changes.error() == "none")
                return false;
            if (changes && std::find(changes->begin(), changes->end(), path) != changes->end())
                return true;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<host::FolderChanges> got_;
    std::size_t taken_ = 0;
};

using Paths = std::vector<fs::path>;
using Watched = std::expected<void, std::string>;

TEST(InotifyWatcher, ABurstIsOneBatchOfDistinctPathsInTheOrderTheyFirstChanged) {
    TempDir dir;
    Deliveries deliveries;
    auto watcher = shell::create_inotify_watcher(300ms, deliveries.handler());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(dir.path()));

    put(dir / "b.txt", "1");
    put(dir / "a.txt", "2");
    put(dir / "b.txt", "3");
    put(dir / ".b.swp", "4");
    fs::rename(dir / ".b.swp", dir / "c.txt");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{dir / "b.txt", dir / "a.txt",
                                                           dir / ".b.swp", dir / "c.txt"}));

    // The next burst is a batch of its own; a removal counts like any other change.
    fs::remove(dir / "a.txt");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{dir / "a.txt"}));
}

TEST(InotifyWatcher, SubfoldersAreNotWatchedAndTheFolderGoingAwayIsAChangeOfTheWholeFolder) {
    TempDir dir;
    const fs::path folder = dir / "sheets";
    fs::create_directories(folder / "sub");
    Deliveries deliveries;
    auto watcher = shell::create_inotify_watcher(50ms, deliveries.handler());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(folder));

    put(folder / "sub" / "inner.txt", "x");
    put(folder / "marker.txt", "y");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{folder / "marker.txt"}));

    fs::rename(folder, dir / "moved");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{folder / ""}));
}

TEST(InotifyWatcher, AFolderThatIsMissingOrAFileCannotBeWatched) {
    TempDir dir;
    Deliveries deliveries;
    auto watcher = shell::create_inotify_watcher(50ms, deliveries.handler());
    ASSERT_TRUE(watcher);
    EXPECT_EQ((*watcher)->watch(dir / "missing"),
              Watched(std::unexpected("No such file or directory")));
    put(dir / "file", "");
    EXPECT_EQ((*watcher)->watch(dir / "file"), Watched(std::unexpected("Not a directory")));
}

TEST(InotifyWatcher, StopsWhenDestroyedIdleOrFromItsOwnHandler) {
    TempDir dir;
    {
        Deliveries deliveries;
        auto watcher = shell::create_inotify_watcher(50ms, deliveries.handler());
        ASSERT_TRUE(watcher);
        ASSERT_TRUE((*watcher)->watch(dir.path()));
    } // destroyed while sleeping in poll: returns, and nothing is delivered afterwards

    std::mutex mutex;
    std::condition_variable done;
    std::unique_ptr<host::FolderWatcher> self;
    bool destroyed = false;
    auto watcher = shell::create_inotify_watcher(50ms, [&](const host::FolderChanges&) {
        std::lock_guard lock(mutex);
        self.reset(); // the handler ends its own watcher
        destroyed = true;
        done.notify_all();
    });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(dir.path()));
    {
        std::lock_guard lock(mutex);
        self = std::move(*watcher);
    }
    put(dir / "x.txt", "x");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 20s, [&] { return destroyed; }));
}

// A folder that goes away and comes back (a sync tool making it anew, a restore) is watched
// again: its return is a change of the whole folder, and what happens in it later is reported.
TEST(InotifyWatcher, AFolderThatComesBackIsWatchedAgain) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir, const fs::path& folder)> away;
    };
    const std::vector<Case> cases = {
        {"deleted with its sheets",
         [](const fs::path&, const fs::path& folder) { fs::remove_all(folder); }},
        {"moved away",
         [](const fs::path& dir, const fs::path& folder) { fs::rename(folder, dir / "moved"); }},
        {"its parent deleted",
         [](const fs::path& dir, const fs::path&) { fs::remove_all(dir / "data"); }},
        {"a file in its place for a while",
         [](const fs::path&, const fs::path& folder) {
             fs::remove_all(folder);
             put(folder, "not a folder");
             fs::remove(folder);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path folder = dir / "data" / "sheets";
        fs::create_directories(folder);
        put(folder / "Budget.txt", "1");
        Deliveries deliveries;
        auto watcher = shell::create_inotify_watcher(50ms, deliveries.handler());
        ASSERT_TRUE(watcher);
        ASSERT_TRUE((*watcher)->watch(folder));

        c.away(dir.path(), folder);
        EXPECT_TRUE(deliveries.until(folder / "")) << c.name << ": gone";
        fs::create_directories(folder);
        EXPECT_TRUE(deliveries.until(folder / "")) << c.name << ": back";
        put(folder / "Notes.txt", "2");
        EXPECT_TRUE(deliveries.until(folder / "Notes.txt")) << c.name;
        if (fs::exists(dir / "moved")) {
            // The folder that moved away is no longer reported, under either name.
            put(dir / "moved" / "Old.txt", "3");
            put(folder / "Last.txt", "4");
            EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{folder / "Last.txt"}));
        }
    }
}

// A folder made again right behind its parent, again and again, while the watcher is busy
// watching the way back: whenever the folder reappeared, it ends up watched again.
TEST(InotifyWatcher, AFolderMadeAgainAtOnceIsWatchedAgainEveryTime) {
    TempDir dir;
    const fs::path folder = dir / "data" / "a" / "b" / "sheets";
    fs::create_directories(folder);
    Deliveries deliveries;
    auto watcher = shell::create_inotify_watcher(1ms, deliveries.handler());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(folder));
    for (int round = 0; round < 50; ++round) {
        fs::remove_all(dir / "data");
        std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
        fs::create_directories(folder);
        // Settled: everything reported about this round has arrived.
        while (deliveries.next(300ms))
            ;
        const fs::path mark = folder / ("round " + std::to_string(round) + ".txt");
        put(mark, "1");
        ASSERT_TRUE(deliveries.until(mark)) << "round " << round;
    }
}

// The change notification failing (here its descriptor replaced by a folder's, which can't be
// read as one) is reported as an error, and a moment later the folder is watched again.
TEST(InotifyWatcher, AFailedNotificationIsReportedAndMadeAnew) {
    TempDir dir;
    Deliveries deliveries;
    auto watcher = shell::create_inotify_watcher(50ms, deliveries.handler());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(dir.path()));

    std::vector<int> inotify_fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == "anon_inode:inotify")
            inotify_fds.push_back(std::stoi(entry.path().filename().string()));
    }
    ASSERT_EQ(inotify_fds.size(), 1u);
    const int folder_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    ASSERT_EQ(::dup2(folder_fd, inotify_fds[0]), inotify_fds[0]);
    ::close(folder_fd);

    put(dir / "wakes.txt", "x");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(std::unexpected("Is a directory")));
    // Watched again: the whole folder counts as changed, and later changes are reported.
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{dir.path() / ""}));
    put(dir / "after.txt", "y");
    EXPECT_EQ(deliveries.next(), host::FolderChanges(Paths{dir / "after.txt"}));
}

TEST(ChangeBatch, LostEventsCountAsAChangeOfEveryFolderAndUnknownDescriptorsAreDropped) {
    const std::map<int, fs::path> folders = {{1, "/a"}, {2, "/b"}};
    shell::ChangeBatch batch;
    EXPECT_FALSE(batch.add(folders, 7, IN_CREATE, "x.txt"));
    EXPECT_FALSE(batch.add(folders, 1, IN_IGNORED, ""));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.add(folders, 1, IN_CREATE, "x.txt"));
    EXPECT_TRUE(batch.add(folders, -1, IN_Q_OVERFLOW, ""));
    EXPECT_TRUE(batch.add(folders, 1, IN_MODIFY, "x.txt"));
    EXPECT_EQ(batch.take(), (Paths{"/a/x.txt", "/a/", "/b/"}));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.add(folders, 2, IN_DELETE_SELF, ""));
    EXPECT_EQ(batch.take(), (Paths{"/b/"}));
}

} // namespace
