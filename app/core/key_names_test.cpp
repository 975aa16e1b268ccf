// The keys a shortcut can name are the core's table (shortcut.h). Two other places name them:
// the Settings page records keys by the codes of app/pages/src/settings/shortcut-keys.json, and the
// shell's global-shortcut service grabs them by the key symbols of its table in
// app/shell/hotkeys.cpp. Both must name exactly the table's keys, so that a key added, removed or
// renamed on one side fails here instead of when someone presses it.

#include "app/core/shortcut.h"
#include "app/core/source_file_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <regex>
#include <set>
#include <string>

namespace {

using Names = std::set<std::string>;

using test_support::source_file;

Names table() {
    Names names;
    for (std::size_t i = 0; i < settings::KEY_COUNT; ++i) {
        names.emplace(settings::key_name(settings::Key(i)));
    }
    EXPECT_EQ(names.size(), settings::KEY_COUNT) << "a name appears twice in the table";
    return names;
}

Names listed(const nlohmann::json& list) {
    Names names;
    for (const auto& name : list) {
        names.insert(name.get<std::string>());
    }
    EXPECT_EQ(names.size(), list.size()) << "a name appears twice in " << list.dump();
    return names;
}

TEST(KeyNames, ThePageKnowsExactlyTheKeysOfTheTable) {
    const auto page = nlohmann::json::parse(
        source_file("app/pages/src/settings/shortcut-keys.json"), nullptr, false);
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(listed(page.value("keys", nlohmann::json::array())), table());
    // The keys a press does not record are keys of the table too, and not all of them.
    const Names not_recorded = listed(page.value("notRecorded", nlohmann::json::array()));
    for (const auto& name : not_recorded) {
        EXPECT_TRUE(table().contains(name)) << name;
    }
    EXPECT_LT(not_recorded.size(), table().size());
}

TEST(KeyNames, TheShellGrabsExactlyTheKeysOfTheTable) {
    const std::string hotkeys = source_file("app/shell/hotkeys.cpp");
    const auto start = hotkeys.find("KEYSYMS[] = {");
    ASSERT_NE(start, std::string::npos) << "the shell's key table is not where it was";
    const auto end = hotkeys.find("\n};", start);
    ASSERT_NE(end, std::string::npos);
    const std::string list = hotkeys.substr(start, end - start);
    Names shell;
    std::size_t entries = 0;
    const std::regex entry(R"re(\{"([^"]*)", *\w+\})re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry);
         it != std::sregex_iterator(); ++it) {
        shell.insert((*it)[1].str());
        ++entries;
    }
    EXPECT_EQ(shell.size(), entries) << "a name appears twice in the shell's table";
    EXPECT_EQ(shell, table());
}

} // namespace
