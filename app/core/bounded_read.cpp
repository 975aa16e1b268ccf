#include "app/core/bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "utf8/utf8.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

IoError not_regular(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return IoError::from_os(EISDIR);
    }
    return IoError::with_message(IoErrorKind::InvalidInput, "not a regular file");
}

IoError too_large(std::uint64_t size, std::uint64_t limit) {
    return IoError::with_message(
        IoErrorKind::FileTooLarge,
        fmt::format("the file is too large ({})", size_over_limit(size, limit)));
}

// Reads an open regular file whole, at most `limit` bytes of it, and closes it.
std::expected<std::string, IoError> read_open_file(int fd, std::uint64_t limit,
                                                   struct stat* metadata) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const IoError error = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (metadata != nullptr) {
        *metadata = st;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular(st));
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > limit) {
        ::close(fd);
        return std::unexpected(too_large(size, limit));
    }
    // Read straight into the string: the file's size plus one byte, so that a file read whole
    // ends with one short read of nothing; a file that grew meanwhile grows the string, up to
    // one byte past the limit, which is enough to know it is too large.
    std::string text;
    std::size_t used = 0;
    const std::size_t cap = static_cast<std::size_t>(limit) + 1;
    text.resize(std::min<std::size_t>(size > 0 ? size + 1 : 4096, cap));
    for (;;) {
        if (used == text.size()) {
            if (used >= cap) {
                ::close(fd);
                return std::unexpected(too_large(used, limit));
            }
            text.resize(std::min(text.size() * 2, cap));
        }
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used > limit) {
        return std::unexpected(too_large(used, limit));
    }
    text.resize(used);
    if (!utf8::is_valid(text)) {
        return std::unexpected(
            IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return text;
}

// Opens a regular file for reading. The kind of file is looked at before it is opened, so that
// no device or pipe is ever opened, and again once it is open, in case it was swapped between.
// O_NONBLOCK keeps a named pipe that slipped in anyway from stalling the open until some writer
// comes along; for a regular file it changes nothing.
std::expected<std::string, IoError> read_entry(int dir_fd, const char* name, bool follow,
                                               std::uint64_t limit, struct stat* metadata) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    if (!S_ISREG(st.st_mode)) {
        if (metadata != nullptr) {
            *metadata = st;
        }
        return std::unexpected(not_regular(st));
    }
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dir_fd, name, flags);
    if (fd < 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return read_open_file(fd, limit, metadata);
}

} // namespace

std::expected<std::string, IoError> read_text(const fs::path& path, std::uint64_t limit,
                                              struct stat* metadata) {
    if (auto refused = nul_in_path(path)) {
        return std::unexpected(std::move(*refused));
    }
    return read_entry(AT_FDCWD, path.c_str(), true, limit, metadata);
}

std::expected<std::string, IoError> read_text_at(int dir_fd, const char* name, std::uint64_t limit,
                                                 struct stat* metadata) {
    return read_entry(dir_fd, name, false, limit, metadata);
}

std::expected<std::optional<std::string>, IoError> read_optional(const fs::path& path,
                                                                 std::uint64_t limit) {
    auto text = read_text(path, limit);
    if (text) {
        return std::optional<std::string>(std::move(*text));
    }
    if (text.error().kind() == IoErrorKind::NotFound) {
        return std::optional<std::string>();
    }
    return std::unexpected(text.error());
}

std::string size_over_limit(std::uint64_t size, std::uint64_t limit) {
    // In tenths of the unit, rounded up, so that a size just over the limit never reads as the
    // limit itself.
    const auto in_units = [](std::uint64_t bytes) {
        constexpr std::uint64_t MIB = 1024 * 1024, GIB = 1024 * MIB;
        const std::uint64_t unit = bytes >= GIB ? GIB : MIB;
        const std::uint64_t tenths = bytes / unit * 10 + ((bytes % unit) * 10 + unit - 1) / unit;
        return std::pair{tenths, std::string_view(unit == GIB ? "GiB" : "MiB")};
    };
    const auto [size_tenths, size_unit] = in_units(size);
    const auto [limit_tenths, limit_unit] = in_units(limit);
    const auto number = [](std::uint64_t tenths) {
        return tenths % 10 == 0 ? fmt::format("{}", tenths / 10)
                                : fmt::format("{}.{}", tenths / 10, tenths % 10);
    };
    return fmt::format("{} {}; the limit is {} {}", number(size_tenths), size_unit,
                       number(limit_tenths), limit_unit);
}

} // namespace storage
