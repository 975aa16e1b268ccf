#include "app/core/atomic_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "expected/try.h"
#include "utf8/utf8.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

// A path split the way the write needs it: the folder holding the target (empty for a bare name,
// which means the current folder) and the target's file name.
struct Parts {
    fs::path parent;
    fs::path name;
};

// Takes the path's components, leaving out empty ones (a trailing slash) and "." after the
// first, and splits them into the parent (everything but the last component) and the file name
// (the last component when it is a normal name, not "." or ".."). The root folder and the empty
// path have no parent.
std::expected<Parts, IoError> split(const fs::path& path) {
    std::vector<fs::path> components;
    bool rooted = false;
    for (const fs::path& component : path) {
        if (component == "/") {
            rooted = true;
        } else if (!component.empty() && (component != "." || (components.empty() && !rooted))) {
            components.push_back(component);
        }
    }
    if (components.empty()) {
        return std::unexpected(
            IoError::with_message(IoErrorKind::Other, "the path has no parent directory"));
    }
    if (components.back() == "." || components.back() == "..") {
        return std::unexpected(
            IoError::with_message(IoErrorKind::Other, "the path has no file name"));
    }
    Parts parts;
    parts.name = components.back();
    components.pop_back();
    if (rooted) {
        parts.parent = "/";
    }
    for (const auto& component : components) {
        parts.parent /= component;
    }
    return parts;
}

// Creates the folder and every missing folder above it (0777 less the umask); an existing
// folder is fine.
std::expected<void, IoError> create_dir_all(const fs::path& dir) {
    if (dir.empty()) {
        return {};
    }
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return std::unexpected(IoError::from_os(error.value()));
    }
    return {};
}

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr std::size_t RANDOM_DIGITS = 16;

// Eight random bytes as 16 hexadecimal digits, from the kernel's generator; should it have
// nothing to give (very early at boot), the clock and an address stand in: the name then is only
// harder to guess, and creating the file new is what keeps the write safe.
std::string random_part() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
               static_cast<std::uint64_t>(now.tv_sec) ^ reinterpret_cast<std::uintptr_t>(&now);
    }
    return fmt::format("{:016x}", bits);
}

// The hidden temporary name: "." + name + "." + pid + "-" + counter + "-" + random + ".tmp". A
// file system refuses names longer than NAME_MAX bytes, and a sheet's own name may use nearly all
// of them; the part taken from the target's name is then shortened (at a character boundary) so
// the write still works. The process id, counter and random part alone keep the names apart.
std::string temporary_name(const std::string& name, std::uint64_t seq) {
    const std::string suffix =
        fmt::format(".{}-{}-{}{}", ::getpid(), seq, random_part(), TEMPORARY_SUFFIX);
    std::string stem = utf8::lossy(name);
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut; // never split a character
        }
        stem.resize(cut);
    }
    return "." + stem + suffix;
}

// The process-wide counter that numbers temporary files; 0 at start, never reset.
std::uint64_t next_seq() {
    static std::atomic<std::uint64_t> seq{0};
    return seq.fetch_add(1, std::memory_order_relaxed);
}

// Names tried before a write gives up because every temporary name it drew was taken: with 64
// random bits a second clash means someone is planting names, not bad luck.
constexpr int TEMPORARY_ATTEMPTS = 8;

// Creates the temporary file new beside the target: never through an entry already there (a
// planted link or file under the name makes the attempt fail, and another name is drawn).
// Gives the open file and its path.
std::expected<std::pair<int, fs::path>, IoError> create_temporary(const fs::path& parent,
                                                                  const std::string& name) {
    const std::uint64_t seq = next_seq();
    int error = EEXIST;
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS && error == EEXIST; ++attempt) {
        fs::path temp = parent / temporary_name(name, seq);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return std::pair{fd, std::move(temp)};
        }
        error = errno;
    }
    return std::unexpected(IoError::from_os(error));
}

std::expected<void, IoError> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::last_os_error());
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The read and write bits of the file the target names now (links followed), which its
// replacement keeps: a sheet kept private stays private after an edit. None when there is no
// such file, and then the new file takes the default mode.
std::optional<mode_t> mode_to_keep(const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return st.st_mode & 0666;
}

// Gives the open temporary file the kept bits. A file system that can't store them (some
// mounts refuse every change of mode) is fine as long as the file is no more open than the old
// one was; otherwise the write fails rather than open the file up.
std::expected<void, IoError> restrict_mode(int fd, mode_t keep) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if ((st.st_mode & 07777) == keep || ::fchmod(fd, keep) == 0) {
        return {};
    }
    const IoError refused = IoError::last_os_error();
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777 & ~keep) == 0) {
        return {};
    }
    return std::unexpected(refused);
}

