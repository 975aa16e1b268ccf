#pragma once

// One sheet's file: "<id>.txt", UTF-8 text, directly in the sheets folder. Turns a sheet id into
// its path, reads the sheet, summarises it, tells whether it exists, saves over it (the one
// write every save of the core goes through) and hands it to the desktop's trash. Keeps no
// state: every operation gets the folder and works on what the disk holds now.

#include "app/core/session.h"
#include "app/core/storage.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/stat.h>

// The summary of one sheet.
struct SheetInfo {
    std::string id;
    std::string name; // the display name, always equal to the id
    // "\n" characters, plus one when the text after the last one is not empty.
    std::uint64_t lines = 0;
    // Modification time in milliseconds since the Unix epoch; 0 when unknown or before 1970.
    std::uint64_t modified = 0;

    friend bool operator==(const SheetInfo&, const SheetInfo&) = default;
};

// {"id":…,"name":…,"lines":…,"modified":…} in this order.
void to_json(nlohmann::ordered_json& j, const SheetInfo& info);

namespace sheets {

// The sheet's file path: the folder joined with "<id>.txt". An id that is empty, starts with
// "." or holds NUL, "/" or "\" is refused (InvalidInput, "“{id}” isn't a valid sheet id").
std::expected<std::filesystem::path, IoError> path(const std::filesystem::path& folder,
                                                   std::string_view id);

// The whole text of a sheet (following a symbolic link), read as storage::read_text reads: only
// a regular file, only valid UTF-8. A file larger than MAX_SHEET_BYTES (the engine's limit on
// the text of a sheet) is refused unread, so that a huge file, or a link to a device that never
// ends, can't fill memory or hold up the commands waiting for the session lock: FileTooLarge
// and the message "“{id}” is too large to open as a sheet ({size}; the limit is {limit})". With
// `metadata`, the metadata of the file read is stored there.
std::expected<std::string, IoError> read(const std::filesystem::path& folder, std::string_view id,
                                         struct stat* metadata = nullptr);

// The summary of a sheet; fails when the file is missing, unreadable, not a regular file, too
// large or not UTF-8.
std::expected<SheetInfo, IoError> info(const std::filesystem::path& folder, std::string_view id);

// True when the id is valid and names a regular file in the folder (links followed).
bool exists(const std::filesystem::path& folder, std::string_view id);

// Why a sheet's text was not saved: `reason` as it follows "Couldn't save “{id}”: " in the exit
// save's lines, and `message`, the whole sentence a page shows.
struct SaveFailure {
    std::string reason;
    std::string message;
};

// Writes `text` over the sheet's file (atomically, creating it when it is missing) and records
// it as the sheet's disk text in the session. Every save of the core goes through here (the
// page's save, the write-back on reopening a sheet, the exit save, the unsaved texts left in the
// old folder at a folder change), so every one makes the same checks: a text the reader would
// refuse as too large is not saved; a file that holds something no sheet can be (too large, not
// UTF-8) is never written over; and when the file holds another program's text that the editor
// never showed (written after the core last knew the file, or reported by the watcher and not
// yet taken into the editor), that text is first kept as a sheet of its own named by
// other_version_name, so that saving over it loses nothing. The caller holds the session lock.
std::expected<void, SaveFailure> write(const std::filesystem::path& folder, Session& session,
                                       std::string_view id, std::string_view text);

// The desktop's trash service: moves the file at the path to the trash, or fails with the
// service's description (host::Files::move_to_trash).
using TrashCall = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Moves a sheet's file to the desktop trash with the trash service; nothing, or a message. The
// file is not removed any other way.
std::expected<void, std::string> trash(const std::filesystem::path& folder, std::string_view id,
                                       const TrashCall& move_to_trash);

// ----- Shared with the listing -----

// The number of lines of a text: its "\n" characters, plus one when the text after the last one
// is not empty.
std::uint64_t count_lines(std::string_view text);

// A file's modification time in milliseconds since the epoch: 0 before 1970, the largest value
// when the milliseconds don't fit.
std::uint64_t modified_ms(const struct stat& st);

// The system calls take C strings, which end at the first NUL: a path holding one would stand
// for another file, so such a path is refused with nul_in_path.
bool holds_nul(const std::filesystem::path& p);
IoError nul_in_path();

} // namespace sheets
