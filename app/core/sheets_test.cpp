/*
 * Runs the sheet operations on real files in a temporary folder and checks both what they return
 * and what they leave on disk. The main fixture gives each test an empty sheets folder and writes
 * sheets with fixed modification times, so the expected list order is known. The trash fixture
 * adds a service that records what it is handed and can be told to refuse. The cache tests take an
 * uncached listing as the truth, compare cached ones with it, and watch the folder through inotify
 * to prove that no file was opened again. Those tests depend on order: files must settle before a
 * listing can be expected to keep them, and earlier events must be drained before opens are
 * counted.
 */
#include "app/core/sheets.h"

#include "app/core/store_test_support.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

using namespace store_test;

namespace {

// Stamps access and modification time alike. A symbolic link is stamped itself, not its target,
// and a negative `sec` gives a time before 1970. The ASSERT leaves only this helper: after a
// failure the calling test runs on.
void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Keeps the order of the listing, so comparing the result with a literal vector checks the sorting
// as well as the membership.
std::vector<std::string> ids(const std::vector<SheetInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        out.push_back(s.id);
    }
    return out;
}

// `folder_` is built from `dir_`, so `dir_` has to stay declared before it. The folder itself is
// made in SetUp, which means tests start with a folder that exists and is empty.
class Sheets : public testing::Test {
protected:
    // A sheet file with a fixed modification time, so list order is known.
    void sheet(const std::string& id, const std::string& text = "1 + 1\n", time_t sec = 1000) {
        // The text goes first: writing stamps the file with the current time and would undo a
        // modification time set earlier.
        put(folder_ / (id + ".txt"), text);
        set_mtime(folder_ / (id + ".txt"), sec);
    }
    // Lists without a cache, so the answer comes from the disk. A failed listing is recorded as a
    // test failure and yields an empty vector, which lets the caller's comparison still run.
    std::vector<std::string> listed() {
        const auto got = sheets::list(folder_);
        EXPECT_TRUE(got) << got.error().to_string();
        return got ? ids(*got) : std::vector<std::string>{};
    }

    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    void SetUp() override { fs::create_directory(folder_); }
};

} // namespace

TEST(SheetPath, ValidIdsJoinTheFolder) {
    // A colon is accepted here although rename refuses it in a typed name: a file that already has
    // one in its name can still be opened.
    EXPECT_EQ(sheets::path("/f", "Budget 2026: Q1"), fs::path("/f/Budget 2026: Q1.txt"));
    EXPECT_EQ(sheets::path("/f", "a.b"), fs::path("/f/a.b.txt"));
    // The last id is built with an explicit length of 3, as a plain literal would end at the NUL
    // and test the valid id "a" instead.
    for (const std::string& id :
         std::vector<std::string>{"", ".hidden", "a/b", "a\\b", std::string("a\0b", 3)}) {
        const auto p = sheets::path("/f", id);
        ASSERT_FALSE(p) << id;
        EXPECT_EQ(p.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(p.error().to_string(), "\u201c" + id + "\u201d isn't a valid sheet id");
    }
}

// The order holds because the object is an ordered_json; the library's default object type would
// sort the keys and put "lines" before "name".
TEST(SheetInfoJson, KeysInOrderCompact) {
    const nlohmann::ordered_json j = SheetInfo{"Notes", "Notes", 3, 1700000000123};
    EXPECT_EQ(j.dump(), R"({"id":"Notes","name":"Notes","lines":3,"modified":1700000000123})");
}

// The listing's JSON, written directly, is the library's text for the same records; the
// control characters the library writes as \b and \f come out as \u0008 and \u000c, the same
// strings once parsed.
TEST(SheetInfoJson, ListAsTheLibraryWritesIt) {
    // The records cover quotes and backslashes, UTF-8 sequences of two, three and four bytes, the
    // largest 64-bit number, and control characters with and without a short escape. 0x7f and "/"
    // must come out unescaped.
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

TEST_F(Sheets, InfoCountsLines) {
    // "two\nwords" has one "\n" plus a non-empty rest, so 2; "word\n" has one "\n" and nothing
    // after it, so 1. "\r" counts for nothing by itself: "two\r\nwords" is 2 as well.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 0},     {"word", 1},         {"word\n", 1},   {"two\nwords", 2},
        {"\n\n", 2}, {"two\r\nwords", 2}, {"a\n\nb\n", 3},
    };
    for (const auto& [text, lines] : cases) {
        sheet("s", text);
        const auto got = sheets::info(folder_, "s");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->lines, lines) << testing::PrintToString(text);
        EXPECT_EQ(got->id, "s");
        EXPECT_EQ(got->name, "s");
    }
}

