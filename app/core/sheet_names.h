#pragma once

// The names of sheets: new sheets under the first free name, the other-version name a save
// keeps another program's text under, and renaming under the naming rules. A name is free when
// no listed sheet has it in any case (Unicode lower-casing) and no file of any kind has that
// exact name: files the list leaves out are never replaced. Callers hold the session lock.

#include "app/core/sheet_files.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sheets {

// Creates a sheet holding `text` under the first free name of `base`, "`base` 2", "`base` 3", …
// (creating the folder if needed) and returns its summary, or a message for the user.
std::expected<SheetInfo, std::string> create(const std::filesystem::path& folder,
                                             std::string_view text,
                                             std::string_view base = "Untitled");

// The sheet that keeps another program's text of the sheet `id` when the user's text is saved
// over it: "{id} (other version)", the id shortened (at a character boundary) where the name
// would not fit a file name with room for create's counter.
std::string other_version_name(std::string_view id);

// Renames a sheet to `new_name` as typed (trimmed, checked against the naming rules and the other
// sheets' names) and returns the renamed sheet's summary, or a message for the user. Never
// replaces an existing file: a name held by a file the list leaves out is refused too.
std::expected<SheetInfo, std::string> rename(const std::filesystem::path& folder,
                                             std::string_view old_id, std::string_view new_name);

// Whether `new_name` is free among the listed sheets: no listed sheet other than `except_id` has
// an id equal to it after Unicode lower-casing. A change of case alone is therefore free.
bool check_available(const std::vector<SheetInfo>& listed, std::string_view new_name,
                     std::string_view except_id);

} // namespace sheets
