#pragma once

// The two file operations through which the core writes and reads its own files (sheets,
// settings.json, state.json), and the error value of every file operation of the sheet store.
//
// Every file the core writes goes through storage::atomic_write, so a reader of the folder or
// of the file sees either the old file or the new one, never a half-written one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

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

// Writes `content` as the whole new content of the file at `target`: creates the target's folder
// and all missing folders above it, writes a hidden temporary file beside the target
// (".<name>.<pid>-<counter>.tmp"), flushes it to disk, renames it over the target and flushes the
// folder. On failure the target is untouched and the temporary file removed; only a crash between
// creating the temporary file and the rename can leave it behind (the sheet list and the folder
// watcher ignore hidden files).
std::expected<void, IoError> atomic_write(const std::filesystem::path& target,
                                          std::string_view content);

// Reads the whole file as UTF-8 text. A missing file gives std::nullopt; every other failure,
// content that is not valid UTF-8 included (InvalidData, "stream did not contain valid UTF-8"),
// is returned.
std::expected<std::optional<std::string>, IoError> read_optional(const std::filesystem::path& path);

// Reads the whole file as UTF-8 text (following symbolic links); a missing file is an error of
// kind NotFound, content that is not valid UTF-8 one of kind InvalidData. With `metadata`, the
// opened file's metadata is stored there before the content is read.
std::expected<std::string, IoError> read_text(const std::filesystem::path& path,
                                              struct stat* metadata = nullptr);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace storage
