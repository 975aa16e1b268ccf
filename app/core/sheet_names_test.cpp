/*
 * Exercises creating and renaming sheets on a real file system, checking both the returned value
 * or exact error message and what is left on disk. Names are tested in two stages: first against
 * the listed sheets, ignoring case, then against whatever occupies the path itself. Several tests
 * plant files that pass the first stage to show that the second one holds. Refusals are followed
 * by checks that existing files kept their names or contents. The availability rule is also tested
 * alone, on a list built in memory.
 */
#include "app/core/sheet_names.h"

#include "app/core/sheet_folder_test_support.h"

#include <gtest/gtest.h>

using namespace sheet_test;

namespace {

class SheetNames : public SheetFolder {};

} // namespace

TEST_F(SheetNames, CreateChoosesTheFirstFreeName) {
    // Taken names are compared in lower case, so "untitled" blocks "Untitled" and the search moves
    // on to 2. Gaps are filled rather than numbering after the highest: with 1, 2 and 4 taken, the
    // answer is 3.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Untitled"},
        {{"Notes"}, "Untitled"},
        {{"untitled"}, "Untitled 2"},
        {{"Untitled", "Untitled 3"}, "Untitled 2"},
        {{"Untitled", "untitled 2", "Untitled 4"}, "Untitled 3"},
    };
    for (const auto& [existing, expected] : cases) {
        // Each case needs an empty folder, or the sheet created by the previous one would occupy a
        // name.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        for (const auto& id : existing) {
            sheet(id);
        }
        const auto created = sheets::create(folder_, "10 + 5\nsum");
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(created->id, expected);
        EXPECT_EQ(created->name, expected);
        // One line break plus an unterminated last line count as two lines.
        EXPECT_EQ(created->lines, 2u);
        EXPECT_EQ(slurp(folder_ / (expected + ".txt")), "10 + 5\nsum");
        EXPECT_EQ(listed().size(), existing.size() + 1);
    }
}

TEST_F(SheetNames, CreateMakesAMissingFolder) {
    const fs::path deep = dir_ / "new" / "sheets";
    const auto created = sheets::create(deep, "");
    ASSERT_TRUE(created);
    // Empty text has 0 lines. The modification time can't be predicted, so it is compared with
    // itself.
    EXPECT_EQ(*created, (SheetInfo{"Untitled", "Untitled", 0, created->modified}));
    EXPECT_EQ(names_in(deep), std::vector<std::string>{"Untitled.txt"});
}

// Files that the list leaves out are invisible to the free-name test, but must never be replaced.
TEST_F(SheetNames, CreateNeverReplacesAFileTheListLeavesOut) {
    // The byte FF never occurs in UTF-8, so the list drops this file, just as it skips the folder
    // and the link below. Only the lstat of each candidate path finds them, which pushes the new
    // sheet to number 4.
    put(folder_ / "Untitled.txt", "not UTF-8: \xFF");
    fs::create_directory(folder_ / "Untitled 2.txt");
    // The link's target doesn't exist, so a check that followed links would call this name free.
    fs::create_symlink("elsewhere.txt", folder_ / "Untitled 3.txt");
    const auto created = sheets::create(folder_, "new");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->id, "Untitled 4");
    EXPECT_EQ(slurp(folder_ / "Untitled.txt"), "not UTF-8: \xFF");
    EXPECT_TRUE(fs::is_directory(folder_ / "Untitled 2.txt"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "Untitled 3.txt"));
}

// Whatever the file system answers, the search for a free name ends.
TEST_F(SheetNames, CreateGivesUpWhenEveryNameIsTaken) {
    // The search stops at the 10,000th occupied name, so the error names "Untitled 10000". The
    // extra link makes a limit that is one too high show up as a different message instead of a
    // created file.
    for (int n = 1; n <= 10'001; ++n) {
        const std::string name = n == 1 ? "Untitled" : "Untitled " + std::to_string(n);
        fs::create_symlink("elsewhere", folder_ / (name + ".txt"));
    }
    const auto created = sheets::create(folder_, "x");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(),
              "Couldn't create \u201cUntitled\u201d: every name up to \u201cUntitled "
              "10000\u201d is taken");

    // The explicit length 2 keeps the NUL in the string; without it the literal would end there
    // and add nothing to the path.
    const auto nul = sheets::create(folder_.string() + std::string("\0x", 2), "x");
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().ends_with(": the path contains a NUL character")) << nul.error();
}