TEST_F(Sheets, InfoModificationTime) {
    sheet("s");
    // The nanoseconds are cut to whole milliseconds, not rounded: 123,999,999 ns gives 123, where
    // rounding would give 124.
    set_mtime(folder_ / "s.txt", 1700000000, 123'999'999);
    EXPECT_EQ(sheets::info(folder_, "s")->modified, 1700000000123u);
    // One day before the epoch. The field is unsigned, so a negative time has to become 0 instead
    // of wrapping round to a huge number that would sort as newest.
    set_mtime(folder_ / "s.txt", -86400); // before 1970
    EXPECT_EQ(sheets::info(folder_, "s")->modified, 0u);
}

TEST_F(Sheets, InfoFailures) {
    // 0xE9 is "é" in Latin-1; in UTF-8 it opens a three-byte sequence, which the end of the file
    // cuts short.
    put(folder_ / "bad.txt", "caf\xE9");
    EXPECT_EQ(sheets::info(folder_, "missing").error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(sheets::info(folder_, "bad").error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(sheets::info(folder_, ".x").error().kind(), IoErrorKind::InvalidInput);

    // Nothing but a regular file is read: a named pipe would stall the reader until a writer
    // came along, a device would never end.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0666), 0);
    // Reading follows symbolic links, so the check for a regular file has to look at the target:
    // the link leads to a device here.
    fs::create_symlink("/dev/zero", folder_ / "zero.txt");
    for (const std::string id : {"pipe", "zero"}) {
        EXPECT_EQ(sheets::info(folder_, id).error().to_string(), "not a regular file") << id;
    }

    // A sheet larger than the limit is refused unread, with a message naming it.
    { std::ofstream sparse(folder_ / "big.txt"); }
    // Growing an empty file leaves a hole, so 50 MB are claimed without being written. 50,000,000
    // / 1,048,576 is 47.68, hence "47.7 MiB" in the message.
    fs::resize_file(folder_ / "big.txt", 50'000'000);
    const auto big = sheets::read(folder_, "big");
    EXPECT_EQ(big.error().kind(), IoErrorKind::FileTooLarge);
    EXPECT_EQ(big.error().to_string(),
              "\u201c"
              "big\u201d is too large to open as a sheet (47.7 MiB; the limit is 16 MiB)");
    EXPECT_EQ(sheets::info(folder_, "big").error(), big.error());
    // At exactly the limit the file is read. It consists of NUL bytes, which are valid UTF-8, and
    // holds no "\n", so the non-empty rest counts as one line.
    fs::resize_file(folder_ / "big.txt", sheets::MAX_SHEET_BYTES);
    EXPECT_EQ(sheets::info(folder_, "big")->lines, 1u) << "the limit itself is allowed";
}

TEST_F(Sheets, ListOfMissingFolderIsEmptyAndOfAFileFails) {
    EXPECT_EQ(sheets::list(dir_ / "nowhere")->size(), 0u);
    put(dir_ / "file", "");
    const auto got = sheets::list(dir_ / "file");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "Not a directory (os error 20)");
    // A folder path holding a NUL would stand for the folder named by its part before it.
    sheet("kept");
    // The explicit length keeps the NUL and the "x" after it. Cut at the NUL, the path would name
    // the existing folder and the listing would wrongly succeed with "kept".
    const auto nul = sheets::list(folder_.string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().to_string(), "the path contains a NUL character");
}

// Each extra entry fails for a reason of its own, so a rule that stops working shows up by name in
// the comparison. The extension is matched with its case, and a link is left out even when it
// leads to a good sheet.
TEST_F(Sheets, ListLeavesOutWhatIsNotASheet) {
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
    // With a settle time of zero the cache may keep files written a moment ago; the default of two
    // seconds would distrust them all. The second round then lists against whatever the first one
    // kept.
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ids(*sheets::list(folder_, &cache)),
                  (std::vector<std::string>{"also kept", "kept"}));
    }
}

