#include "app/shell/file_manager.h"

#include "app/core/store_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// In a fresh process whose desktop folders are the test's (GLib reads them once): shows the
// entry named in MIREL_REVEAL_PATH and prints "ok" or the message.
const bool reveal_child = [] {
    const char* path = std::getenv("MIREL_REVEAL_PATH");
    if (path == nullptr) {
        return false;
    }
    const auto shown = shell::reveal_in_file_manager(path);
    std::printf("%s\n", shown ? "ok" : shown.error().c_str());
    std::fflush(stdout);
    ::_exit(0);
}();

using store_test::slurp;

// Without a session bus to reach a file manager on, the entry is opened with its default
// handler, which the test's desktop folders name.
class RevealWithoutFileManager : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "sheets");
        fs::create_directories(dir_ / "data" / "applications");
        fs::create_directories(dir_ / "config");
    }

    // A handler of folders that writes what it was given into `opened`.
    void install_folder_handler() {
        const fs::path script = dir_ / "opener.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened").string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(dir_ / "data" / "applications" / "mirel-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << script.string()
            << " %u\nMimeType=inode/directory;\n";
        std::ofstream(dir_ / "config" / "mimeapps.list")
            << "[Default Applications]\ninode/directory=mirel-test-opener.desktop\n";
    }

    // What a child process with the test's desktop folders answers for the path.
    std::string reveal(const fs::path& path) {
        const std::string none = (dir_ / "none").string();
        auto child = store_test::run_self(
            {{"MIREL_REVEAL_PATH", path.string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
             {"XDG_DATA_HOME", (dir_ / "data").string()},
             {"XDG_DATA_DIRS", none},
             {"XDG_CONFIG_HOME", (dir_ / "config").string()},
             {"XDG_CONFIG_DIRS", none}});
        EXPECT_EQ(child.status, 0);
        if (!child.out.empty() && child.out.back() == '\n') {
            child.out.pop_back();
        }
        return child.out;
    }

    store_test::TempDir dir_{"mirel-reveal", fs::current_path()};
};

TEST_F(RevealWithoutFileManager, TheFolderOpensWithItsDefaultHandler) {
    install_folder_handler();
    EXPECT_EQ(reveal(dir_ / "sheets"), "ok");
    // The handler runs on its own; its trace appears once it has.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "opened"); ++i) {
        ::usleep(10000);
    }
    const std::string opened = slurp(dir_ / "opened");
    EXPECT_TRUE(opened == "file://" + (dir_ / "sheets").string() ||
                opened == (dir_ / "sheets").string())
        << opened;
}

TEST_F(RevealWithoutFileManager, NoHandlerEitherIsReportedWithItsReason) {
    // The default handler's reason, not the bus's.
    EXPECT_EQ(reveal(dir_ / "sheets"), "No application is registered as handling this file");
}

} // namespace
