/*
 * Checks the address test on fixed strings, then on relative paths, for which the process has to
 * change its working folder.
 */
#include "app/shell/sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Sandbox, ABusWithItsSocketInTheRootFolderWouldExposeIt) {
    struct Case {
        const char* address;
        bool exposes;
    };
    const Case cases[] = {
        {"unix:path=/bus", true},
        {"unix:path=/bus,guid=0123", true},
        {"unix:path=/tmp/../bus", true},
        {"unix:path=/tmp/dbus-x1y2,guid=0123", false},
        {"unix:path=/run/user/0/bus", false},
        {"unix:abstract=/tmp/dbus-x1y2,guid=0123", false},
        {"tcp:host=localhost,port=1234", false},
        {"", false},
        {"unix:path=/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::bus_exposes_root_folder(c.address), c.exposes) << c.address;
    }
}

TEST(Sandbox, ARelativeSocketIsTakenFromTheWorkingFolder) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir("/"), 0);
    // From the root, "bus" becomes /bus, directly in it, while "tmp/bus" becomes /tmp/bus, one
    // folder further down.
    const bool in_root = shell::bus_exposes_root_folder("unix:path=bus");
    const bool in_tmp = shell::bus_exposes_root_folder("unix:path=tmp/bus");
    // The working folder belongs to the whole process, so it is put back before the answers are
    // checked.
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(in_root);
    EXPECT_FALSE(in_tmp);
}

} // namespace
