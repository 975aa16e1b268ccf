#include "app/core/sheet_listing.h"

#include "app/core/sheet_folder_test_support.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

using namespace sheet_test;

namespace {

class SheetListing : public SheetFolder {};

// Waits until the clock that file times are stamped from has passed every time in the folder,
// so that a listing with a cache that keeps settled files keeps them all.
void wait_until_settled(const fs::path& folder) {
    timespec latest{};
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        for (const timespec& t : {st.st_mtim, st.st_ctim}) {
            if (t.tv_sec > latest.tv_sec ||
                (t.tv_sec == latest.tv_sec && t.tv_nsec > latest.tv_nsec)) {
                latest = t;
            }
        }
    }
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > latest.tv_sec ||
            (now.tv_sec == latest.tv_sec && now.tv_nsec > latest.tv_nsec)) {
            return;
        }
        ::usleep(1000);
    }
}

} // namespace

// The listing's JSON, written directly, is the library's text for the same records; the
// control characters the library writes as \b and \f come out as \u0008 and \u000c, the same
// strings once parsed.
TEST(SheetInfoJson, ListAsTheLibraryWritesIt) {
    const std::vector<SheetInfo> listed = {
        {"Notes", "Notes", 3, 1700000000123},
        {"say \"hi\" \\ there", "say \"hi\" \\ there", 0, 0},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         18446744073709551615u, 18446744073709551615u},
        {"tab\tnew\nline\r\x01\x1f\x7f/", "tab\tnew\nline\r\x01\x1f\x7f/", 1, 2},
    };
    const auto library = [](const std::vector<SheetInfo>& list) {
        return nlohmann::ordered_json(list).dump(-1, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace);
    };
    EXPECT_EQ(sheets::list_json(listed), library(listed));
    EXPECT_EQ(sheets::list_json({}), "[]");
    const std::vector<SheetInfo> controls = {{"a\bb\fc", "a\bb\fc", 1, 2}};
    EXPECT_EQ(sheets::list_json(controls),
              R"([{"id":"a\u0008b\u000cc","name":"a\u0008b\u000cc","lines":1,"modified":2}])");
    EXPECT_EQ(nlohmann::ordered_json::parse(sheets::list_json(controls)),
              nlohmann::ordered_json::parse(library(controls)));
}

TEST_F(SheetListing, ListOfMissingFolderIsEmptyAndOfAFileFails) {
    EXPECT_EQ(sheets::list(dir_ / "nowhere")->size(), 0u);
    put(dir_ / "file", "");
    const auto got = sheets::list(dir_ / "file");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "Not a directory (os error 20)");
    // A folder path holding a NUL would stand for the folder named by its part before it.
    sheet("kept");
    const auto nul = sheets::list(folder_.string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().to_string(), "the path contains a NUL character");
}

TEST_F(SheetListing, ListLeavesOutWhatIsNotASheet) {
    sheet("kept");
    sheet("also kept", "");
    put(folder_ / ".txt", "x");
    put(folder_ / ".hidden.txt", "x");
    put(folder_ / "notes.TXT", "x");
    put(folder_ / "notes.md", "x");
    put(folder_ / "back\\slash.txt", "x");
    put(folder_ / "latin1.txt", "caf\xE9");
    put(folder_ / "name\xFF.txt", "x");
    put(folder_ / ".kept.txt.4242-0.tmp", "x");
    fs::create_directory(folder_ / "x.txt");
    fs::create_symlink(folder_ / "kept.txt", folder_ / "link.txt");
    fs::create_symlink("/dev/zero", folder_ / "zero.txt");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0666), 0);
    put(folder_ / "x.txt" / "nested.txt", "subfolders are not looked at");
    { std::ofstream sparse(folder_ / "huge.txt"); }
    fs::resize_file(folder_ / "huge.txt", 50'000'000);

    EXPECT_EQ(listed(), (std::vector<std::string>{"also kept", "kept"}));
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ids(*sheets::list(folder_, &cache)),
                  (std::vector<std::string>{"also kept", "kept"}));
    }
}

// A folder large enough for the listing to share its lookups out: every sheet comes with its
// own line count and time, in list order, and what is no sheet stays out, read or cached.
TEST_F(SheetListing, ListOfALargeFolder) {
    std::vector<SheetInfo> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "Sheet " + std::to_string(i);
        const int lines = i % 7;
        std::string text;
        for (int l = 0; l < lines; ++l) {
            text += std::to_string(l) + " + 1\n";
        }
        sheet(id, text, 1000 + i % 13);
        expected.push_back(SheetInfo{id, id, static_cast<std::uint64_t>(lines),
                                     static_cast<std::uint64_t>(1000 + i % 13) * 1000});
        if (i % 500 == 0) {
            const std::string other = "other " + std::to_string(i);
            fs::create_directory(folder_ / (other + " folder.txt"));
            fs::create_symlink(folder_ / (id + ".txt"), folder_ / (other + " link.txt"));
            put(folder_ / (other + ".md"), "x");
        }
    }
    // The names differ only where lower-casing changes nothing.
    std::ranges::sort(expected, [](const SheetInfo& a, const SheetInfo& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.id < b.id;
    });
    EXPECT_EQ(*sheets::list(folder_), expected);
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(*sheets::list(folder_, &cache), expected) << round;
    }
}

