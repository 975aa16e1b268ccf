/*
 * Checks the standard access lists against a hand-written table, and the mapping between host
 * commands and their names. The table is spelled out here rather than derived from the window
 * table, so a change to a window's commands fails until it is repeated here.
 */
#include "app/config/window_access.h"

#include <gtest/gtest.h>

namespace config {
namespace {

using enum HostCommand;

// Which window may call which host command, row by row.
struct Row {
    HostCommand command;
    bool main, quick, settings, cheatsheet;
};

TEST(WindowAccess, StandardListsMatchTheTable) {
    const Row rows[] = {
        {AppVersion, true, true, true, true},
        {HomeDir, true, true, true, true},
        {EventListen, true, true, true, true},
        {EventUnlisten, true, true, true, true},
        {WindowToggleMaximize, true, true, true, true},
        {ClipboardWriteText, true, true, false, true},
        {WindowClose, false, false, true, true},
        {WindowStartDragging, true, false, true, true},
    };
    // A command added to kAllHostCommands without a row here stops the test at this point, before
    // the loop could pass without covering it.
    ASSERT_EQ(std::size(rows), kAllHostCommands.size());
    const auto access = WindowAccess::standard();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(host_command_name(r.command)));
        EXPECT_EQ(access.allows("main", r.command), r.main);
        EXPECT_EQ(access.allows("quick", r.command), r.quick);
        EXPECT_EQ(access.allows("settings", r.command), r.settings);
        EXPECT_EQ(access.allows("cheatsheet", r.command), r.cheatsheet);
    }
}

TEST(WindowAccess, OtherLabelsGetNothing) {
    const auto access = WindowAccess::standard();
    // Near misses of real labels: wrong case, a trailing space, a longer name and a prefix. A
    // match that trimmed, folded case or compared prefixes would fail.
    for (std::string_view label : {"", "Main", "main ", "quick2", "sheet", "mai"}) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(access.allowed_for(label).empty());
    }
    // Vector equality also fixes the order: the five default commands first, then the window's
    // own.
    EXPECT_EQ(access.allowed_for("quick"),
              (std::vector{AppVersion, HomeDir, EventListen, EventUnlisten, WindowToggleMaximize,
                           ClipboardWriteText}));
}

TEST(HostCommandNames, RoundTripAndNeverMatchCoreCommands) {
    for (HostCommand c : kAllHostCommands) {
        auto name = host_command_name(c);
        EXPECT_NE(name.find('.'), std::string_view::npos) << name;
        EXPECT_EQ(host_command_from_name(name), c);
    }
    for (std::string_view name :
         {"get_settings", "evaluate", "", "window.close ", "Window.close", "clipboard"}) {
        EXPECT_EQ(host_command_from_name(name), std::nullopt) << name;
    }
}

} // namespace
} // namespace config