// A folder large enough for the listing to share its lookups out: every sheet comes with its
// own line count and time, in list order, and what is no sheet stays out, read or cached.
TEST_F(Sheets, ListOfALargeFolder) {
    // The expected listing is computed beside the files. Sheet 20, for instance, gets 20 % 7 = 6
    // lines and the time 1000 + 20 % 13 = 1007 s, which is 1,007,000 in milliseconds.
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
        // Every 500th sheet brings a folder and a link that both end in ".txt", and a file with
        // another extension, so that entries to be left out are scattered among the sheets.
        if (i % 500 == 0) {
            const std::string other = "other " + std::to_string(i);
            fs::create_directory(folder_ / (other + " folder.txt"));
            fs::create_symlink(folder_ / (id + ".txt"), folder_ / (other + " link.txt"));
            put(folder_ / (other + ".md"), "x");
        }
    }
    // The names differ only where lower-casing changes nothing.
    std::ranges::sort(expected, [](const SheetInfo& a, const SheetInfo& b) {
        // Names compare as text, not as numbers: sheets 2 and 15 share the time 1002 s, and "Sheet
        // 15" comes before "Sheet 2".
        return a.modified != b.modified ? a.modified > b.modified : a.id < b.id;
    });
    EXPECT_EQ(*sheets::list(folder_), expected);
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(*sheets::list(folder_, &cache), expected) << round;
    }
}

// Comparing the names as they stand would put "Banana" before "apple", since capitals come first
// in byte order.
TEST_F(Sheets, ListOrderNewestFirstThenLowerCasedName) {
    sheet("cherry", "", 1000);
    sheet("Banana", "", 1000);
    sheet("apple", "", 1000);
    sheet("newest", "", 3000);
    // The literal is split because the "c" of "clair" is a hex digit and would be taken into the
    // \x89 escape.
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

// The three names are equal once lower-cased and so are their times, which leaves the sort nothing
// to decide by. The sort must therefore be stable. The order of entries depends on the file
// system, so the test reads it with readdir instead of assuming one.
TEST_F(Sheets, ListKeepsFolderOrderForEqualKeys) {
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

TEST_F(Sheets, CreateChoosesTheFirstFreeName) {
    // A name is taken in any case ("untitled" blocks "Untitled"), and the first gap is filled:
    // with "Untitled" and "Untitled 3" present, the new sheet becomes "Untitled 2".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Untitled"},
        {{"Notes"}, "Untitled"},
        {{"untitled"}, "Untitled 2"},
        {{"Untitled", "Untitled 3"}, "Untitled 2"},
        {{"Untitled", "untitled 2", "Untitled 4"}, "Untitled 3"},
    };
    for (const auto& [existing, expected] : cases) {
        // Starts each case with an empty folder, as sheets left from the one before would shift
        // the counter.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        for (const auto& id : existing) {
            sheet(id);
        }
        const auto created = sheets::create(folder_, "10 + 5\nsum");
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(created->id, expected);
        EXPECT_EQ(created->name, expected);
        EXPECT_EQ(created->lines, 2u);
        EXPECT_EQ(slurp(folder_ / (expected + ".txt")), "10 + 5\nsum");
        EXPECT_EQ(listed().size(), existing.size() + 1);
    }
}

TEST_F(Sheets, CreateMakesAMissingFolder) {
    // Two levels are missing, "new" and "new/sheets", so creating the last folder alone would not
    // be enough.
    const fs::path deep = dir_ / "new" / "sheets";
    const auto created = sheets::create(deep, "");
    ASSERT_TRUE(created);
    // The modification time is whatever the clock gave, so it is compared with itself; the other
    // fields are what is tested. The check of the folder's names after it also shows that no
    // temporary file stays behind.
    EXPECT_EQ(*created, (SheetInfo{"Untitled", "Untitled", 0, created->modified}));
    EXPECT_EQ(names_in(deep), std::vector<std::string>{"Untitled.txt"});
}

