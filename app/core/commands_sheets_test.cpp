// The sheet commands, called through the dispatcher as a page calls them, on real files in
// temporary folders.

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/commands.h"
#include "app/core/commands_sheets.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"
#include "engine/dates.h"

namespace {

using namespace store_test;
using fake::failed;
using fake::ok;
using nlohmann::json;

// Sets access and modification time to the same whole second. With no nanoseconds the list's value
// is exact: 1000 seconds here is listed as "modified":1000000. A failed ASSERT leaves just this
// helper; the test that called it goes on.
void set_mtime(const fs::path& p, time_t sec) {
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Puts a name between the curly quotes the commands use in their messages, so expected messages
// can be compared in full and not just by their beginning.
std::string q(std::string_view s) {
    return "\u201c" + std::string(s) + "\u201d";
}

// Gives each test its own temporary folder, fake host and AppState. Commands go in through call(),
// and their effects are read back from the files, the events the host recorded and the session.
// The state is shared with the host's registry, so the commands and the test work on the same
// object.
class SheetCommands : public testing::Test {
protected:
    // The sheets folder is not created here, so a test starts with it missing until sheet() makes
    // it. The window labelled "main" has to exist, because an event for a window that is not there
    // is dropped and sent_lists() would then stay empty.
    SheetCommands() {
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false);
        host_.state().manage(state_);
        host::WindowDescription main;
        main.label = "main";
        (void)host_.create_window(main);
        host_.trash_folder = dir_ / "trash";
    }

    // The lock ends with this function, so a command called next can read the settings without
    // waiting for the test.
    void settings(const std::function<void(Settings&)>& change) {
        auto locked = state::lock(state_->current_settings);
        change(*locked);
    }

    // A sheet file with a fixed modification time, so the list order is known.
    void sheet(const std::string& id, const std::string& text, time_t sec = 1000) {
        fs::create_directories(folder_);
        put(folder_ / (id + ".txt"), text);
        // Has to come after the text is written, since writing sets the modification time to now.
        set_mtime(folder_ / (id + ".txt"), sec);
    }
    std::string file(const std::string& id) { return slurp(folder_ / (id + ".txt")); }

    // Runs a command by its name through the dispatcher and checks that the dispatcher took it. On
    // success the answer's text is JSON, "null" for a command without a result; on failure it is
    // the plain message for the user.
    fake::Answer call(std::string name, json args = json::object()) {
        auto invocation = fake::invoke(host_, commands::dispatch, std::move(name), std::move(args));
        EXPECT_TRUE(invocation.taken);
        return invocation.answer;
    }

    // The ids of a JSON array of sheet summaries.
    static std::vector<std::string> ids(const std::string& text) {
        std::vector<std::string> out;
        for (const auto& info : json::parse(text)) {
            out.push_back(info.at("id"));
        }
        return out;
    }
    // The payloads of the list events in the order they were sent, counted from the start of the
    // test or the last host_.clear(). Each one must have gone to the main window.
    std::vector<std::string> sent_lists() {
        std::vector<std::string> out;
        for (const auto& event : host_.events("sheets-changed")) {
            EXPECT_EQ(event.target, "main");
            out.push_back(event.payload);
        }
        return out;
    }
    // A copy made under the lock, which is free again on return, so a test can look at it and then
    // call commands that take the same lock. It is a snapshot: call it again after a command. A
    // pointer from find() on it must not outlive the expression it is used in.
    Session session() { return *state::lock(state_->session); }

    // Stays the first member: folder_ is built from it, and since members are destroyed in reverse
    // order the folder outlasts the host and the state.
    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

TEST_F(SheetCommands, ListSheetsInListOrder) {
    EXPECT_EQ(call("list_sheets"), ok("[]")) << "a missing folder lists as empty";
    sheet("Old", "1\n2\n", 1000);
    sheet("New", "x", 2000);
    // The newer sheet comes first. A line break at the end starts no further line, so "1\n2\n"
    // counts 2 lines, and "x" without any break counts 1.
    EXPECT_EQ(call("list_sheets"),
              ok(R"([{"id":"New","name":"New","lines":1,"modified":2000000},)"
                 R"({"id":"Old","name":"Old","lines":2,"modified":1000000}])"));
    EXPECT_TRUE(sent_lists().empty()) << "listing sends nothing";
}

TEST_F(SheetCommands, ListingAnUnreadableFolderFails) {
    put(dir_ / "file", "not a folder");
    settings([&](Settings& s) { s.sheets_folder = (dir_ / "file").string(); });
    const auto answer = call("list_sheets");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Couldn't read the sheets folder " +
                                        (dir_ / "file").string() + ": Not a directory"))
        << answer.text;
    // initial() begins with the same listing and passes its error on unchanged. It must not take a
    // folder it can't read for an empty one and try to create a sheet there.
    EXPECT_EQ(call("initial_sheet"), answer);
}

