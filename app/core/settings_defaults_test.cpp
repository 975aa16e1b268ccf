// The pages show settings before the core's arrive, from their defaults in
// app/pages/src/shared/settings-defaults.json. That file must be exactly the core's defaults:
// every key of the record but the sheets folder (which only the core knows), in the record's
// order, with the record's default values; so a setting added, removed, renamed or given another
// default on one side fails here instead of showing a wrong value in a window until the core
// answers.

#include "app/core/settings.h"
#include "app/core/source_file_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST(SettingsDefaults, ThePagesHoldExactlyTheCoresDefaults) {
    const auto page = ordered_json::parse(
        test_support::source_file("app/pages/src/shared/settings-defaults.json"), nullptr, false);
    ASSERT_TRUE(page.is_object());
    ordered_json core = Settings::defaults("/home/ann/sheets").to_map();
    ASSERT_EQ(core.erase("sheetsFolder"), 1u);

    EXPECT_EQ(keys_of(page), keys_of(core));
    for (const auto& [key, value] : core.items()) {
        EXPECT_EQ(page.value(key, ordered_json()), value) << key;
    }
}

} // namespace