TEST_F(SheetListing, ListOrderNewestFirstThenLowerCasedName) {
    sheet("cherry", "", 1000);
    sheet("Banana", "", 1000);
    sheet("apple", "", 1000);
    sheet("newest", "", 3000);
    sheet("\xC3\x89"
          "clair",
          "", 1000); // "Éclair" lower-cases to é, after z in byte order
    sheet("zebra", "", 1000);
    sheet("ancient", "", -5000); // before 1970: modified 0, last
    EXPECT_EQ(listed(), (std::vector<std::string>{"newest", "apple", "Banana", "cherry", "zebra",
                                                  "\xC3\x89"
                                                  "clair",
                                                  "ancient"}));
}

TEST_F(SheetListing, ListKeepsFolderOrderForEqualKeys) {
    sheet("Notes", "", 1000);
    sheet("notes", "", 1000);
    sheet("NOTES", "", 1000);
    std::vector<std::string> folder_order;
    DIR* d = ::opendir(folder_.c_str());
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.ends_with(".txt")) {
            folder_order.push_back(name.substr(0, name.size() - 4));
        }
    }
    ::closedir(d);
    EXPECT_EQ(listed(), folder_order);
}

// The cache never changes what a listing gives: after every kind of change the folder watcher
// reports, the cached listing equals a full read, and once the files have settled it opens none
// of them again.
TEST_F(SheetListing, ListWithCacheEqualsAFullReadAfterEveryChange) {
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, folder_.c_str(), IN_OPEN), 0);
    const auto check = [&](const std::string& step) {
        const auto full = sheets::list(folder_);
        ASSERT_TRUE(full) << step;
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step;
        wait_until_settled(folder_);
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step << ", settled";
        inotify_names(in, IN_OPEN);
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step << ", from the cache";
        EXPECT_EQ(inotify_names(in, IN_OPEN), std::vector<std::string>{}) << step;
    };
    const auto write_in_place = [&](const std::string& id, const std::string& text) {
        std::ofstream out(folder_ / (id + ".txt"), std::ios::binary | std::ios::trunc);
        out << text;
    };

    sheet("a", "1\n2\n");
    sheet("b", "one line");
    sheet("c", "1\n2\n3\n");
    check("start");
    sheet("d", "x\ny", 2000);
    check("created");
    fs::remove(folder_ / "a.txt");
    check("deleted");
    fs::rename(folder_ / "b.txt", folder_ / "b2.txt");
    check("renamed");
    write_in_place("c", "123456");
    check("rewritten with the same size");
    struct stat before {};
    ::stat((folder_ / "c.txt").c_str(), &before);
    write_in_place("c", "1\n\n\n\n\n");
    const timespec kept[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, (folder_ / "c.txt").c_str(), kept, 0);
    check("rewritten with the same size and the old modification time");
    set_mtime(folder_ / "d.txt", 3000, 5);
    check("touched");
    fs::remove(folder_ / "d.txt");
    fs::create_symlink("c.txt", folder_ / "d.txt");
    check("replaced by a link");
    ASSERT_TRUE(storage::atomic_write(folder_ / "c.txt", "new\nfile\nin\nits\nplace"));
    check("replaced by another file");
    write_in_place("b2", "caf\xE9 ok");
    check("no longer UTF-8");
    write_in_place("b2", "caf\xC3\xA9");
    check("UTF-8 again");
    fs::create_hard_link(folder_ / "c.txt", folder_ / "twin.txt");
    check("a second name for one file");
    ::close(in);
}

// Listings at the same time (the main window asks for two at start) each give the whole list
// and leave the cache knowing every file: the next listing opens none of them.
TEST_F(SheetListing, ListingsAtTheSameTimeLeaveTheCacheWhole) {
    for (int i = 0; i < 1500; ++i) {
        sheet("Sheet " + std::to_string(i), std::string(static_cast<std::size_t>(i % 5), '\n'),
              1000 + i % 17);
    }
    wait_until_settled(folder_);
    const auto full = sheets::list(folder_);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 1500u);
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    std::vector<std::expected<std::vector<SheetInfo>, IoError>> got(3);
    {
        std::vector<std::jthread> listings;
        for (auto& each : got) {
            listings.emplace_back([&] { each = sheets::list(folder_, &cache); });
        }
    }
    for (const auto& each : got) {
        ASSERT_TRUE(each);
        EXPECT_EQ(*each, *full);
    }
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, folder_.c_str(), IN_OPEN), 0);
    EXPECT_EQ(*sheets::list(folder_, &cache), *full);
    EXPECT_EQ(inotify_names(in, IN_OPEN), std::vector<std::string>{});
    ::close(in);
}