TEST_F(SheetCommands, InitialSheetInAnEmptyFolderCreatesOneOnce) {
    settings([](Settings& s) {
        s.new_sheet_date_header = true;
        s.date_format = DateFormat::Iso;
    });
    const auto first = call("initial_sheet");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(json::parse(first.text)["id"], "Untitled");
    EXPECT_EQ(json::parse(first.text)["lines"], 1);
    // The ISO style begins with the year, so the header starts with "# 2" whatever the day. The
    // header is one line with its break, hence the count of 1 above.
    EXPECT_TRUE(file("Untitled").starts_with("# 2")) << file("Untitled");
    EXPECT_EQ(sent_lists().size(), 1u);
    // The second call finds the sheet just made at the front of the list and returns the same
    // summary, modification time included. Creating another one would show up as a second id
    // below.
    EXPECT_EQ(call("initial_sheet"), first);
    EXPECT_EQ(ids(call("list_sheets").text), std::vector<std::string>{"Untitled"});
    EXPECT_EQ(sent_lists().size(), 1u) << "nothing new to send";
    // Creating tells the session the sheet's text but never sets it as current; that is left to
    // open_sheet.
    EXPECT_FALSE(session().current_id()) << "the initial sheet is not opened";
}

TEST_F(SheetCommands, InitialSheetPrefersTheRememberedOne) {
    sheet("Old", "", 1000);
    sheet("New", "", 2000);
    state_->remember_last_sheet("Old");
    // The remembered id wins over list order: "New" is the newer sheet and would be the first
    // choice otherwise.
    EXPECT_EQ(json::parse(call("initial_sheet").text)["id"], "Old");

    settings([](Settings& s) { s.reopen_last_sheet = false; });
    EXPECT_EQ(json::parse(call("initial_sheet").text)["id"], "New");

    settings([](Settings& s) { s.reopen_last_sheet = true; });
    // An id that matches no listed sheet is not an error; the search falls through to the front of
    // the list, which is "New".
    state_->remember_last_sheet("old"); // ids compare byte for byte
    EXPECT_EQ(json::parse(call("initial_sheet").text)["id"], "New");
    state_->remember_last_sheet("Deleted");
    EXPECT_EQ(json::parse(call("initial_sheet").text)["id"], "New");
}

TEST_F(SheetCommands, CreateSheetTakesTheFirstFreeName) {
    sheet("untitled", "", 1000);
    sheet("Untitled 3", "", 1000);
    const auto created = call("create_sheet");
    ASSERT_TRUE(created.ok) << created.text;
    // "untitled" blocks "Untitled" because names clash regardless of case. The next candidate is
    // "Untitled 2", which is free, so the existing "Untitled 3" is never reached.
    EXPECT_EQ(json::parse(created.text)["id"], "Untitled 2");
    EXPECT_EQ(json::parse(created.text)["lines"], 0);
    EXPECT_EQ(file("Untitled 2"), "");
    // Known to the session with its text, but not opened.
    ASSERT_NE(session().find("Untitled 2"), nullptr);
    EXPECT_EQ(session().find("Untitled 2")->disk, "");
    EXPECT_FALSE(session().current_id());
    ASSERT_EQ(sent_lists().size(), 1u);
    // The new sheet was written just now and so sorts before the two files set to second 1000.
    EXPECT_EQ(ids(sent_lists()[0]),
              (std::vector<std::string>{"Untitled 2", "untitled", "Untitled 3"}))
        << "equal times in order of the lower-cased names";
}

