#pragma once

// A fresh folder on a real file system for tests and benchmarks, removed with everything in it
// at the end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace test_support {

class TempDir {
public:
    // A new folder in `parent` (by default the system's temporary folder), named from `prefix`
    // and six random characters. Aborts when it cannot be made: nothing a test does makes sense
    // without it.
    explicit TempDir(std::string_view prefix = "mirel-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const {
        return path_ / rest;
    }

private:
    std::filesystem::path path_;
};

} // namespace test_support