// Files that the list leaves out are invisible to the free-name test, but must never be replaced.
TEST_F(Sheets, CreateNeverReplacesAFileTheListLeavesOut) {
    put(folder_ / "Untitled.txt", "not UTF-8: \xFF");
    fs::create_directory(folder_ / "Untitled 2.txt");
    // The target doesn't exist, so a test that follows links would call this name free. The link
    // itself still holds the name.
    fs::create_symlink("elsewhere.txt", folder_ / "Untitled 3.txt");
    const auto created = sheets::create(folder_, "new");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->id, "Untitled 4");
    EXPECT_EQ(slurp(folder_ / "Untitled.txt"), "not UTF-8: \xFF");
    EXPECT_TRUE(fs::is_directory(folder_ / "Untitled 2.txt"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "Untitled 3.txt"));
}

// Whatever the file system answers, the search for a free name ends.
TEST_F(Sheets, CreateGivesUpWhenEveryNameIsTaken) {
    // Takes the plain name, the numbers 2 to 10000 that the search may try, and one beyond them.
    // The links lead nowhere and are not listed, so the list can't reveal that a name is taken.
    for (int n = 1; n <= 10'001; ++n) {
        const std::string name = n == 1 ? "Untitled" : "Untitled " + std::to_string(n);
        fs::create_symlink("elsewhere", folder_ / (name + ".txt"));
    }
    const auto created = sheets::create(folder_, "x");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(),
              "Couldn't create \u201cUntitled\u201d: every name up to \u201cUntitled "
              "10000\u201d is taken");

    const auto nul = sheets::create(folder_.string() + std::string("\0x", 2), "x");
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().ends_with(": the path contains a NUL character")) << nul.error();
}

TEST_F(Sheets, CreateFailures) {
    put(dir_ / "file", "");
    const auto unreadable = sheets::create(dir_ / "file", "x");
    EXPECT_EQ(unreadable.error(), "Couldn't read the sheets folder " + (dir_ / "file").string() +
                                      ": Not a directory (os error 20)");

    // Makes the folder refuse new entries. Where the flag can't be set the rest of the test means
    // nothing, so it is skipped rather than failed.
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto refused = sheets::create(folder_, "x");
    EXPECT_EQ(refused.error(),
              "Couldn't create \u201cUntitled\u201d: Operation not permitted (os error 1)");
    // A refused create must leave nothing behind, not even a temporary file.
    EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(Sheets, RenameChecksInOrder) {
    sheet("Notes", "n\n");
    sheet("plans", "p\n");
    // 251 bytes plus the 4 of ".txt" make 255, the usual limit for a file name on Linux.
    const std::string max(251, 'n');
    struct Case {
        std::string old_id, typed, message;
    };
    // Several cases break two rules at once, and the message shows which check comes first. The
    // typed name is judged before the old id is looked up: "Missing" with an empty name reports
    // the name. ".a/b" reports the slash, not the dot. The limit counts bytes: "é" and 250 letters
    // are 251 characters but 252 bytes. "Missing" to "Missing" still fails, so an unchanged name
    // is no shortcut past the check that the sheet exists.
    const Case cases[] = {
        {"Missing", "", "A sheet needs a name"},
        {"Notes", " \t\u3000\u00a0 ", "A sheet needs a name"},
        {"Missing", ".a/b", "Sheet names can't contain / or :"},
        {"Notes", "a:b", "Sheet names can't contain / or :"},
        {"Notes", ".notes", "Sheet names can't start with a dot"},
        {"Notes", "a\tb", "Sheet names can't contain line breaks or control characters"},
        {"Notes", "a\nb", "Sheet names can't contain line breaks or control characters"},
        {"Notes",
         "a\x7f"
         "b",
         "Sheet names can't contain line breaks or control characters"},
        {"Notes", "a\u009fb", "Sheet names can't contain line breaks or control characters"},
        {"Missing", max + "n", "That name is too long"},
        {"Notes", "\u00e9" + std::string(250, 'n'), "That name is too long"},
        {"bad/id", "Fine",
         "\u201c"
         "bad/id\u201d isn't a valid sheet id"},
        {"Missing", "Fine", "There's no sheet called \u201cMissing\u201d"},
        {"Missing", "Missing", "There's no sheet called \u201cMissing\u201d"},
        {"Notes", "Plans", "There's already a sheet called \u201cPlans\u201d"},
        {"Notes", "  PLANS ", "There's already a sheet called \u201cPLANS\u201d"},
        {"Notes", "back\\slash",
         "\u201c"
         "back\\slash\u201d isn't a valid sheet id"},
    };
    for (const auto& c : cases) {
        const auto renamed = sheets::rename(folder_, c.old_id, c.typed);
        ASSERT_FALSE(renamed) << c.typed;
        EXPECT_EQ(renamed.error(), c.message) << testing::PrintToString(c.typed);
    }
    // After all the refusals both sheets are still there under their old names.
    EXPECT_EQ(listed(), (std::vector<std::string>{"Notes", "plans"}));
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
}

TEST_F(Sheets, RenameToSameNameTouchesNothing) {
    sheet("Notes", "n\n", 1234);
    // The typed name is trimmed of Unicode spaces too, here an em space, which leaves the name the
    // sheet already has. That counts as success, and the time in the summary stays at 1234 s.
    const auto same = sheets::rename(folder_, "Notes", "  Notes\u2003");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, (SheetInfo{"Notes", "Notes", 1, 1234000}));
    EXPECT_EQ(listed(), std::vector<std::string>{"Notes"});
}