TEST_F(SheetCommands, CreateSheetWritesTheDateHeaderInEachStyle) {
    settings([](Settings& s) { s.new_sheet_date_header = true; });
    const struct {
        DateFormat style;
        const char* pattern; // strftime, %-d is the day without a leading zero
    } cases[] = {{DateFormat::Long, "# %a, %-d %b %Y\n"},
                 {DateFormat::Numeric, "# %d.%m.%Y\n"},
                 {DateFormat::Iso, "# %Y-%m-%d\n"}};
    for (const auto& c : cases) {
        settings([&](Settings& s) { s.date_format = c.style; });
        // Reads the clock anew at each call. It is called before the sheet is created and again
        // when comparing, so a header from either side of midnight is accepted. The day and month
        // names from strftime are English as long as the process stays in the C locale.
        const auto expected = [&] {
            const time_t now = ::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            char text[64];
            std::strftime(text, sizeof text, c.pattern, &local);
            return std::string(text);
        };
        const std::string before = expected();
        const auto created = call("create_sheet");
        ASSERT_TRUE(created.ok) << created.text;
        // Taken from the answer because each round leaves its sheet in place and the next round
        // gets another free name.
        const std::string id = json::parse(created.text)["id"];
        const std::string text = file(id);
        EXPECT_TRUE(text == before || text == expected()) << text; // midnight may pass
        EXPECT_EQ(json::parse(created.text)["lines"], 1);
    }
}

TEST_F(SheetCommands, CreateSheetFailureSendsNothing) {
    // A plain file at the folder's path makes the creation fail. The command then returns before
    // it records anything in the session or sends the list, which the last two checks confirm.
    put(folder_, "a file where the folder belongs");
    const auto answer = call("create_sheet");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Couldn't read the sheets folder")) << answer.text;
    EXPECT_TRUE(sent_lists().empty());
    EXPECT_TRUE(session().entries().empty());
}

TEST_F(SheetCommands, RenameSheet) {
    sheet("Notes", "n", 1000);
    sheet("Budget", "b", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    // Drops the events so far, so the counts below belong to the renames alone.
    host_.clear();

    // A change of case alone is a rename.
    const auto renamed = call("rename_sheet", {{"id", "Notes"}, {"name", "  notes "}});
    ASSERT_TRUE(renamed.ok) << renamed.text;
    // The spaces around the name are trimmed. The clash check must not count the sheet itself, or
    // going from "Notes" to "notes" would be refused as taken.
    EXPECT_EQ(json::parse(renamed.text)["id"], "notes");
    EXPECT_EQ(file("notes"), "n");
    EXPECT_EQ(session().current_id(), "notes") << "the open sheet follows";
    EXPECT_NE(session().find("notes"), nullptr);
    EXPECT_EQ(state_->last_sheet(), "notes") << "the remembered sheet follows";
    EXPECT_EQ(sent_lists().size(), 1u);

    // Taken names and the naming rules change nothing.
    const std::pair<std::string, std::string> refused[] = {
        {"BUDGET", "There's already a sheet called " + q("BUDGET")},
        {"a/b", "Sheet names can't contain / or :"},
        {".hidden", "Sheet names can't start with a dot"},
        {"   ", "A sheet needs a name"},
    };
    // "BUDGET" is refused because of "Budget", and the name of three spaces is empty once trimmed.
    // Each refusal returns before the session is told and before the list is sent, so the count of
    // sent lists stays at 1 below.
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(call("rename_sheet", {{"id", "notes"}, {"name", name}}), failed(message));
    }
    EXPECT_EQ(call("rename_sheet", {{"id", "Gone"}, {"name", "X"}}),
              failed("There's no sheet called " + q("Gone")));
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"Budget.txt", "notes.txt"}));
    EXPECT_EQ(sent_lists().size(), 1u);

    // Renaming another sheet leaves the remembered one alone.
    ASSERT_TRUE(call("rename_sheet", {{"id", "Budget"}, {"name", "Money"}}).ok);
    // The remembered id is replaced just when it equals the id being renamed; here it is "notes",
    // not "Budget".
    EXPECT_EQ(state_->last_sheet(), "notes");
    EXPECT_EQ(session().current_id(), "notes");
}

