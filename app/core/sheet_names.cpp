#include "app/core/sheet_names.h"
#include "app/core/sheet_listing.h"
#include "engine/sheet.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace sheets {

namespace {

constexpr std::string_view extension = ".txt";

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.well_formed && (d.c <= 0x1F || (d.c >= 0x7F && d.c <= 0x9F))) {
            return true;
        }
        i += d.length;
    }
    return false;
}

std::string display(const fs::path& folder) {
    return utf8::lossy(folder.native());
}

// Whether anything at all (a file, folder, link, …) has exactly this path. The free-name tests
// only see listed sheets; this keeps create and rename from replacing a file the list leaves out.
std::expected<bool, IoError> occupied(const fs::path& p) {
    if (holds_nul(p)) {
        return std::unexpected(nul_in_path());
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return std::unexpected(IoError::last_os_error());
}

bool same_entry(const fs::path& a, const fs::path& b) {
    struct stat sa, sb;
    return !holds_nul(a) && !holds_nul(b) && ::lstat(a.c_str(), &sa) == 0 &&
           ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames without ever replacing an existing file. Where the file system can't promise that
// (no RENAME_NOREPLACE), the caller's check that the new name is unoccupied has to do.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// Names of free-name candidates that may be passed over because some file the list leaves out
// holds them, before create gives up: the search must end even when the folder is full of such
// files or the file system answers strangely.
constexpr std::uint64_t MAX_OCCUPIED_NAMES = 10'000;

} // namespace

std::string other_version_name(std::string_view id) {
    constexpr std::string_view suffix = " (other version)";
    // 255 bytes of file name less ".txt", and room for " 99999".
    constexpr std::size_t room = 251 - 6 - suffix.size();
    std::size_t cut = std::min(id.size(), room);
    while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) {
        --cut; // never split a character
    }
    return std::string(id.substr(0, cut)) + std::string(suffix);
}

std::expected<SheetInfo, std::string> create(const fs::path& folder, std::string_view text,
                                             std::string_view base) {
    const auto listed = list(folder);
    if (!listed) {
        return std::unexpected(fmt::format("Couldn't read the sheets folder {}: {}",
                                           display(folder), listed.error().to_string()));
    }
    std::unordered_set<std::string> taken;
    for (const auto& sheet : *listed) {
        taken.insert(lower(sheet.id));
    }

    std::uint64_t passed_over = 0;
    for (std::uint64_t n = 1;; ++n) {
        const std::string name = n == 1 ? std::string(base) : fmt::format("{} {}", base, n);
        if (taken.contains(lower(name))) {
            continue;
        }
        const auto file = path(folder, name);
        if (!file) {
            return std::unexpected(
                fmt::format("Couldn't create \u201c{}\u201d: {}", name, file.error().to_string()));
        }
        const auto busy = occupied(*file);
        if (!busy) {
            return std::unexpected(
                fmt::format("Couldn't create \u201c{}\u201d: {}", name, busy.error().to_string()));
        }
        if (*busy) {
            // A file the list leaves out holds this name: never replace it.
            if (++passed_over >= MAX_OCCUPIED_NAMES) {
                return std::unexpected(fmt::format(
                    "Couldn't create \u201c{}\u201d: every name up to \u201c{}\u201d is taken",
                    base, name));
            }
            continue;
        }
        if (auto written = storage::atomic_write(*file, text); !written) {
            return std::unexpected(fmt::format("Couldn't create \u201c{}\u201d: {}", name,
                                               written.error().to_string()));
        }
        auto summary = info(folder, name);
        if (!summary) {
            return std::unexpected(
                fmt::format("Couldn't read \u201c{}\u201d: {}", name, summary.error().to_string()));
        }
        return std::move(*summary);
    }
}

bool check_available(const std::vector<SheetInfo>& listed, std::string_view new_name,
                     std::string_view except_id) {
    const std::string wanted = lower(new_name);
    return std::none_of(listed.begin(), listed.end(), [&](const SheetInfo& sheet) {
        return sheet.id != except_id && lower(sheet.id) == wanted;
    });
}

std::expected<SheetInfo, std::string> rename(const fs::path& folder, std::string_view old_id,
                                             std::string_view new_name) {
    const std::string_view name = trim_white_space(new_name);
    if (name.empty()) {
        return std::unexpected("A sheet needs a name");
    }
    if (name.find_first_of("/:") != std::string_view::npos) {
        return std::unexpected("Sheet names can't contain / or :");
    }
    if (name.front() == '.') {
        return std::unexpected("Sheet names can't start with a dot");
    }
    if (has_control_character(name)) {
        return std::unexpected("Sheet names can't contain line breaks or control characters");
    }
    if (name.size() > 251) {
        return std::unexpected("That name is too long");
    }
    const auto old_path = path(folder, old_id);
    if (!old_path) {
        return std::unexpected(old_path.error().to_string());
    }
    if (!exists(folder, old_id)) {
        return std::unexpected(fmt::format("There's no sheet called \u201c{}\u201d", old_id));
    }
    if (name == old_id) {
        auto summary = info(folder, old_id);
        if (!summary) {
            return std::unexpected(summary.error().to_string());
        }
        return std::move(*summary);
    }
    const auto listed = list(folder);
    if (!listed) {
        return std::unexpected(fmt::format("Couldn't read the sheets folder {}: {}",
                                           display(folder), listed.error().to_string()));
    }
    if (!check_available(*listed, name, old_id)) {
        return std::unexpected(fmt::format("There's already a sheet called \u201c{}\u201d", name));
    }
    const auto new_path = path(folder, name);
    if (!new_path) {
        return std::unexpected(new_path.error().to_string());
    }

    // A file the list leaves out may hold the new name; it must never be replaced. On a file
    // system that ignores case, a change of case alone finds the sheet itself there.
    const bool itself = same_entry(*old_path, *new_path);
    const auto busy = occupied(*new_path);
    if (!itself && busy && *busy) {
        return std::unexpected(
            fmt::format("There's already a file called \u201c{}{}\u201d in the sheets folder", name,
                        extension));
    }
    const int moved = itself ? ::rename(old_path->c_str(), new_path->c_str())
                             : rename_no_replace(*old_path, *new_path);
    if (moved != 0) {
        if (errno == EEXIST) {
            return std::unexpected(
                fmt::format("There's already a file called \u201c{}{}\u201d in the sheets folder",
                            name, extension));
        }
        return std::unexpected(fmt::format("Couldn't rename \u201c{}\u201d: {}", old_id,
                                           IoError::last_os_error().to_string()));
    }
    auto summary = info(folder, name);
    if (!summary) {
        return std::unexpected(summary.error().to_string());
    }
    return std::move(*summary);
}

} // namespace sheets