TEST_F(Sheets, RenameMovesTheFile) {
    sheet("Notes", "n\n", 1234);
    sheet("plans");
    const std::string longest(251, 'x');
    // The steps form a chain, each renaming the result of the one before. The first changes only
    // the case, which the sheet's own name must not block; the fourth is the longest name allowed.
    const std::string steps[] = {"notes", " Ideas: no", "Ideas \u2713 2026", longest, "plans 2"};
    std::string current = "Notes";
    for (const auto& typed : steps) {
        const auto renamed = sheets::rename(folder_, current, typed);
        // The colon makes this step fail, and `current` stays as it was, so the next step starts
        // from "notes" again.
        if (typed.find(':') != std::string::npos) {
            ASSERT_FALSE(renamed);
            continue;
        }
        ASSERT_TRUE(renamed) << typed << ": " << renamed.error();
        // The line count and time stay the same throughout: renaming moves the file and doesn't
        // rewrite it.
        EXPECT_EQ(*renamed, (SheetInfo{typed, typed, 1, 1234000}));
        EXPECT_FALSE(fs::exists(folder_ / (current + ".txt")));
        EXPECT_EQ(slurp(folder_ / (typed + ".txt")), "n\n");
        current = typed;
    }
    EXPECT_EQ(listed(), (std::vector<std::string>{"plans 2", "plans"}));
}

TEST_F(Sheets, RenameNeverReplacesAFileTheListLeavesOut) {
    sheet("Notes", "n\n");
    put(folder_ / "Latin.txt", "caf\xE9");
    fs::create_directory(folder_ / "Folder.txt");
    for (const std::string name : {"Latin", "Folder"}) {
        const auto renamed = sheets::rename(folder_, "Notes", name);
        ASSERT_FALSE(renamed);
        // These names are free among the listed sheets, so the refusal comes from the file on disk
        // and the message says "file" where a listed sheet would make it say "sheet".
        EXPECT_EQ(renamed.error(), "There's already a file called \u201c" + name +
                                       ".txt\u201d in the sheets folder");
    }
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
    EXPECT_EQ(slurp(folder_ / "Latin.txt"), "caf\xE9");
}

TEST_F(Sheets, RenameRefusedByTheFileSystem) {
    sheet("Notes", "n\n");
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto renamed = sheets::rename(folder_, "Notes", "Plans");
    EXPECT_EQ(renamed.error(),
              "Couldn't rename \u201cNotes\u201d: Operation not permitted (os error 1)");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Notes.txt"});
}

