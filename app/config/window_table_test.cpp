/*
 * Checks the window table itself and what is built from it: label lookup, the configuration
 * record, the window-state exceptions and the access lists. The expected labels are written out as
 * literals, so renaming a constant's value fails here as well.
 */
#include "app/config/window_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/config/shell_config.h"

namespace config {
namespace {

TEST(WindowTable, TheFourWindowsByTheirLabels) {
    const auto& t = window_table();
    const std::vector<std::string_view> labels = {MAIN_WINDOW, QUICK_WINDOW, SETTINGS_WINDOW,
                                                  CHEATSHEET_WINDOW};
    EXPECT_EQ(labels, (std::vector<std::string_view>{"main", "quick", "settings", "cheatsheet"}));
    const auto rows = t.rows();
    ASSERT_EQ(rows.size(), labels.size());
    std::set<std::string> pages;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(rows[i]->label, labels[i]);
        // Pointer equality: the lookup must return the row inside the shared table, not an equal
        // copy.
        EXPECT_EQ(find_window(labels[i]), rows[i]);
        // insert gives false in second when the page is already in the set, so two windows sharing
        // a page fail.
        EXPECT_TRUE(pages.insert(rows[i]->page).second) << "a page of its own";
        EXPECT_TRUE(rows[i]->page.ends_with(".html")) << rows[i]->page;
    }
    EXPECT_EQ(&t.main, rows[0]);
    EXPECT_EQ(&t.cheatsheet, rows[3]);
    for (std::string_view label : {"", "Main", "main ", "sheet"}) {
        EXPECT_EQ(find_window(label), nullptr) << label;
    }
}

TEST(WindowTable, OnlyTheMainWindowIsTheShellsAndInTheRecord) {
    const auto record = build_config();
    // Fatal, because windows[0] is read next.
    ASSERT_EQ(record.windows.size(), 1u);
    EXPECT_EQ(record.windows[0].label, "main");
    EXPECT_EQ(record.windows[0].title, record.identity.product_name);
    for (const WindowConfig* w : window_table().rows()) {
        // Comparing the two conditions checks both directions: main must be the shell's, and no
        // other window may be.
        EXPECT_EQ(w->created_by == CreatedBy::shell, w->label == "main") << w->label;
    }
}

TEST(WindowTable, TheWindowStateServiceLeavesOutQuickAndSettings) {
    // The order matters too, as the labels come out in the order of rows().
    EXPECT_EQ(windows_not_remembered(), (std::vector<std::string>{"quick", "settings"}));
}

// The access lists come from the table: every window gets the default set and its own
// further commands, and nothing else.
TEST(WindowTable, EachWindowMayCallTheDefaultSetAndItsOwnCommands) {
    const auto access = WindowAccess::standard();
    for (const WindowConfig* w : window_table().rows()) {
        SCOPED_TRACE(w->label);
        for (HostCommand c : kAllHostCommands) {
            // For quick, ClipboardWriteText is listed through its own row, EventListen through the
            // default set, and WindowClose through neither, so allows must refuse it.
            const bool listed =
                std::ranges::find(DEFAULT_HOST_COMMANDS, c) != DEFAULT_HOST_COMMANDS.end() ||
                std::ranges::find(w->host_commands, c) != w->host_commands.end();
            EXPECT_EQ(access.allows(w->label, c), listed) << host_command_name(c);
        }
    }
}

} // namespace
} // namespace config
