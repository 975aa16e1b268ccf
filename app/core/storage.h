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
#include <sys/types.h>
#include <vector>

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

// The most a configuration file (settings.json, state.json) may hold; anything larger is refused
// unread, so a file grown by mistake or planted on purpose can't hold up start-up or fill memory.
inline constexpr std::uint64_t CONFIG_FILE_LIMIT = 1024 * 1024;

// What atomic_write does with a target that already exists.
enum class Existing {
    replace, // the new file takes its place
    keep,    // the write fails with AlreadyExists and the old file stays
};

// Writes `content` as the whole new content of the file at `target`: creates the target's folder
// and all missing folders above it, writes a hidden temporary file beside the target
// (".<name>.<pid>-<counter>-<random>.tmp"), flushes it to disk, renames it over the target and
// flushes the folder. The temporary file is always created new, never opened through an entry
// that is already there (a link planted under the name cannot redirect the write), and its
// random part keeps its name from being guessed; a clash draws another one. A replaced file's
// read and write bits are kept (never opened up: where the file system can't store them and
// the new file would be more open, the write fails); a new file takes 0666 less the umask. On
// failure the target is untouched and the temporary file removed; only a crash between creating
// the temporary file and the rename can leave it behind (the sheet list and the folder watcher
// ignore hidden files, and remove_stale_temporaries clears it at the next start).
std::expected<void, IoError> atomic_write(const std::filesystem::path& target,
                                          std::string_view content,
                                          Existing existing = Existing::replace);

// Reads the whole file as UTF-8 text, at most `limit` bytes of it. A missing file gives
// std::nullopt; every other failure is returned: content that is not valid UTF-8
// (InvalidData, "stream did not contain valid UTF-8"), anything but a regular file, and a file
// larger than the limit (FileTooLarge).
std::expected<std::optional<std::string>, IoError>
read_optional(const std::filesystem::path& path, std::uint64_t limit = CONFIG_FILE_LIMIT);

// Reads the whole file as UTF-8 text (following symbolic links). Only a regular file is read:
// a folder gives "Is a directory", a device, pipe or socket a refusal of kind InvalidInput, all
// without reading a byte. A file larger than `limit` bytes is refused (FileTooLarge) without
// holding more than the limit in memory. A missing file is an error of kind NotFound, content
// that is not valid UTF-8 one of kind InvalidData. With `metadata`, the opened file's metadata
// is stored there before the content is read (also when it is then refused as too large).
std::expected<std::string, IoError> read_text(const std::filesystem::path& path,
                                              std::uint64_t limit, struct stat* metadata = nullptr);

// The same for the entry `name` of the folder open as `dir_fd`; a symbolic link at that name is
// refused instead of followed.
std::expected<std::string, IoError> read_text_at(int dir_fd, const char* name, std::uint64_t limit,
                                                 struct stat* metadata = nullptr);

// "47.7 MiB; the limit is 16 MiB": a size that is over a limit, and the limit, for messages.
std::string size_over_limit(std::uint64_t size, std::uint64_t limit);

// The process id in the name of a temporary file of atomic_write, or none when the name is not
// one: "." + a target name + "." + process id + "-" + counter, then "-" and 16 hexadecimal
// digits (or nothing, as older versions named them), and ".tmp".
std::optional<pid_t> temporary_owner(std::string_view name);

// Removes from the folder the temporary files of atomic writes left by processes that are gone
// (killed in the middle of a write). Meant for the start of the program, before it writes into
// the folder: a temporary bearing this process's own id is then one of an earlier process that
// had the same id. Only regular files named exactly as atomic_write names them are removed,
// never one of a process still running, nor one written less than a minute ago (a write still
// under way elsewhere, such as on another machine sharing the folder). Gives the names removed;
// failures (a folder that can't be read, a file that can't be removed) are passed over.
std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& folder);

} // namespace storage
