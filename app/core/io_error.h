#pragma once

// The error value of every file operation of the sheet store: what went wrong, as far as callers
// care, with the program's own message or the operating system's error number.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// What went wrong, as far as callers care. NotFound, InvalidInput, InvalidData and Other are the
// kinds the program tests or produces itself; the others are the operating system's error numbers
// sorted into kinds of their own, which callers only pass on.
enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    StorageFull,
    FileTooLarge,
    InvalidFilename,
    Interrupted,
    Unsupported,
    OutOfMemory,
    InvalidInput,
    InvalidData,
    Other,
    Uncategorized,
};

// The error value of the sheet store's file operations: a kind and either a message of the
// program's own or the operating system's error number.
class IoError {
public:
    // From an operating-system error number (errno); the kind follows from the number.
    static IoError from_os(int code);
    // From the calling thread's current errno.
    static IoError last_os_error();
    // With a message of the program's own.
    static IoError with_message(IoErrorKind kind, std::string message);

    IoErrorKind kind() const { return kind_; }
    // The operating system's error number, when the error came from the system.
    std::optional<int> os_error() const;

    // The message, or the system's description of the error number followed by
    // " (os error N)", e.g. "No such file or directory (os error 2)".
    std::string to_string() const;

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    IoError(IoErrorKind kind, int code, std::string message)
        : kind_(kind), code_(code), message_(std::move(message)) {}

    IoErrorKind kind_;
    int code_;            // errno value; 0 when the error carries a message instead
    std::string message_; // empty for system errors
};

namespace storage {

// The system calls take paths as C strings, which end at the first NUL: a path holding one would
// silently stand for another file, so it is refused with this error (InvalidInput, "the path
// contains a NUL character"). None for every other path.
std::optional<IoError> nul_in_path(const std::filesystem::path& path);

} // namespace storage
