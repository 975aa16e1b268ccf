#include "app/core/session.h"

#include <gtest/gtest.h>

using Pairs = std::vector<Session::IdText>;

// A sheet's state, its edits given as text (or none).
static SheetState sheet_state(std::string disk, std::optional<std::string> edits,
                              bool from_outside = false) {
    return SheetState{std::move(disk),
                      edits ? std::make_shared<const std::string>(*edits) : nullptr, from_outside};
}

TEST(SessionEdits, RecordedOnlyForKnownSheetsAndListedWhenTheyDiffer) {
    Session s;
    s.evaluated("Notes", "1 + 1");
    EXPECT_EQ(s.find("Notes"), nullptr);
    EXPECT_EQ(s.unsaved(), Pairs{});

    s.loaded("Notes", "on disk");
    s.evaluated("Notes", "on disk");
    EXPECT_EQ(s.unsaved(), Pairs{}); // equal edits count as saved
    s.evaluated("Notes", "typed");
    EXPECT_EQ(s.unsaved(), (Pairs{{"Notes", "typed"}}));

    s.saved("Notes", "typed");
    EXPECT_EQ(s.unsaved(), Pairs{});
    s.evaluated("Notes", "typed on");
    s.saved("Notes", "typed"); // an older text: the newer edits are still unsaved
    EXPECT_EQ(s.unsaved(), (Pairs{{"Notes", "typed on"}}));

    s.saved("Unknown", "x"); // no entry: nothing happens
    EXPECT_EQ(s.find("Unknown"), nullptr);

    s.loaded("Notes", "reloaded"); // a fresh state drops the edits
    EXPECT_EQ(*s.find("Notes"), (sheet_state("reloaded", std::nullopt)));
}

TEST(SessionEdits, UnsavedListsIdsInByteOrder) {
    Session s;
    for (const char* id : {"a", "B", "\xC3\xA9t\xC3\xA9", "Z"}) {
        s.loaded(id, "");
        s.evaluated(id, id);
    }
    EXPECT_EQ(
        s.unsaved(),
        (Pairs{{"B", "B"}, {"Z", "Z"}, {"a", "a"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}}));
}

TEST(SessionDisk, ChangedOnDiskTellsOnlyNews) {
    Session s;
    EXPECT_FALSE(s.changed_on_disk("Notes", "x")); // unknown sheet

    s.loaded("Notes", "v1");
    EXPECT_FALSE(s.changed_on_disk("Notes", "v1")); // the core's own write
    EXPECT_TRUE(s.changed_on_disk("Notes", "v2"));
    EXPECT_EQ(s.find("Notes")->disk, "v2");

    s.evaluated("Notes", "v3");
    EXPECT_FALSE(s.changed_on_disk("Notes", "v3")); // the editor already shows it
    EXPECT_EQ(s.find("Notes")->disk, "v3");
    EXPECT_EQ(s.unsaved(), Pairs{});

    s.evaluated("Notes", "v4");
    EXPECT_TRUE(s.changed_on_disk("Notes", "v5")); // differs from both
    // Another program's text the editor has not shown yet, until the editor shows it or the
    // core writes the file.
    EXPECT_EQ(*s.find("Notes"), (sheet_state("v5", "v4", true)));
    s.evaluated("Notes", "v5");
    EXPECT_FALSE(s.find("Notes")->from_outside);
    EXPECT_TRUE(s.changed_on_disk("Notes", "v6"));
    s.saved("Notes", "v7");
    EXPECT_EQ(*s.find("Notes"), (sheet_state("v7", "v5", false)));
}

TEST(SessionDisk, ReopenEditsOnlyWhenTheFileIsAsLastKnown) {
    Session s;
    EXPECT_EQ(s.reopen_edits("Notes", "x"), std::nullopt);

    s.loaded("Notes", "disk");
    EXPECT_EQ(s.reopen_edits("Notes", "disk"), std::nullopt); // no edits
    s.evaluated("Notes", "disk");
    EXPECT_EQ(s.reopen_edits("Notes", "disk"), std::nullopt); // edits equal the file

    s.evaluated("Notes", "unsaved");
    EXPECT_EQ(s.reopen_edits("Notes", "disk"), "unsaved");
    EXPECT_EQ(s.reopen_edits("Notes", "changed elsewhere"), std::nullopt);
    EXPECT_EQ(*s.find("Notes"), (sheet_state("disk", "unsaved"))); // never changed by asking
}

