#pragma once

// The fixture of the sheet files', listing's and names' tests: a sheets folder in a temporary
// folder, sheet files with fixed modification times (so the list order is known) and the ids a
// listing gives.

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/core/sheet_listing.h"
#include "app/core/store_test_support.h"

namespace sheet_test {

using namespace store_test;

inline void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline std::vector<std::string> ids(const std::vector<SheetInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        out.push_back(s.id);
    }
    return out;
}

class SheetFolder : public testing::Test {
protected:
    // A sheet file with a fixed modification time, so list order is known.
    void sheet(const std::string& id, const std::string& text = "1 + 1\n", time_t sec = 1000) {
        put(folder_ / (id + ".txt"), text);
        set_mtime(folder_ / (id + ".txt"), sec);
    }
    std::vector<std::string> listed() {
        const auto got = sheets::list(folder_);
        EXPECT_TRUE(got) << got.error().to_string();
        return got ? ids(*got) : std::vector<std::string>{};
    }

    TempDir dir_;
    fs::path folder_ = dir_ / "sheets";
    void SetUp() override { fs::create_directory(folder_); }
};

} // namespace sheet_test