TEST_F(SheetCommands, DeleteSheetMovesItToTheTrash) {
    sheet("Notes", "n\n", 1000);
    sheet("Keep", "k", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    host_.clear();

    EXPECT_EQ(call("delete_sheet", {{"id", "Notes"}}), ok("null"));
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Keep.txt"});
    EXPECT_EQ(host_.trashed(), std::vector<fs::path>{folder_ / "Notes.txt"});
    EXPECT_EQ(slurp(dir_ / "trash" / "Notes.txt"), "n\n");
    EXPECT_EQ(session().find("Notes"), nullptr);
    // Removing the sheet from the session also clears the current id, so the two commands that
    // depend on an open sheet find none.
    EXPECT_EQ(call("current_sheet"), ok("null")) << "the open sheet was deleted";
    EXPECT_EQ(call("quick_add_to_sheet", {{"line", "1"}}),
              failed("There's no open sheet to add to"));
    // A stale remembered id does no harm: initial() looks for it in the list and falls back to the
    // first sheet.
    EXPECT_EQ(state_->last_sheet(), "Notes") << "state.json is left as it is";
    ASSERT_EQ(sent_lists().size(), 1u);
    EXPECT_EQ(ids(sent_lists()[0]), std::vector<std::string>{"Keep"});

    EXPECT_EQ(call("delete_sheet", {{"id", "Notes"}}),
              failed("There's no sheet called " + q("Notes")));
    EXPECT_EQ(sent_lists().size(), 1u) << "a failed delete sends nothing";
}

TEST_F(SheetCommands, AFailedTrashLeavesSheetAndSessionAsTheyWere) {
    sheet("Notes", "n\n", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    host_.clear();
    // The fake host now fails the move to the trash. delete_sheet must return before
    // session->removed, or the session would forget a sheet whose file is still there.
    host_.trash_error = "the trash service did not answer";

    EXPECT_EQ(call("delete_sheet", {{"id", "Notes"}}),
              failed("Couldn't move " + q("Notes") +
                     " to the Trash: the trash service did not "
                     "answer"));
    EXPECT_EQ(file("Notes"), "n\n");
    EXPECT_EQ(session().current_id(), "Notes");
    EXPECT_TRUE(sent_lists().empty());
    // The session is free again at once: the editor's text is still recorded.
    EXPECT_EQ(call("evaluate", {{"src", "1 + 1"}, {"sheetId", "Notes"}}).ok, true);
    // The evaluated text differs from the "n\n" on disk, so the session holds it as unsaved edits.
    // This needs the session lock, which the failed delete must have let go.
    ASSERT_TRUE(session().find("Notes")->edits);
    EXPECT_EQ(*session().find("Notes")->edits, "1 + 1");
}

TEST_F(SheetCommands, OpenSheet) {
    sheet("Notes", "1 + 1\n", 1000);
    EXPECT_EQ(call("current_sheet"), ok("null"));
    // The answer is JSON text, so the line break of the file appears as an escape inside the
    // quoted string.
    EXPECT_EQ(call("open_sheet", {{"id", "Notes"}}), ok(R"("1 + 1\n")"));
    EXPECT_EQ(session().current_id(), "Notes");
    EXPECT_EQ(session().find("Notes")->disk, "1 + 1\n");
    EXPECT_EQ(state_->last_sheet(), "Notes");
    EXPECT_EQ(json::parse(call("current_sheet").text)["id"], "Notes");

    // A missing file has a message of its own. Other read errors are wrapped as "Couldn't read",
    // the id and the reason; for an invalid id the reason names the id again, so it appears twice.
    EXPECT_EQ(call("open_sheet", {{"id", "Gone"}}), failed("There's no sheet called " + q("Gone")));
    EXPECT_EQ(call("open_sheet", {{"id", "a/b"}}),
              failed("Couldn't read " + q("a/b") + ": " + q("a/b") + " isn't a valid sheet id"));
    EXPECT_EQ(call("open_sheet", {{"id", ".."}}),
              failed("Couldn't read " + q("..") + ": " + q("..") + " isn't a valid sheet id"));
    // These two bytes can't occur in UTF-8, so the reader refuses the file as a whole instead of
    // handing over damaged text.
    put(folder_ / "Binary.txt", "\xff\xfe");
    const auto binary = call("open_sheet", {{"id", "Binary"}});
    EXPECT_EQ(binary,
              failed("Couldn't read " + q("Binary") + ": stream did not contain valid UTF-8"));
    // open_sheet returns on a read error before it touches the session or the remembered sheet, so
    // "Notes" stays open and is still the one entry.
    EXPECT_EQ(session().current_id(), "Notes") << "a failed open changes nothing";
    EXPECT_EQ(session().entries().size(), 1u);
}

TEST_F(SheetCommands, OpenSheetWritesBackUnsavedEditsOnlyWhenTheFileDidNotChange) {
    sheet("A", "a", 1000);
    sheet("B", "b", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "A"}}).ok);
    // Evaluating records the text as unsaved edits in the session without writing the file.
    // Opening B afterwards changes the current sheet and leaves A's edits waiting.
    commands::evaluate("a edited", "A", *state_);
    ASSERT_TRUE(call("open_sheet", {{"id", "B"}}).ok);

    // The file still holds "a", the text the session last knew, so the edits are written back and
    // returned in place of the file's text. The session then has "a edited" as the disk text and
    // no edits left.
    EXPECT_EQ(call("open_sheet", {{"id", "A"}}), ok(R"("a edited")"));
    EXPECT_EQ(file("A"), "a edited");
    EXPECT_EQ(session().find("A")->disk, "a edited");
    EXPECT_FALSE(session().find("A")->edits);

    // Edits again, then another program changes the file: its text wins, the edits are dropped.
    commands::evaluate("mine", "A", *state_);
    ASSERT_TRUE(call("open_sheet", {{"id", "B"}}).ok);
    // The file now differs from the "a edited" the session knows, so no edits are offered for
    // writing back and loading the sheet clears "mine".
    put(folder_ / "A.txt", "theirs");
    EXPECT_EQ(call("open_sheet", {{"id", "A"}}), ok(R"("theirs")"));
    EXPECT_EQ(file("A"), "theirs");
    EXPECT_EQ(session().find("A")->disk, "theirs");
    EXPECT_FALSE(session().find("A")->edits);
}

