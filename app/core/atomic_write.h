#pragma once

// The one way the core writes its own files (sheets, settings.json, state.json): a reader of the
// folder or of the file sees either the old file or the new one, never a half-written one. And
// the clearing of the temporary files that writes cut short by a kill leave behind.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "app/core/io_error.h"

namespace storage {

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
