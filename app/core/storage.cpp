#include "app/core/storage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// ---- IoError ----------------------------------------------------------------------------------

namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
    case ENOENT:
        return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return IoErrorKind::PermissionDenied;
    case EEXIST:
        return IoErrorKind::AlreadyExists;
    case ENOTDIR:
        return IoErrorKind::NotADirectory;
    case EISDIR:
        return IoErrorKind::IsADirectory;
    case ENOTEMPTY:
        return IoErrorKind::DirectoryNotEmpty;
    case EROFS:
        return IoErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT:
        return IoErrorKind::StorageFull;
    case EFBIG:
        return IoErrorKind::FileTooLarge;
    case ENAMETOOLONG:
        return IoErrorKind::InvalidFilename;
    case EINTR:
        return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
        return IoErrorKind::Unsupported;
    case ENOMEM:
        return IoErrorKind::OutOfMemory;
    case EINVAL:
        return IoErrorKind::InvalidInput;
    default:
        return IoErrorKind::Uncategorized;
    }
}

} // namespace

IoError IoError::from_os(int code) {
    return IoError(kind_of(code), code, {});
}

IoError IoError::last_os_error() {
    return from_os(errno);
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
    return IoError(kind, 0, std::move(message));
}

std::optional<int> IoError::os_error() const {
    if (code_ == 0) {
        return std::nullopt;
    }
    return code_;
}

std::string IoError::to_string() const {
    if (code_ == 0) {
        return message_;
    }
    char buf[256];
    // GNU strerror_r: returns the description, which may or may not live in buf.
    const char* description = strerror_r(code_, buf, sizeof buf);
    return fmt::format("{} (os error {})", description, code_);
}

namespace storage {

// ---- UTF-8 ------------------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or, when it is ill-formed,
// the negated length of its maximal invalid subpart (at least 1): the longest prefix that could
// still have begun a well-formed sequence, which is replaced by one U+FFFD.
int sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        return 1;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) {
            lo = 0xA0; // no overlong forms
        } else if (b0 == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) {
            return -i;
        }
        const unsigned char b = byte(i);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            return -i;
        }
    }
    return need + 1;
}

} // namespace

bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are by far the most common content of sheets: skip them eight at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            i += 8;
        }
        if (i >= bytes.size()) {
            break;
        }
        const int n = sequence_length(bytes.substr(i));
        if (n < 0) {
            return false;
        }
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

// ---- Paths ------------------------------------------------------------------------------------

namespace {

// A path split the way the write needs it: the folder holding the target ("" for a bare name,
// which means the current folder) and the target's file name.
struct Parts {
    std::string parent;
    std::string name;
};

// Splits a path into its components, skipping empty ones and "." after the first, and takes the
// parent (everything but the last component) and the file name (the last component when it is
// a normal name, not "." or ".."). The root folder and the empty path have no parent.
std::expected<Parts, IoError> split(const std::string& path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> components;
    std::string_view rest = path;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || (part == "." && !(first && !rooted))) {
            first = false;
            continue;
        }
        first = false;
        components.push_back(part);
    }
    if (components.empty()) {
        return std::unexpected(
            IoError::with_message(IoErrorKind::Other, "the path has no parent directory"));
    }
    const std::string_view last = components.back();
    if (last == "." || last == "..") {
        return std::unexpected(
            IoError::with_message(IoErrorKind::Other, "the path has no file name"));
    }
    Parts parts;
    parts.name = std::string(last);
    if (rooted) {
        parts.parent.push_back('/');
    }
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (!parts.parent.empty() && parts.parent.back() != '/') {
            parts.parent += '/';
        }
        parts.parent += components[i];
    }
    return parts;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and every missing folder above it (0777 less the umask); an existing
// folder is fine. Returns the error of the first mkdir that failed for another reason.
std::expected<void, IoError> create_dir_all(const std::string& dir) {
    if (dir.empty() || dir == "/") {
        return {};
    }
    if (::mkdir(dir.c_str(), 0777) == 0) {
        return {};
    }
    const int err = errno;
    if (err == ENOENT) {
        const std::size_t slash = dir.find_last_of('/');
        if (slash != std::string::npos) {
            if (auto up = create_dir_all(dir.substr(0, slash)); !up) {
                return up;
            }
            if (::mkdir(dir.c_str(), 0777) == 0) {
                return {};
            }
            const int again = errno;
            if (is_dir(dir)) {
                return {};
            }
            return std::unexpected(IoError::from_os(again));
        }
    } else if (is_dir(dir)) {
        return {}; // EEXIST, or a folder that exists but refuses mkdir for another reason
    }
    return std::unexpected(IoError::from_os(err));
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    if (dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

// The hidden temporary name: "." + name + "." + pid + "-" + counter + ".tmp". A file system
// refuses names longer than NAME_MAX bytes, and a sheet's own name may use nearly all of them;
// the part taken from the target's name is then shortened (at a character boundary) so the
// write still works. The process id and counter alone keep temporary names apart.
std::string temporary_name(const std::string& name, std::uint64_t seq) {
    const std::string suffix = fmt::format(".{}-{}.tmp", ::getpid(), seq);
    std::string stem = utf8_lossy(name);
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

// Writes the temporary file and renames it over the target (the steps whose failure must
// remove the temporary file). Closes the file in every case.
std::expected<void, IoError> write_and_replace(const std::string& temp, const std::string& target,
                                               std::string_view content) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(IoError::last_os_error());
    }
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0) {
        written = std::unexpected(IoError::last_os_error());
    }
    ::close(fd);
    if (!written) {
        return written;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return {};
}

void sync_folder(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return; // the write has succeeded; the flush is only extra safety
    }
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// ---- Operations -------------------------------------------------------------------------------

std::expected<void, IoError> atomic_write(const std::filesystem::path& target,
                                          std::string_view content) {
    const auto parts = split(target.native());
    if (!parts) {
        return std::unexpected(parts.error());
    }
    if (auto created = create_dir_all(parts->parent); !created) {
        return created;
    }
    const std::string temp = join(parts->parent, temporary_name(parts->name, next_seq()));
    auto replaced = write_and_replace(temp, target.native(), content);
    if (!replaced) {
        ::unlink(temp.c_str()); // the target is untouched; leave nothing else behind
        return replaced;
    }
    sync_folder(parts->parent);
    return {};
}

std::expected<std::string, IoError> read_text(const std::filesystem::path& path,
                                              struct stat* metadata) {
    // O_NONBLOCK changes nothing for files and folders, but keeps a named pipe put in a file's
    // place from stalling the reader (and the lock it may hold) until some writer comes along.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(IoError::last_os_error());
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const IoError error = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(error);
    }
    if (metadata != nullptr) {
        *metadata = st;
    }
    // Read straight into the string: the file's size (plus one byte, so that a file read whole
    // ends with one short read of nothing), growing when the file grew meanwhile.
    std::string text;
    std::size_t used = 0;
    text.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                      : 4096);
    for (;;) {
        if (used == text.size()) {
            text.resize(text.size() * 2);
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
    text.resize(used);
    ::close(fd);
    if (!is_utf8(text)) {
        return std::unexpected(
            IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return text;
}

std::expected<std::optional<std::string>, IoError>
read_optional(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (text) {
        return std::optional<std::string>(std::move(*text));
    }
    if (text.error().kind() == IoErrorKind::NotFound) {
        return std::optional<std::string>();
    }
    return std::unexpected(text.error());
}

} // namespace storage