TEST(SheetAvailability, OtherSheetsInAnyCase) {
    const std::vector<SheetInfo> listed = {{"Notes", "Notes", 0, 0}, {"plans", "plans", 0, 0}};
    // The sheet being renamed is left out of the comparison, so its own name in another case is
    // free. The same name is taken when another sheet is the exception, as the "NOTES" check below
    // shows.
    EXPECT_TRUE(sheets::check_available(listed, "notes", "Notes"));
    EXPECT_TRUE(sheets::check_available(listed, "Ideas", "Notes"));
    EXPECT_FALSE(sheets::check_available(listed, "Plans", "Notes"));
    EXPECT_FALSE(sheets::check_available(listed, "NOTES", "plans"));
    // Only the id counts, since the display name is left empty here. Lower-casing has to cover
    // more than ASCII for "É" to match "é".
    EXPECT_FALSE(sheets::check_available({{"\u00e9t\u00e9", "", 0, 0}}, "\u00c9T\u00c9", "x"));
}

// The trash service is the caller's; here it moves files into a test folder, or fails.
class SheetTrash : public Sheets {
protected:
    // Passes the id through the real function with a service that notes each path before it
    // decides whether to refuse, so `asked_` holds refused requests too.
    std::expected<void, std::string> trash(std::string_view id) {
        return sheets::trash(folder_, id, [this](const fs::path& file) -> host::Result<void> {
            asked_.push_back(file);
            if (refusal_) {
                return std::unexpected(*refusal_);
            }
            fs::create_directories(trash_);
            fs::rename(file, trash_ / file.filename());
            return {};
        });
    }
    fs::path trash_ = dir_ / "trash";
    // When set, the service fails with this description and leaves the file where it is.
    std::optional<std::string> refusal_;
    std::vector<fs::path> asked_;
};

TEST_F(SheetTrash, HandsTheSheetsFileToTheTrashService) {
    sheet("Notes", "n\n");
    sheet("Keep");
    EXPECT_TRUE(trash("Notes"));
    EXPECT_EQ(asked_, std::vector<fs::path>{folder_ / "Notes.txt"});
    EXPECT_EQ(listed(), std::vector<std::string>{"Keep"});
    EXPECT_EQ(slurp(trash_ / "Notes.txt"), "n\n");
}

TEST_F(SheetTrash, Failures) {
    fs::create_directory(folder_ / "Folder.txt");
    EXPECT_EQ(trash("Gone").error(), "There's no sheet called \u201cGone\u201d");
    EXPECT_EQ(trash("Folder").error(), "There's no sheet called \u201cFolder\u201d");
    EXPECT_EQ(trash("a/b").error(), "\u201ca/b\u201d isn't a valid sheet id");
    // Checked before the refusal below, which does reach the service and would add a path to the
    // list.
    EXPECT_TRUE(asked_.empty()) << "nothing that isn't a sheet goes to the trash service";

    sheet("Notes", "n\n");
    refusal_ = "Unable to find or create trash directory";
    EXPECT_EQ(trash("Notes").error(),
              "Couldn't move \u201cNotes\u201d to the Trash: Unable to find or create trash "
              "directory");
    // A refusal by the service must not lead to the file being deleted some other way.
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
}