TEST(SessionCurrent, FollowsRenamesAndDeletes) {
    Session s;
    s.loaded("Notes", "n");
    s.evaluated("Notes", "edited");
    s.loaded("Plans", "p");
    s.set_current("Notes");

    s.renamed("Notes", "notes");
    EXPECT_EQ(s.current_id(), "notes");
    EXPECT_EQ(s.find("Notes"), nullptr);
    EXPECT_EQ(*s.find("notes"), (sheet_state("n", "edited")));

    s.renamed("notes", "Plans"); // replaces an entry already under the new id
    EXPECT_EQ(*s.find("Plans"), (sheet_state("n", "edited")));
    EXPECT_EQ(s.current_id(), "Plans");

    s.renamed("Ghost", "Other"); // no entry: the open sheet still follows if it is the old id
    s.set_current("Ghost");
    s.renamed("Ghost", "Other");
    EXPECT_EQ(s.current_id(), "Other");
    EXPECT_EQ(s.find("Other"), nullptr);

    s.set_current("Plans");
    s.removed("Missing"); // not open: the open sheet stays
    EXPECT_EQ(s.current_id(), "Plans");
    s.removed("Plans");
    EXPECT_EQ(s.current_id(), std::nullopt);
    EXPECT_TRUE(s.entries().empty());

    s.set_current("X");
    s.set_current(std::nullopt);
    EXPECT_EQ(s.current_id(), std::nullopt);
}

TEST(SessionClosing, StopsRecordingAndEmptiesOnFolderSwitch) {
    Session s;
    s.loaded("b", "disk");
    s.loaded("a", "disk");
    s.evaluated("b", "edit b");
    s.evaluated("a", "edit a");
    s.set_current("a");

    Session open = s;
    EXPECT_EQ(open.switch_folder(), (Pairs{{"a", "edit a"}, {"b", "edit b"}}));
    EXPECT_TRUE(open.entries().empty());
    EXPECT_EQ(open.current_id(), std::nullopt);
    EXPECT_FALSE(open.closing());

    EXPECT_FALSE(s.start_closing());
    EXPECT_TRUE(s.start_closing()); // the second exit save finds it set
    s.evaluated("a", "typed after exit");
    EXPECT_EQ(*s.find("a")->edits, "edit a");
    EXPECT_EQ(s.unsaved().size(), 2u); // unsaved() itself ignores the flag
    EXPECT_EQ(s.switch_folder(), Pairs{});
    EXPECT_TRUE(s.entries().empty());
    EXPECT_EQ(s.current_id(), std::nullopt);
    EXPECT_TRUE(s.closing());
}

// The folders left keep what the session knew of their sheets, the newest first, a few of them.
TEST(Session, FoldersLeftKeepTheirSheets) {
    Session s;
    for (const std::string folder : {"/a", "/b", "/c", "/d", "/e"}) {
        s.loaded("Notes", "in " + folder);
        s.set_current("Notes");
        s.evaluated("Notes", "typed in " + folder);
        s.switch_folder(folder);
        EXPECT_TRUE(s.entries().empty());
        EXPECT_EQ(s.find("Notes"), nullptr);
    }
    std::vector<std::string> folders;
    for (const auto& left : s.left()) {
        folders.push_back(left.folder);
    }
    EXPECT_EQ(folders, (std::vector<std::string>{"/e", "/d", "/c", "/b"}));
    const Session& e = *s.left().front().sheets;
    EXPECT_EQ(e.current_id(), std::optional<std::string>("Notes"));
    EXPECT_EQ(e.find("Notes")->disk, "in /e");
    EXPECT_EQ(*e.find("Notes")->edits, "typed in /e");
}
