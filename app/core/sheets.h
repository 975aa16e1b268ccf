#pragma once

// The sheet files: one UTF-8 text file "<id>.txt" per sheet, directly in the sheets folder.
// Turns sheet ids into paths, summarises sheets, lists the folder in its fixed order, creates
// sheets with free names, renames them under the naming rules and moves them to the desktop
// trash. Keeps no state: every operation gets the folder and works on what the disk holds now.
// Callers that change the folder (create, rename, trash) hold the session lock.

#include "app/core/storage.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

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

// The summary of a sheet; fails when the file is missing, unreadable or not UTF-8.
std::expected<SheetInfo, IoError> info(const std::filesystem::path& folder, std::string_view id);

// Every sheet in list order: newest first, equal times by lower-cased name. Entries that are not
// sheets (hidden, other extensions, not regular files, names or content not UTF-8, unreadable)
// are left out. A missing folder lists as empty; only a folder that can't be opened fails.
std::expected<std::vector<SheetInfo>, IoError> list(const std::filesystem::path& folder);

// Creates a sheet holding `text` under the first free name of "Untitled", "Untitled 2", …
// (creating the folder if needed) and returns its summary, or a message for the user.
// A name is free when no listed sheet has it in any case, and no file of any kind already has
// that exact name: files the list leaves out are never replaced.
std::expected<SheetInfo, std::string> create(const std::filesystem::path& folder,
                                             std::string_view text);

// Renames a sheet to `new_name` as typed (trimmed, checked against the naming rules and the other
// sheets' names) and returns the renamed sheet's summary, or a message for the user. Never
// replaces an existing file: a name held by a file the list leaves out is refused too.
std::expected<SheetInfo, std::string> rename(const std::filesystem::path& folder,
                                             std::string_view old_id, std::string_view new_name);

// Moves a sheet's file to the desktop trash (FreeDesktop trash); nothing, or a message.
std::expected<void, std::string> trash(const std::filesystem::path& folder, std::string_view id);

// Whether `new_name` is free among the listed sheets: no listed sheet other than `except_id` has
// an id equal to it after Unicode lower-casing. A change of case alone is therefore free.
bool check_available(const std::vector<SheetInfo>& listed, std::string_view new_name,
                     std::string_view except_id);

} // namespace sheets
