#pragma once

// Reading a file whole as UTF-8 text, never more than a limit of it: only regular files are read,
// so a device, a pipe or a huge file can neither hang the reader nor fill memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "app/core/io_error.h"

namespace storage {

// The most a configuration file (settings.json, state.json) may hold; anything larger is refused
// unread, so a file grown by mistake or planted on purpose can't hold up start-up or fill memory.
inline constexpr std::uint64_t CONFIG_FILE_LIMIT = 1024 * 1024;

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

} // namespace storage