TEST_F(SheetCommands, OpenSheetKeepsTheFileTextWhenTheWriteBackFails) {
    sheet("A", "a", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "A"}}).ok);
    commands::evaluate("a edited", "A", *state_);
    // A frozen folder can still be read but takes no new files, so opening gets the text "a" and
    // then fails to write the edits back. The test is skipped where the flag can't be set.
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // The notice about the kept edits is printed on standard error. The capture is ended before
    // the ASSERTs below, which could leave the test early.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call("open_sheet", {{"id", "A"}}), ok(R"("a")"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(session().find("A")->disk, "a");
    EXPECT_FALSE(session().find("A")->edits) << "earlier edits are dropped";
    // ...but not lost: they are kept in a recovery file, which the line names.
    const fs::path recovered = state_->recovery_folder();
    ASSERT_TRUE(fs::exists(recovered)) << printed;
    const auto kept = names_in(recovered);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(slurp(recovered / kept[0]), "a edited");
    EXPECT_TRUE(printed.starts_with("mirel: Couldn't save " + q("A") + ": ")) << printed;
    EXPECT_TRUE(printed.ends_with("; kept in " + (recovered / kept[0]).string() + "\n")) << printed;
}

TEST_F(SheetCommands, SaveSheet) {
    sheet("Notes", "old", 1000);
    // The file exists, but the session has never loaded it. A save needs an entry in the session,
    // since that holds the text the file is expected to have.
    EXPECT_EQ(call("save_sheet", {{"id", "Notes"}, {"text", "x"}}),
              failed(q("Notes") +
                     " isn't open: it was renamed or deleted, or is in another sheets folder"));
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    commands::evaluate("new text", "Notes", *state_);

    EXPECT_EQ(call("save_sheet", {{"id", "Notes"}, {"text", "new text"}}), ok("null"));
    EXPECT_EQ(file("Notes"), "new text");
    EXPECT_EQ(session().find("Notes")->disk, "new text");
    EXPECT_TRUE(session().unsaved().empty());
    EXPECT_TRUE(temporaries_in(folder_).empty());
    EXPECT_TRUE(sent_lists().empty()) << "the watcher reports saves";

    // The file goes without the core's doing, so the session still knows the sheet. The separate
    // check for the file is what keeps the save from bringing a deleted sheet back.
    fs::remove(folder_ / "Notes.txt");
    EXPECT_EQ(call("save_sheet", {{"id", "Notes"}, {"text", "y"}}),
              failed("This sheet no longer exists: " + q("Notes") + " was renamed or deleted"));
    EXPECT_FALSE(fs::exists(folder_ / "Notes.txt"));
}

