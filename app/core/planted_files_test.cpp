// Files a hostile or careless neighbour plants in the sheets folder or the configuration folder:
// links under the names of temporary files, named pipes, links to endless devices, folders and
// huge files with sheet names, content that is not text, paths with a NUL. Each case plants its
// files, runs the commands a page would send, and checks the replies, that nothing outside the
// folders changed, and that the next command still answers.

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/commands.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace {

using namespace store_test;
using nlohmann::json;

std::string q(std::string_view s) {
    return "\u201c" + std::string(s) + "\u201d";
}

// A link under each name the temporary files of earlier versions took for this process, all
// pointing at the file outside.
void plant_temporary_links(const fs::path& folder, const std::string& target,
                           const fs::path& outside) {
    for (int n = 0; n < 64; ++n) {
        fs::create_symlink(outside, folder / ("." + target + "." + std::to_string(::getpid()) +
                                              "-" + std::to_string(n) + ".tmp"));
    }
}

void sparse_file(const fs::path& p, std::uintmax_t size) {
    std::ofstream{p};
    fs::resize_file(p, size);
}

// A sheets folder holding one sheet, Normal, a folder outside it holding a file the planted links
// point at, and the state and host the commands run with.
class Sandbox {
public:
    Sandbox() {
        fs::create_directories(folder_);
        fs::create_directories(outside_);
        put(outside_ / "victim", "precious");
        put(folder_ / "Normal.txt", "1 + 1\n");
        state_ = std::make_shared<AppState>(Settings::defaults(folder_), dir_ / "config", false);
        host_.state().manage(state_);
        host::WindowDescription main;
        main.label = "main";
        (void)host_.create_window(main);
    }

    fake::Answer call(std::string name, json args = json::object()) {
        auto invocation = fake::invoke(host_, commands::dispatch, std::move(name), std::move(args));
        EXPECT_TRUE(invocation.taken);
        return invocation.answer;
    }

    std::vector<std::string> listed_ids() {
        const auto answer = call("list_sheets");
        EXPECT_TRUE(answer.ok) << answer.text;
        std::vector<std::string> out;
        if (answer.ok) {
            for (const auto& info : json::parse(answer.text)) {
                out.push_back(info.at("id"));
            }
        }
        return out;
    }

    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    fs::path outside_ = dir_ / "outside";
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

TEST(PlantedFiles, EachCaseIsRefusedAndChangesNothingOutside) {
    struct Case {
        std::string name;
        std::function<void(Sandbox&)> plant;
        std::string command;
        json args;
        fake::Answer answer;
    };
    const std::string zero_big = "47.7 MiB; the limit is 16 MiB";
    const std::vector<Case> cases = {
        {"links at the temporary names of a save",
         [](Sandbox& t) { plant_temporary_links(t.folder_, "Normal.txt", t.outside_ / "victim"); },
         "save_sheet",
         {{"id", "Normal"}, {"text", "saved"}},
         fake::ok("null")},
        {"a named pipe",
         [](Sandbox& t) { ::mkfifo((t.folder_ / "pipe.txt").c_str(), 0666); },
         "open_sheet",
         {{"id", "pipe"}},
         fake::failed("Couldn't read " + q("pipe") + ": not a regular file")},
        {"a link to /dev/zero",
         [](Sandbox& t) { fs::create_symlink("/dev/zero", t.folder_ / "zero.txt"); },
         "open_sheet",
         {{"id", "zero"}},
         fake::failed("Couldn't read " + q("zero") + ": not a regular file")},
        {"a link to /dev/urandom",
         [](Sandbox& t) { fs::create_symlink("/dev/urandom", t.folder_ / "noise.txt"); },
         "open_sheet",
         {{"id", "noise"}},
         fake::failed("Couldn't read " + q("noise") + ": not a regular file")},
        {"a folder named x.txt",
         [](Sandbox& t) { fs::create_directory(t.folder_ / "x.txt"); },
         "open_sheet",
         {{"id", "x"}},
         fake::failed("Couldn't read " + q("x") + ": Is a directory (os error 21)")},
        {"a 50 MB file",
         [](Sandbox& t) { sparse_file(t.folder_ / "big.txt", 50'000'000); },
         "open_sheet",
         {{"id", "big"}},
         fake::failed(q("big") + " is too large to open as a sheet (" + zero_big + ")")},
        {"content that is not UTF-8",
         [](Sandbox& t) { put(t.folder_ / "latin1.txt", "caf\xE9"); },
         "open_sheet",
         {{"id", "latin1"}},
         fake::failed("Couldn't read " + q("latin1") + ": stream did not contain valid UTF-8")},
        {"an id with a NUL",
         [](Sandbox&) {},
         "open_sheet",
         {{"id", std::string("Normal\0x", 8)}},
         fake::failed("Couldn't read " + q(std::string("Normal\0x", 8)) + ": " +
                      q(std::string("Normal\0x", 8)) + " isn't a valid sheet id")},
    };
    for (const auto& c : cases) {
        Sandbox t;
        c.plant(t);
        const FolderMark untouched(t.outside_);
        EXPECT_TRUE(t.call("open_sheet", {{"id", "Normal"}}).ok) << c.name;
        EXPECT_EQ(t.call(c.command, c.args), c.answer) << c.name;
        EXPECT_TRUE(untouched.unchanged()) << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.folder_ / "Normal.txt"))) << c.name;
        // The next commands still answer, and the list holds the sheet and nothing planted.
        EXPECT_EQ(t.listed_ids(), std::vector<std::string>{"Normal"}) << c.name;
        EXPECT_TRUE(t.call("create_sheet").ok) << c.name;
        EXPECT_TRUE(t.call("open_sheet", {{"id", "Normal"}}).ok) << c.name;
    }
}

