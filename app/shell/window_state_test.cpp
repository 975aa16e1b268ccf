/*
 * Exercises the window-state store on real files in a temporary folder, without a display. The
 * tests mostly write a file or record changes, then save and load through a fresh store, so what
 * they compare has been through the JSON text and not just through memory. Whether a save wrote at
 * all is seen by deleting the file first and looking for it afterwards.
 */
#include "app/shell/window_state.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/temp_dir_test_support.h"

namespace {

namespace fs = std::filesystem;
using shell::WindowGeometry;
using shell::WindowStateOptions;
using shell::WindowStateStore;

class WindowState : public testing::Test {
protected:
    test_support::TempDir temp{"mirel-window-state"};
    // Refers into temp, so it must be declared after it: members are initialised in the order of
    // their declaration.
    const fs::path& dir = temp.path();

    // The "config" folder does not exist at first, so a save without an earlier write_file also
    // has to create it.
    WindowStateOptions options() const {
        return {dir / "config" / ".window-state.json", {"quick", "settings"}};
    }
    std::string file_text() const {
        std::ifstream in(options().file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_file(const std::string& text) const {
        fs::create_directories(options().file.parent_path());
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // a load that follows.
        std::ofstream(options().file) << text;
    }
};

TEST_F(WindowState, SizesPositionsAndMaximisedStateComeBackAfterARestart) {
    auto store = WindowStateStore::load(options());
    EXPECT_FALSE(store.saved("main"));
    // A negative coordinate is valid, as for a monitor above the main one; only sizes must be
    // positive.
    store.record_bounds("main", 10, -20, 1100, 720);
    store.record_bounds("cheatsheet", 300, 200, 760, 760);
    store.record_maximized("cheatsheet", true);
    ASSERT_TRUE(store.save());

    const auto again = WindowStateStore::load(options());
    EXPECT_EQ(again.saved("main"), (WindowGeometry{10, -20, 1100, 720, false}));
    EXPECT_EQ(again.saved("cheatsheet"), (WindowGeometry{300, 200, 760, 760, true}));
    // Pins the exact text: labels sorted although "main" was recorded first, fields in a fixed
    // order, two spaces of indent.
    EXPECT_EQ(file_text(), R"({
  "cheatsheet": {
    "x": 300,
    "y": 200,
    "width": 760,
    "height": 760,
    "maximized": true
  },
  "main": {
    "x": 10,
    "y": -20,
    "width": 1100,
    "height": 720,
    "maximized": false
  }
})");
}

TEST_F(WindowState, QuickAndSettingsAreNeverRemembered) {
    // The entry is well formed, so only the skipped label can keep it out.
    write_file(R"({"quick": {"x": 1, "y": 2, "width": 3, "height": 4}})");
    auto store = WindowStateStore::load(options());
    EXPECT_FALSE(store.tracks("quick"));
    EXPECT_FALSE(store.tracks("settings"));
    EXPECT_TRUE(store.tracks("main"));
    EXPECT_FALSE(store.saved("quick"));
    store.record_bounds("settings", 1, 2, 720, 640);
    store.record_maximized("quick", true);
    EXPECT_FALSE(store.saved("settings"));
}

TEST_F(WindowState, AMalformedFileOrEntryIsForgotten) {
    // In turn: text that does not parse, valid JSON that is no object, an empty file, and an entry
    // that is no object.
    for (const char* text : {"{", "[]", "", "{\"main\": 5}"}) {
        write_file(text);
        EXPECT_FALSE(WindowStateStore::load(options()).saved("main")) << text;
    }
    // One flaw per entry: a zero width, a fractional coordinate, a "maximized" that is no boolean,
    // and a missing "y". Only the third survives, with the flag read as false.
    write_file(R"({"main": {"x": 1, "y": 2, "width": 0, "height": 4},
                   "cheatsheet": {"x": 1.5, "y": 2, "width": 3, "height": 4},
                   "other": {"x": 1, "y": 2, "width": 3, "height": 4, "maximized": "yes"},
                   "half": {"x": 1, "width": 3, "height": 4}})");
    const auto store = WindowStateStore::load(options());
    EXPECT_FALSE(store.saved("main"));
    EXPECT_FALSE(store.saved("cheatsheet"));
    EXPECT_FALSE(store.saved("half")); // one coordinate is no position
    EXPECT_EQ(store.saved("other"), (WindowGeometry{1, 2, 3, 4, false}));
}

TEST_F(WindowState, ASizeSeenWithoutAPositionKeepsThePositionRememberedBefore) {
    // As on a Wayland desktop: sizes only, for a window placed before (on X11) and a new one.
    write_file(R"({"main": {"x": 300, "y": 200, "width": 900, "height": 600}})");
    auto store = WindowStateStore::load(options());
    store.record_size("main", 1000, 700);
    store.record_size("cheatsheet", 760, 760);
    store.record_maximized("cheatsheet", true);
    ASSERT_TRUE(store.save());
    const auto text = file_text();
    // A size without a position must leave "x" out; a stored 0 would come back as a real place.
    EXPECT_EQ(text.find("\"x\": 0"), std::string::npos) << text;

    auto again = WindowStateStore::load(options());
    EXPECT_EQ(again.saved("main"), (WindowGeometry{300, 200, 1000, 700, false, true}));
    EXPECT_EQ(again.saved("cheatsheet"), (WindowGeometry{0, 0, 760, 760, true, false}));
    // Placed again (back on X11): the position is remembered from then on.
    again.record_bounds("cheatsheet", 40, 50, 760, 760);
    ASSERT_TRUE(again.save());
    EXPECT_EQ(WindowStateStore::load(options()).saved("cheatsheet"),
              (WindowGeometry{40, 50, 760, 760, true, true}));
}

TEST_F(WindowState, OnlyAChangeIsWritten) {
    write_file(R"({"main": {"x": 1, "y": 2, "width": 3, "height": 4}})");
    auto store = WindowStateStore::load(options());
    // With the file gone, its presence after a save shows that the save wrote.
    fs::remove(options().file);
    store.record_bounds("main", 1, 2, 3, 4);
    store.record_maximized("main", false);
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(fs::exists(options().file));

    // Only x differs, 5 instead of 1, which is enough to make the store dirty.
    store.record_bounds("main", 5, 2, 3, 4);
    ASSERT_TRUE(store.save());
    EXPECT_TRUE(fs::exists(options().file));

    fs::remove(options().file);
    // The size is still 3 by 4, so the store stays unchanged since the last save.
    store.record_size("main", 3, 4);
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(fs::exists(options().file));
}

TEST_F(WindowState, AFolderThatCannotBeMadeIsReported) {
    // A plain file stands where the folder should be, so creating the folder fails.
    std::ofstream(dir / "file") << "x";
    auto store = WindowStateStore::load({dir / "file" / ".window-state.json", {}});
    // Without a recorded change, save would return success before touching the disk.
    store.record_bounds("main", 1, 2, 3, 4);
    const auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "could not save " + (dir / "file" / ".window-state.json").string() +
                                 ": Not a directory");
}

} // namespace
