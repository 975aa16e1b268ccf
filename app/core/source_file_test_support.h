#pragma once

// The text of a file of the source tree, for tests that hold another part of the program (the
// pages, the shell) to a table of the core: the tree is MIREL_SOURCE_DIR, which the test runner
// sets, or the current folder.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// The whole file at `relative` (a path from the top of the tree); a failure of the test and an
// empty text when it can't be read.
inline std::string source_file(const std::string& relative) {
    const char* root = std::getenv("MIREL_SOURCE_DIR");
    const std::string path = std::string(root ? root : ".") + "/" + relative;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace test_support