TEST(PlantedFiles, ASheetsFolderWithANulIsRefusedAndNothingIsWrittenWhereItIsCut) {
    Sandbox t;
    const FolderMark untouched(t.folder_);
    const std::string shown = t.folder_.string() + std::string("\0more", 5);
    {
        auto settings = state::lock(t.state_->current_settings);
        settings->sheets_folder = shown;
    }
    const auto refused = fake::failed("Couldn't read the sheets folder " + shown +
                                      ": the path contains a NUL character");
    EXPECT_EQ(t.call("list_sheets"), refused);
    EXPECT_EQ(t.call("create_sheet"), refused);
    EXPECT_EQ(t.call("initial_sheet"), refused);
    EXPECT_EQ(t.call("open_sheet", {{"id", "Normal"}}),
              fake::failed("Couldn't read " + q("Normal") + ": the path contains a NUL character"));
    EXPECT_TRUE(untouched.unchanged());
}

// settings.json and state.json that are devices, pipes or huge are refused unread: start-up and
// the last-sheet look-up go on as for an unreadable file, and writing them replaces the entry
// rather than writing through it.
TEST(PlantedConfigFiles, RefusedUnreadAndNeverWrittenThrough) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"a named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); },
         "not a regular file"},
        {"a 2 MiB file", [](const fs::path& p) { sparse_file(p, 2 * 1024 * 1024); },
         "the file is too large (2 MiB; the limit is 1 MiB)"},
    };
    // What is printed for a file: a regular file is kept beside itself and the line says where.
    const auto line = [](const Case& c, const fs::path& file) {
        std::string out = "mirel: could not read " + file.string() + ": " + c.reason;
        if (c.reason.starts_with("the file is too large")) {
            out += " (kept as " + file.string() + ".unreadable)";
        }
        return out + "\n";
    };
    for (const auto& c : cases) {
        TempDir home;
        const fs::path config = home / ".config" / "app.mirel.test";
        const fs::path outside = home / "outside";
        fs::create_directories(config);
        fs::create_directories(outside);
        put(outside / "victim", "precious");
        c.plant(config / "settings.json");
        c.plant(config / "state.json");
        plant_temporary_links(config, "state.json", outside / "victim");
        const FolderMark untouched(outside);

        testing::internal::CaptureStderr();
        auto state = AppState::init("app.mirel.test", {std::nullopt, std::nullopt, home.path()});
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(state) << c.name;
        const bool regular = fs::is_regular_file(config / "settings.json");
        EXPECT_EQ(printed, line(c, config / "settings.json") +
                               (regular ? line(c, config / "state.json") : ""))
            << c.name;
        EXPECT_EQ((*state)->settings(),
                  Settings::defaults(home / ".local/share/app.mirel.test/sheets"))
            << c.name;
        EXPECT_FALSE((*state)->first_run) << c.name;
        EXPECT_EQ((*state)->last_sheet(), std::nullopt) << c.name;

        (*state)->remember_last_sheet("Normal");
        EXPECT_EQ((*state)->last_sheet(), "Normal") << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config / "state.json"))) << c.name;
        EXPECT_TRUE(untouched.unchanged()) << c.name;
    }
}

} // namespace