TEST_F(SheetNames, CreateFailures) {
    put(dir_ / "file", "");
    // Only a missing folder counts as empty; opening a regular file as a folder is reported as an
    // error.
    const auto unreadable = sheets::create(dir_ / "file", "x");
    EXPECT_EQ(unreadable.error(), "Couldn't read the sheets folder " + (dir_ / "file").string() +
                                      ": Not a directory (os error 20)");

    // A frozen folder can still be listed, so creation gets as far as writing before it is
    // refused.
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto refused = sheets::create(folder_, "x");
    EXPECT_EQ(refused.error(),
              "Couldn't create \u201cUntitled\u201d: Operation not permitted (os error 1)");
    // A failed write must not leave a temporary file behind either.
    EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(SheetNames, RenameChecksInOrder) {
    sheet("Notes", "n\n");
    sheet("plans", "p\n");
    // The longest name allowed: 255 bytes of file name less the 4 of ".txt".
    const std::string max(251, 'n');
    struct Case {
        std::string old_id, typed, message;
    };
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
    EXPECT_EQ(listed(), (std::vector<std::string>{"Notes", "plans"}));
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
}

TEST_F(SheetNames, RenameToSameNameTouchesNothing) {
    sheet("Notes", "n\n", 1234);
    // The surrounding white space is trimmed before the comparison, so this counts as the same
    // name and returns before any renaming.
    const auto same = sheets::rename(folder_, "Notes", "  Notes\u2003");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, (SheetInfo{"Notes", "Notes", 1, 1234000}));
    EXPECT_EQ(listed(), std::vector<std::string>{"Notes"});
}

TEST_F(SheetNames, RenameMovesTheFile) {
    sheet("Notes", "n\n", 1234);
    sheet("plans");
    const std::string longest(251, 'x');
    // The first step changes only the case, which is allowed because a sheet doesn't clash with
    // itself. The 251-byte name sits exactly on the limit.
    const std::string steps[] = {"notes", " Ideas: no", "Ideas \u2713 2026", longest, "plans 2"};
    std::string current = "Notes";
    for (const auto& typed : steps) {
        const auto renamed = sheets::rename(folder_, current, typed);
        // After the refused name, `current` stays as it was, so the next step renames the same
        // file.
        if (typed.find(':') != std::string::npos) {
            ASSERT_FALSE(renamed);
            continue;
        }
        ASSERT_TRUE(renamed) << typed << ": " << renamed.error();
        // Renaming keeps the modification time: 1234 seconds stay 1234000 milliseconds through
        // every step.
        EXPECT_EQ(*renamed, (SheetInfo{typed, typed, 1, 1234000}));
        EXPECT_FALSE(fs::exists(folder_ / (current + ".txt")));
        EXPECT_EQ(slurp(folder_ / (typed + ".txt")), "n\n");
        current = typed;
    }
    // By name "plans" would come first; "plans 2" leads because of its kept, later time.
    EXPECT_EQ(listed(), (std::vector<std::string>{"plans 2", "plans"}));
}

TEST_F(SheetNames, RenameNeverReplacesAFileTheListLeavesOut) {
    sheet("Notes", "n\n");
    // A lone E9 at the end is an incomplete UTF-8 sequence, so this file isn't listed and the
    // refusal speaks of a file, not a sheet.
    put(folder_ / "Latin.txt", "caf\xE9");
    fs::create_directory(folder_ / "Folder.txt");
    for (const std::string name : {"Latin", "Folder"}) {
        const auto renamed = sheets::rename(folder_, "Notes", name);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error(), "There's already a file called \u201c" + name +
                                       ".txt\u201d in the sheets folder");
    }
    EXPECT_EQ(slurp(folder_ / "Notes.txt"), "n\n");
    EXPECT_EQ(slurp(folder_ / "Latin.txt"), "caf\xE9");
}

TEST_F(SheetNames, RenameRefusedByTheFileSystem) {
    sheet("Notes", "n\n");
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // This error doesn't mean that the no-replace rename is unsupported, so there is no second try
    // with a plain rename.
    const auto renamed = sheets::rename(folder_, "Notes", "Plans");
    EXPECT_EQ(renamed.error(),
              "Couldn't rename \u201cNotes\u201d: Operation not permitted (os error 1)");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Notes.txt"});
}

TEST(SheetAvailability, OtherSheetsInAnyCase) {
    const std::vector<SheetInfo> listed = {{"Notes", "Notes", 0, 0}, {"plans", "plans", 0, 0}};
    // The excepted id is the sheet being renamed, so its own name in another case is available to
    // it, but not to "plans" below.
    EXPECT_TRUE(sheets::check_available(listed, "notes", "Notes"));
    EXPECT_TRUE(sheets::check_available(listed, "Ideas", "Notes"));
    EXPECT_FALSE(sheets::check_available(listed, "Plans", "Notes"));
    EXPECT_FALSE(sheets::check_available(listed, "NOTES", "plans"));
    // Letters outside ASCII take the Unicode lower-casing route, where both spellings become the
    // same text.
    EXPECT_FALSE(sheets::check_available({{"\u00e9t\u00e9", "", 0, 0}}, "\u00c9T\u00c9", "x"));
}
