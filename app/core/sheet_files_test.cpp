/*
 * Checks the id rules, the JSON form, line counts, times, existence and trashing of sheets against
 * real files in a temporary folder. Failures are compared by kind, by whole message or both, so
 * rewording an error in the code means changing it here. The trash tests pass in a callback that
 * records each path and then either moves the file or refuses.
 */
#include "app/core/sheet_files.h"

#include "app/core/sheet_folder_test_support.h"
#include "engine/sheet.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sheet_test;

namespace {

// Adds nothing to SheetFolder; it gives these tests their own suite name and SheetTrash its base.
class SheetFiles : public SheetFolder {};

} // namespace

TEST(SheetPath, ValidIdsJoinTheFolder) {
    EXPECT_EQ(sheets::path("/f", "Budget 2026: Q1"), fs::path("/f/Budget 2026: Q1.txt"));
    EXPECT_EQ(sheets::path("/f", "a.b"), fs::path("/f/a.b.txt"));
    // The last id is built with a length of 3, as a plain literal would stop at the NUL and pass
    // as the valid id "a".
    for (const std::string& id :
         std::vector<std::string>{"", ".hidden", "a/b", "a\\b", std::string("a\0b", 3)}) {
        const auto p = sheets::path("/f", id);
        ASSERT_FALSE(p) << id;
        EXPECT_EQ(p.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(p.error().to_string(), "\u201c" + id + "\u201d isn't a valid sheet id");
    }
}

TEST(SheetInfoJson, KeysInOrderCompact) {
    const nlohmann::ordered_json j = SheetInfo{"Notes", "Notes", 3, 1700000000123};
    EXPECT_EQ(j.dump(), R"({"id":"Notes","name":"Notes","lines":3,"modified":1700000000123})");
}

TEST_F(SheetFiles, InfoCountsLines) {
    // Only "\n" counts, so "\r\n" is one break, and "a\n\nb\n" gives 3 with nothing left after the
    // last.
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

TEST_F(SheetFiles, InfoModificationTime) {
    sheet("s");
    // Nanoseconds are cut, not rounded: 123'999'999 / 1'000'000 is 123, added to 1700000000 *
    // 1000.
    set_mtime(folder_ / "s.txt", 1700000000, 123'999'999);
    EXPECT_EQ(sheets::info(folder_, "s")->modified, 1700000000123u);
    set_mtime(folder_ / "s.txt", -86400); // before 1970
    EXPECT_EQ(sheets::info(folder_, "s")->modified, 0u);
}

TEST_F(SheetFiles, InfoFailures) {
    // In UTF-8, 0xE9 opens a three-byte sequence; here the text ends right after it, so it is
    // invalid.
    put(folder_ / "bad.txt", "caf\xE9");
    EXPECT_EQ(sheets::info(folder_, "missing").error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(sheets::info(folder_, "bad").error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(sheets::info(folder_, ".x").error().kind(), IoErrorKind::InvalidInput);

    // Nothing but a regular file is read: a named pipe would stall the reader until a writer
    // came along, a device would never end.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0666), 0);
    // The read follows the link, so it is the target's type that gets refused.
    fs::create_symlink("/dev/zero", folder_ / "zero.txt");
    for (const std::string id : {"pipe", "zero"}) {
        EXPECT_EQ(sheets::info(folder_, id).error().to_string(), "not a regular file") << id;
    }

    // A sheet larger than the limit is refused unread, with a message naming it.
    { std::ofstream sparse(folder_ / "big.txt"); }
    // Sets the size without writing the content; 50,000,000 / 1,048,576 is about 47.7, the figure
    // in the message.
    fs::resize_file(folder_ / "big.txt", 50'000'000);
    const auto big = sheets::read(folder_, "big");
    EXPECT_EQ(big.error().kind(), IoErrorKind::FileTooLarge);
    EXPECT_EQ(big.error().to_string(),
              "\u201c"
              "big\u201d is too large to open as a sheet (47.7 MiB; the limit is 16 MiB)");
    EXPECT_EQ(sheets::info(folder_, "big").error(), big.error());
    // Exactly at the limit and all zero bytes: valid UTF-8 without a line break, hence one
    // unfinished line.
    fs::resize_file(folder_ / "big.txt", MAX_SHEET_BYTES);
    EXPECT_EQ(sheets::info(folder_, "big")->lines, 1u) << "the limit itself is allowed";
}

TEST_F(SheetFiles, ExistsFollowsLinksAndRefusesBadIds) {
    sheet("File", "", 1000);
    fs::create_directories(folder_ / "Folder.txt");
    fs::create_symlink(folder_ / "File.txt", folder_ / "Link.txt");
    // The target is never created, so stat, which follows the link, fails.
    fs::create_symlink(folder_ / "Nowhere.txt", folder_ / "Dangling.txt");
    EXPECT_TRUE(sheets::exists(folder_, "File"));
    EXPECT_TRUE(sheets::exists(folder_, "Link"));
    EXPECT_FALSE(sheets::exists(folder_, "Dangling"));
    EXPECT_FALSE(sheets::exists(folder_, "Folder"));
    EXPECT_FALSE(sheets::exists(folder_, "Missing"));
    EXPECT_FALSE(sheets::exists(folder_, ""));
    // Joined to the folder, this would lead back to the real File.txt, so only the id check makes
    // it false.
    EXPECT_FALSE(sheets::exists(folder_, "../sheets/File"));
}

// The trash service is the caller's; here it moves files into a test folder, or fails.
class SheetTrash : public SheetFiles {
protected:
    std::expected<void, std::string> trash(std::string_view id) {
        return sheets::trash(folder_, id,
                             [this](const fs::path& file) -> std::expected<void, std::string> {
                                 // Noted before a refusal, so asked_ shows each call whether or
                                 // not the file moved.
                                 asked_.push_back(file);
                                 if (refusal_) {
                                     return std::unexpected(*refusal_);
                                 }
                                 fs::create_directories(trash_);
                                 fs::rename(file, trash_ / file.filename());
                                 return {};
                             });
    }
    // Beside the sheets folder, not in it, so listed() doesn't see moved files and the rename
    // stays within the temporary folder.
    fs::path trash_ = dir_ / "trash";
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
    // A missing file and a folder get the same answer, since exists wants a regular file; a bad id
    // is refused earlier with path's own message.
    EXPECT_EQ(trash("Gone").error(), "There's no sheet called \u201cGone\u201d");
    EXPECT_EQ(trash("Folder").error(), "There's no sheet called \u201cFolder\u201d");
    EXPECT_EQ(trash("a/b").error(), "\u201ca/b\u201d isn't a valid sheet id");
    EXPECT_TRUE(asked_.empty()) << "nothing that isn't a sheet goes to the trash service";

    sheet("Notes", "n\n");
    refusal_ = "Unable to find or create trash directory";
    EXPECT_EQ(trash("Notes").error(),
              "Couldn't move \u201cNotes\u201d to the Trash: Unable to find or create trash "
              "directory");
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
}
