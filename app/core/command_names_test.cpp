// The pages reach the core only through the members of coreApi (app/pages/src/shared/core-api.js),
// each of which names one command: the names there and the dispatcher's table must be the same
// set, so that a command renamed or added on one side fails here instead of at run time.

#include "app/core/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(CommandNames, ThePagesCallExactlyTheCommandsOfTheTable) {
    const char* root = std::getenv("MIREL_SOURCE_DIR");
    const std::string path = std::string(root ? root : ".") + "/app/pages/src/shared/core-api.js";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();

    std::set<std::string> called;
    const std::regex invoke(R"(invoke\('([^']*)')");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), invoke);
         it != std::sregex_iterator(); ++it) {
        called.insert((*it)[1].str());
    }
    std::set<std::string> table;
    for (const auto name : commands::names()) {
        table.emplace(name);
    }
    EXPECT_EQ(table.size(), commands::names().size()) << "a name appears twice in the table";
    EXPECT_EQ(called, table);
}

} // namespace
