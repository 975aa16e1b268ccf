/*
 * Tests the autostart entry through real files in a temporary configuration folder. The fixture
 * points XDG_CONFIG_HOME at that folder, so the service under test and the helpers work on the
 * same entry file. One test writes entry texts and reads the command back from them; the other
 * plants entries by hand, asks whether they count as enabled, and lets the service replace one.
 */
#include "app/shell/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/core/temp_dir_test_support.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

const char* const APP_ID = "app.mirel.Mirel";

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configuration folder of the test's own, as XDG_CONFIG_HOME, for the length of a test.
class AutostartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests write the entry directly, and an output stream creates no folders.
        fs::create_directories(dir_ / "autostart");
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // Left empty, old_config_ records that the variable was unset, so TearDown unsets it again
        // instead of setting it to an empty value.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            old_config_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_config_) {
            ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Spelled out here rather than taken from entry_path(), so a service that used another file
    // name would fail the tests.
    fs::path entry() const { return dir_ / "autostart" / (std::string(APP_ID) + ".desktop"); }
    // The text goes into the Exec line unescaped, so callers pass it quoted as the file should
    // hold it. An entry already there is replaced.
    void plant(const std::string& exec) const {
        std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Mirel\nExec=" << exec
                               << "\n";
    }

    test_support::TempDir dir_{"mirel-autostart"};
    std::optional<std::string> old_config_;
    // Built before SetUp runs, which is fine because the service reads the environment on each
    // call and not in its constructor.
    Autostart autostart_{APP_ID, "Mirel", "--autostart"};
};

// The command an entry's Exec line runs, read back as a desktop does.
std::vector<std::string> command_of(const fs::path& path) {
    // Two layers are undone in turn: the key file's value escapes, then the shell-like quoting.
    // One backslash in a path is written as four; the first step leaves two, the second one. If
    // either step fails the command stays empty, and freeing the null pointers is harmless.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> command;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) {
                command.emplace_back(*a);
            }
        }
        g_strfreev(argv);
        g_free(exec);
    }
    g_key_file_free(file);
    return command;
}

TEST_F(AutostartEntry, AProgramPathIsEscapedAsTheFormatSaysOrRefused) {
    const char* const written[] = {
        "/opt/Mirel/mirel-app",
        "/home/me/My Apps/mirel-app",
        "/home/me/tab\there/mirel-app",
        "/home/me/\"quoted\" $HOME `cmd` back\\slash/mirel-app",
        "/home/me/Programme/Zürich/mirel-app",
    };
    for (const std::string program : written) {
        const auto text = autostart_.entry_text(program);
        ASSERT_TRUE(text) << program << ": " << text.error();
        // The temporary stream closes at the end of this statement, so the validator started below
        // sees the complete file.
        std::ofstream(entry(), std::ios::trunc) << *text;
        const std::string validate =
            fmt::format("desktop-file-validate '{}' >'{}' 2>&1", entry().string(),
                        (dir_ / "validate.txt").string());
        EXPECT_EQ(std::system(validate.c_str()), 0)
            << program << ": " << slurp(dir_ / "validate.txt");
        // The validator must also print nothing: a remark fails the test even when the exit status
        // is 0.
        EXPECT_EQ(slurp(dir_ / "validate.txt"), "") << program;
        EXPECT_EQ(command_of(entry()), (std::vector<std::string>{program, "--autostart"})) << *text;
    }
    // The first five hold a control character, the sixth is not valid UTF-8, and the last two are
    // no absolute path.
    const std::string refused[] = {
        "/home/me/new\nline/mirel-app",
        "/home/me/cr\r/mirel-app",
        "/home/me/bell\a/mirel-app",
        "/home/me/esc\x1b[1m/mirel-app",
        "/home/me/del\x7f/mirel-app",
        "/home/me/\xff/mirel-app",
        "mirel-app",
        "",
    };
    for (const auto& program : refused) {
        EXPECT_FALSE(autostart_.entry_text(program)) << program;
    }
}

TEST_F(AutostartEntry, AnEntryWhoseProgramIsGoneCountsAsOffAndIsWrittenAgain) {
    // This path is never created, and its space makes the check depend on the quotes being read
    // properly.
    const fs::path gone = dir_ / "removed build" / "mirel-app";
    const struct {
        std::string exec;
        bool enabled;
    } cases[] = {
        {fmt::format("\"{}\" --autostart", gone.string()), false},
        {"\"/bin/sh\" --autostart", true},
        {"mirel --autostart", true}, // a bare name is not judged
    };
    for (const auto& c : cases) {
        plant(c.exec);
        const auto enabled = autostart_.enabled();
        ASSERT_TRUE(enabled) << c.exec << ": " << enabled.error();
        EXPECT_EQ(*enabled, c.enabled) << c.exec;
    }

    // Switched on again, the entry names this program.
    plant(fmt::format("\"{}\" --autostart", gone.string()));
    // Starts from the entry for the missing program, so this also shows that set(true) replaces an
    // existing file.
    ASSERT_TRUE(autostart_.set(true));
    const auto program = Autostart::program_path();
    ASSERT_TRUE(program);
    EXPECT_EQ(command_of(entry()), (std::vector<std::string>{*program, "--autostart"}));
    // Comparing the whole result makes an error fail here as well as a plain false.
    EXPECT_EQ(autostart_.enabled(), host::Result<bool>(true));
}

} // namespace
} // namespace shell
