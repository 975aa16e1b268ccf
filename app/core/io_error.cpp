/*
 * Sorts system error numbers into kinds and turns an error back into text. Both from_os and
 * with_message end in the private constructor, and a code of 0 marks an error that carries its own
 * message. os_error and to_string branch on that code alone, never on the kind.
 */
#include "app/core/io_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace {

// Numbers may share a kind, as EACCES and EPERM do, and an unlisted one becomes Uncategorized.
// from_os stores the number as well, so to_string can still tell them apart.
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

// Later library calls may overwrite errno, so call this directly after the call that failed.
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

std::optional<IoError> nul_in_path(const std::filesystem::path& path) {
    // The search covers the string's whole stored length; through c_str() it would end at the very
    // NUL it looks for.
    if (path.native().find('\0') == std::string::npos) {
        return std::nullopt;
    }
    return IoError::with_message(IoErrorKind::InvalidInput, "the path contains a NUL character");
}

} // namespace storage