// Puts the written temporary file in the target's place: over it, or, when an existing target
// must be kept, only where no entry of that name exists (AlreadyExists otherwise).
std::expected<void, IoError> move_into_place(const fs::path& temp, const fs::path& target,
                                             Existing existing) {
    if (existing == Existing::replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            return std::unexpected(IoError::last_os_error());
        }
        return {};
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(IoError::last_os_error());
    }
    // A file system without the no-replace flag: a hard link is never made over an entry.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    ::unlink(temp.c_str());
    return {};
}

// Writes the open temporary file and moves it into the target's place (the steps whose failure
// must remove the temporary file). Closes the file in every case.
std::expected<void, IoError> write_and_replace(int fd, const fs::path& temp, const fs::path& target,
                                               std::string_view content, std::optional<mode_t> keep,
                                               Existing existing) {
    std::expected<void, IoError> written;
    if (keep) {
        written = restrict_mode(fd, *keep);
    }
    if (written) {
        written = write_all(fd, content);
    }
    if (written && ::fsync(fd) != 0) {
        written = std::unexpected(IoError::last_os_error());
    }
    ::close(fd);
    if (!written) {
        return written;
    }
    return move_into_place(temp, target, existing);
}

void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return; // the write has succeeded; the flush is only extra safety
    }
    ::fsync(fd);
    ::close(fd);
}

// A temporary file is left alone until it has not been written for this long: a write that is
// still going on (in another process, or on another machine whose Mirel shares the folder
// through a syncing tool, where process ids mean nothing) finishes well within it.
constexpr std::time_t STALE_AFTER_SECONDS = 60;

// Whether the text is decimal digits without a leading zero (0 itself aside) that fit `out`.
template <class T> bool parse_number(std::string_view text, T& out) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::expected<void, IoError> atomic_write(const fs::path& target, std::string_view content,
                                          Existing existing) {
    if (auto refused = nul_in_path(target)) {
        return std::unexpected(std::move(*refused));
    }
    const Parts parts = TRY(split(target));
    TRY(create_dir_all(parts.parent));
    const std::optional<mode_t> keep =
        existing == Existing::replace ? mode_to_keep(target) : std::nullopt;
    const auto [fd, temp_path] = TRY(create_temporary(parts.parent, parts.name.native()));
    auto replaced = write_and_replace(fd, temp_path, target, content, keep, existing);
    if (!replaced) {
        ::unlink(temp_path.c_str()); // the target is untouched; leave nothing else behind
        return replaced;
    }
    sync_folder(parts.parent);
    return {};
}

std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(TEMPORARY_SUFFIX)) {
        return std::nullopt;
    }
    std::string_view rest = name.substr(0, name.size() - TEMPORARY_SUFFIX.size());
    // The random part, which older versions did not add.
    if (const auto dash = rest.rfind('-');
        dash != std::string_view::npos && rest.size() - dash - 1 == RANDOM_DIGITS &&
        rest.substr(dash + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
        const std::string_view before = rest.substr(0, dash);
        // "-<counter>" must come before it; otherwise the 16 digits were the counter itself.
        if (const auto dash2 = before.rfind('-'); dash2 != std::string_view::npos) {
            std::uint64_t counter;
            if (parse_number(before.substr(dash2 + 1), counter) && before.rfind('.') < dash2) {
                rest = before;
            }
        }
    }
    const auto dash = rest.rfind('-');
    const auto dot = rest.rfind('.');
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot > dash || dot < 2) {
        return std::nullopt; // a target name of at least one byte between the two dots
    }
    std::uint64_t counter;
    pid_t pid;
    if (!parse_number(rest.substr(dash + 1), counter) ||
        !parse_number(rest.substr(dot + 1, dash - dot - 1), pid) || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::vector<std::string> remove_stale_temporaries(const fs::path& folder) {
    std::vector<std::string> removed;
    if (nul_in_path(folder)) {
        return removed;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return removed;
    }
    const pid_t self = ::getpid();
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const auto owner = temporary_owner(entry->d_name);
        if (!owner) {
            continue;
        }
        // Only a process that is gone: a running one may be in the middle of this very write.
        // This process has not begun writing here yet, so a temporary bearing its id is left
        // from an earlier process that had the same id.
        if (*owner != self && (::kill(*owner, 0) == 0 || errno != ESRCH)) {
            continue;
        }
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_mtim.tv_sec > now - STALE_AFTER_SECONDS) {
            continue;
        }
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            removed.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace storage