namespace {

// Waits until the clock that file times are stamped from has passed every time in the folder,
// so that a listing with a cache that keeps settled files keeps them all.
void wait_until_settled(const fs::path& folder) {
    // Finds the newest time among the entries, looking at links themselves and not their targets.
    // The status-change time counts as well, because a file given an old modification time was
    // still changed just now.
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
    // Waits for the coarse clock to be strictly later: while it equals the newest stamp, another
    // write could still get the same time. An entry stamped in the future would hold the loop
    // until that moment comes.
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

// The cache never changes what a listing gives: after every kind of change the folder watcher
// reports, the cached listing equals a full read, and once the files have settled it opens none
// of them again.
TEST_F(Sheets, ListWithCacheEqualsAFullReadAfterEveryChange) {
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    // Non-blocking, so that reading the events when there are none returns at once instead of
    // hanging the test.
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, folder_.c_str(), IN_OPEN), 0);
    // Lists without the cache for the truth, then three times with it: straight after the change,
    // after the files have settled so that everything can be kept, and once more when nothing may
    // be opened.
    const auto check = [&](const std::string& step) {
        const auto full = sheets::list(folder_);
        ASSERT_TRUE(full) << step;
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step;
        wait_until_settled(folder_);
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step << ", settled";
        // Throws away the opens caused by the writes and listings so far; otherwise they would be
        // counted against the last listing.
        inotify_names(in, IN_OPEN);
        EXPECT_EQ(*sheets::list(folder_, &cache), *full) << step << ", from the cache";
        EXPECT_EQ(inotify_names(in, IN_OPEN), std::vector<std::string>{}) << step;
    };
    // Truncates and rewrites the same file, so its inode stays and the cache has only size and
    // times to notice the change by.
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
    // Six bytes as before, "1\n2\n3\n", but one line where there were three: a cache going by size
    // alone would give the old count.
    write_in_place("c", "123456");
    check("rewritten with the same size");
    struct stat before {};
    ::stat((folder_ / "c.txt").c_str(), &before);
    // Again six bytes, now with five lines. With the modification time put back, only the
    // status-change time tells the versions apart, and utimensat can't set that one.
    write_in_place("c", "1\n\n\n\n\n");
    const timespec kept[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, (folder_ / "c.txt").c_str(), kept, 0);
    check("rewritten with the same size and the old modification time");
    set_mtime(folder_ / "d.txt", 3000, 5);
    check("touched");
    fs::remove(folder_ / "d.txt");
    // The name stays but now belongs to a link, so the sheet must disappear from the listing even
    // though the link leads to a good sheet.
    fs::create_symlink("c.txt", folder_ / "d.txt");
    check("replaced by a link");
    ASSERT_TRUE(storage::atomic_write(folder_ / "c.txt", "new\nfile\nin\nits\nplace"));
    check("replaced by another file");
    write_in_place("b2", "caf\xE9 ok");
    check("no longer UTF-8");
    write_in_place("b2", "caf\xC3\xA9");
    check("UTF-8 again");
    // Both names share one inode, with the same size and times, and still have to be listed as two
    // sheets.
    fs::create_hard_link(folder_ / "c.txt", folder_ / "twin.txt");
    check("a second name for one file");
    ::close(in);
}

// Listings at the same time (the main window asks for two at start) each give the whole list
// and leave the cache knowing every file: the next listing opens none of them.
TEST_F(Sheets, ListingsAtTheSameTimeLeaveTheCacheWhole) {
    for (int i = 0; i < 1500; ++i) {
        sheet("Sheet " + std::to_string(i), std::string(static_cast<std::size_t>(i % 5), '\n'),
              1000 + i % 17);
    }
    // Done before any cached listing, so that whichever one is kept may trust every file.
    wait_until_settled(folder_);
    const auto full = sheets::list(folder_);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 1500u);
    sheets::LineCountCache cache(std::chrono::nanoseconds(0));
    // Sized up front: each thread writes through a reference to its own element, which growing the
    // vector would invalidate.
    std::vector<std::expected<std::vector<SheetInfo>, IoError>> got(3);
    {
        // The threads join when this block ends, so the results are read only after every listing
        // has finished.
        std::vector<std::jthread> listings;
        for (auto& each : got) {
            listings.emplace_back([&] { each = sheets::list(folder_, &cache); });
        }
    }
    for (const auto& each : got) {
        ASSERT_TRUE(each);
        EXPECT_EQ(*each, *full);
    }
    // The watch starts after the concurrent listings, so their opens aren't seen and only the
    // listing that follows is judged.
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, folder_.c_str(), IN_OPEN), 0);
    EXPECT_EQ(*sheets::list(folder_, &cache), *full);
    EXPECT_EQ(inotify_names(in, IN_OPEN), std::vector<std::string>{});
    ::close(in);
}