TEST_F(SheetCommands, SaveSheetWriteFailure) {
    sheet("Notes", "old", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    Immutable frozen(folder_ / "Notes.txt");
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    const auto answer = call("save_sheet", {{"id", "Notes"}, {"text", "new"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Couldn't save " + q("Notes") + ": ")) << answer.text;
    // The session's disk text may change only after a successful write; otherwise the new text
    // would pass for saved.
    EXPECT_EQ(session().find("Notes")->disk, "old");
}

TEST_F(SheetCommands, SaveSheetRefusesWhatTheReaderCouldNotOpenAgain) {
    // A text over the reader's limit is not saved: the sheet could never be opened again.
    sheet("Big", "small", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Big"}}).ok);
    // Two bytes less than 17 MiB (17 × 1,048,576 = 17,825,792), which the message rounds to 17
    // MiB. The limit itself is 16,777,216 bytes, and a text of exactly that size is accepted
    // below.
    const std::string paste(17'825'790, 'x');
    EXPECT_EQ(call("save_sheet", {{"id", "Big"}, {"text", paste}}),
              failed(q("Big") + " is too large to save as a sheet (17 MiB; the limit is 16 MiB)"));
    EXPECT_EQ(file("Big"), "small");
    const std::string at_limit(16 * 1024 * 1024, 'y');
    EXPECT_EQ(call("save_sheet", {{"id", "Big"}, {"text", at_limit}}), ok("null"));
    EXPECT_EQ(fs::file_size(folder_ / "Big.txt"), at_limit.size());

    // Another program put something there that no sheet can be: it is never written over.
    const struct {
        const char* id;
        std::string on_disk;
    } planted[] = {
        {"Not UTF-8", "caf\xE9 1 + 1"},
        {"Over the limit", std::string(16 * 1024 * 1024 + 1, 'z')},
    };
    // Each sheet is opened while its text is still readable, so the session knows it, and is
    // replaced afterwards. The save has to look at what the file holds now, not just at the
    // session. The byte E9 followed by a space is not valid UTF-8; the other text is one byte over
    // the limit.
    for (const auto& plant : planted) {
        sheet(plant.id, "mine", 1000);
        ASSERT_TRUE(call("open_sheet", {{"id", plant.id}}).ok);
        put(folder_ / (std::string(plant.id) + ".txt"), plant.on_disk);
        EXPECT_EQ(call("save_sheet", {{"id", plant.id}, {"text", "mine 2"}}),
                  failed(q(plant.id) +
                         " changed on disk to something Mirel can't open; it was not saved over"));
        EXPECT_EQ(file(plant.id), plant.on_disk);
        EXPECT_EQ(session().find(plant.id)->disk, "mine") << plant.id;
    }
    EXPECT_TRUE(temporaries_in(folder_).empty());
}

TEST_F(SheetCommands, SavingOverAnotherProgramsTextKeepsItAsASheetOfItsOwn) {
    // How the other program's text reaches the core before the save: not at all (the save comes
    // first), through the watcher while the editor keeps its own text, or through the watcher
    // and into the editor, which then builds on it.
    enum class Seen { not_yet, kept_local, taken_in };
    const struct {
        const char* what;
        Seen seen;
        // Whether the other program's text must end up in a sheet of its own.
        bool kept;
    } cases[] = {
        {"the save before the watcher", Seen::not_yet, true},
        {"the watcher's notice, local text kept", Seen::kept_local, true},
        {"the outside text taken into the editor", Seen::taken_in, false},
    };
    for (const auto& c : cases) {
        const std::string id = std::string("Plan ") + c.what;
        sheet(id, "base", 1000);
        ASSERT_TRUE(call("open_sheet", {{"id", id}}).ok);
        commands::evaluate("base\nmine", id, *state_);
        put(folder_ / (id + ".txt"), "base\ntheirs");
        std::string saved = "base\nmine";
        if (c.seen != Seen::not_yet) {
            // Stands in for the watcher: tells the session the file's new text. The editor's own
            // text stays as it was.
            EXPECT_TRUE(state::lock(state_->session)->changed_on_disk(id, "base\ntheirs"));
        }
        // Evaluating exactly the outside text shows the session that the editor now holds it. The
        // text typed after that builds on it, so saving over the file loses nothing and no second
        // sheet is made.
        if (c.seen == Seen::taken_in) {
            commands::evaluate("base\ntheirs", id, *state_);
            saved = "base\ntheirs\nmore";
            commands::evaluate(saved, id, *state_);
        }
        EXPECT_EQ(call("save_sheet", {{"id", id}, {"text", saved}}), ok("null")) << c.what;
        EXPECT_EQ(file(id), saved) << c.what;
        const std::string other = id + " (other version)";
        EXPECT_EQ(fs::exists(folder_ / (other + ".txt")), c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(file(other), "base\ntheirs") << c.what;
            const auto listed = ids(call("list_sheets").text);
            EXPECT_NE(std::ranges::find(listed, other), listed.end()) << c.what;
        }
        // Saved once, the next save of the same sheet keeps nothing more.
        EXPECT_EQ(call("save_sheet", {{"id", id}, {"text", saved + "!"}}), ok("null"));
        // After the first save the file holds what the session wrote, so there is nothing foreign
        // to keep. A second copy would have got the next free name, the one ending in " 2".
        EXPECT_FALSE(fs::exists(folder_ / (other + " 2.txt"))) << c.what;
    }

    // The name is taken as a new sheet's is: the first free one.
    sheet("Budget", "a", 1000);
    sheet("Budget (other version)", "older clash", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Budget"}}).ok);
    // The session still expects "a" here, so "b" counts as another program's text. "Budget (other
    // version)" is taken, and the copy goes to the same name with " 2" after it.
    put(folder_ / "Budget.txt", "b");
    EXPECT_EQ(call("save_sheet", {{"id", "Budget"}, {"text", "c"}}), ok("null"));
    EXPECT_EQ(file("Budget (other version)"), "older clash");
    EXPECT_EQ(file("Budget (other version) 2"), "b");
    EXPECT_EQ(file("Budget"), "c");
}

TEST_F(SheetCommands, AnOtherVersionThatCannotBeKeptIsNotSavedOver) {
    sheet("Notes", "base", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    put(folder_ / "Notes.txt", "theirs");
    // The folder takes no new file, but the sheet's own file could still be replaced.
    Immutable frozen(folder_);
    if (!frozen.active()) {
        GTEST_SKIP() << "no immutable flag on this file system";
    }
    // The other version has to be kept before the sheet is written. When that first step fails the
    // save stops with an error, and "theirs" stays in the file.
    const auto answer = call("save_sheet", {{"id", "Notes"}, {"text", "mine"}});
    EXPECT_TRUE(answer.text.starts_with("Couldn't save " + q("Notes") +
                                        ": another program's version couldn't be kept: "))
        << answer.text;
    EXPECT_EQ(file("Notes"), "theirs");
}

TEST_F(SheetCommands, SaveSheetAfterTheExitSaveWritesNothing) {
    sheet("Notes", "old", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    // From here save_sheet returns before it looks at the id or the file. It answers with success,
    // so the page isn't told of a failure while the program is closing.
    state::lock(state_->session)->start_closing();
    EXPECT_EQ(call("save_sheet", {{"id", "Notes"}, {"text", "late"}}), ok("null"));
    EXPECT_EQ(file("Notes"), "old");
}

TEST_F(SheetCommands, QuickAddToSheetSendsTheLineToTheMainWindow) {
    EXPECT_EQ(call("quick_add_to_sheet", {{"line", "2 + 2"}}),
              failed("There's no open sheet to add to"));
    sheet("Notes", "", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    EXPECT_EQ(call("quick_add_to_sheet", {{"line", " 2 + 2 \"x\""}}), ok("null"));
    const auto sent = host_.events("append-line");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "main");
    // The line travels exactly as given, leading space and quotes included. The payload keeps its
    // keys in the order they were set, so it can be compared as plain text.
    EXPECT_EQ(sent[0].payload, R"({"id":"Notes","line":" 2 + 2 \"x\""})");
    EXPECT_EQ(file("Notes"), "") << "the core writes nothing";
}

TEST_F(SheetCommands, NotifySendsOnlyWhenTheListChanged) {
    sheet("A", "a", 1000);
    // This overload finds the state through the host's registry, where the constructor put it. No
    // list has been stored yet, so there is nothing to compare with and the list goes out even
    // without force.
    commands::notify_sheets_changed(host_, false); // the first one always sends
    commands::notify_sheets_changed(host_, false);
    ASSERT_EQ(sent_lists().size(), 1u);
    // Force skips the comparison, so the same list is sent a second time.
    commands::notify_sheets_changed(host_, true);
    ASSERT_EQ(sent_lists().size(), 2u);
    EXPECT_EQ(sent_lists()[1], sent_lists()[0]);
    set_mtime(folder_ / "A.txt", 2000); // a write changes the modification time
    commands::notify_sheets_changed(host_, false);
    ASSERT_EQ(sent_lists().size(), 3u);
    EXPECT_EQ(sent_lists()[2], R"([{"id":"A","name":"A","lines":1,"modified":2000000}])");

    // An unreadable folder is reported on standard error only, and the last list stays.
    fs::remove_all(folder_);
    // A plain file now stands where the folder was, so listing fails. Even with force the function
    // returns before it sends or stores anything; the stored list still holds the one sheet "A".
    put(folder_, "");
    testing::internal::CaptureStderr();
    commands::notify_sheets_changed(host_, true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        printed.starts_with("mirel: Couldn't read the sheets folder " + folder_.string() + ": "))
        << printed;
    EXPECT_EQ(sent_lists().size(), 3u);
    EXPECT_EQ(state::lock(state_->last_list)->value().size(), 1u);
}

// Bad arguments are refused before the body runs: nothing changes on disk or in the session.
TEST_F(SheetCommands, BadArgumentsChangeNothing) {
    sheet("Notes", "n", 1000);
    ASSERT_TRUE(call("open_sheet", {{"id", "Notes"}}).ok);
    host_.clear();
    const struct {
        std::string command;
        json args;
        std::string message;
    } cases[] = {
        {"rename_sheet", {{"name", "X"}}, "Command rename_sheet needs the argument id"},
        {"rename_sheet", {{"id", "Notes"}}, "Command rename_sheet needs the argument name"},
        {"rename_sheet",
         {{"id", "Notes"}, {"name", 5}},
         "The argument name of command rename_sheet must be text, not a number"},
        {"delete_sheet", json::object(), "Command delete_sheet needs the argument id"},
        {"delete_sheet",
         {{"id", nullptr}},
         "The argument id of command delete_sheet must be text, not null"},
        {"open_sheet",
         {{"id", true}},
         "The argument id of command open_sheet must be text, not a boolean"},
        {"save_sheet",
         {{"id", "Notes"}, {"text", 12}},
         "The argument text of command save_sheet must be text, not a number"},
        {"save_sheet", {{"text", "x"}}, "Command save_sheet needs the argument id"},
        {"quick_add_to_sheet",
         {{"line", json::array()}},
         "The argument line of command quick_add_to_sheet must be text, not an array"},
        {"save_sheet", json::array(), "The arguments of save_sheet are not an object"},
    };
    // A missing argument and one of the wrong type get different messages, and an explicit null
    // counts as the wrong type, not as missing.
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), failed(c.message)) << c.command << " " << c.args;
    }
    // Ids that would leave the sheets folder are not valid sheet ids.
    EXPECT_FALSE(call("save_sheet", {{"id", "../Notes"}, {"text", "x"}}).ok);
    // This path would lead back to the real Notes.txt. It must fail all the same, because the id
    // itself is checked and not where it ends up.
    EXPECT_FALSE(call("delete_sheet", {{"id", "../sheets/Notes"}}).ok);
    EXPECT_FALSE(call("delete_sheet", {{"id", ".."}}).ok);
    EXPECT_FALSE(call("rename_sheet", {{"id", "Notes"}, {"name", "../x"}}).ok);

    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Notes.txt"});
    // Looks one level above the sheets folder: neither a stray sheet file nor a trash folder may
    // have appeared there.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"config", "sheets"}));
    EXPECT_EQ(file("Notes"), "n");
    EXPECT_EQ(session().current_id(), "Notes");
    EXPECT_TRUE(host_.events().empty());
}

} // namespace
