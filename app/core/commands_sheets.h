#pragma once

// The sheet commands: listing, creating, renaming, deleting, opening and saving sheets, and the
// hand-over of a Quick Calc line to the main window; with the helpers the folder watcher and the
// folder change use too. Each command returns its result or the message for the user.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/session.h"
#include "app/core/sheet_files.h"
#include "app/host/host.h"

struct AppState;

namespace commands {

// Every sheet of the sheets folder in list order, or "Couldn't read the sheets folder …". The
// command `list_sheets`.
std::expected<std::vector<SheetInfo>, std::string> list(AppState& state);

// The sheet to open first: the remembered last sheet when it still exists and reopening is on,
// otherwise the newest one; in an empty folder a new sheet is created. Nothing is opened. The
// command `initial_sheet`.
std::expected<SheetInfo, std::string> initial(host::EventLoop& events, AppState& state);

// Creates a sheet with a free name (with the date header when the setting asks for one), makes
// the session know it and tells the main window the list changed. It is not opened. The command
// `create_sheet`.
std::expected<SheetInfo, std::string> create_sheet_inner(host::EventLoop& events, AppState& state);

// Sends the sheet list to the main window as `sheets-changed` when it differs from the list sent
// last (or always, with `force`). A folder that cannot be listed is reported on standard error
// and nothing is sent.
void notify_sheets_changed(host::EventLoop& events, AppState& state, bool force);
// The same, for callers holding only the application: does nothing before the state exists.
void notify_sheets_changed(host::Host& app, bool force);

// The open sheet's summary; none when no sheet is open or it cannot be read.
std::optional<SheetInfo> current_sheet(AppState& state);

std::expected<SheetInfo, std::string> rename_sheet(host::EventLoop& events, AppState& state,
                                                   std::string_view id, std::string_view name);
// Moves the sheet's file to the desktop trash.
std::expected<void, std::string> delete_sheet(host::Files& files, host::EventLoop& events,
                                              AppState& state, std::string_view id);
// The sheet's text, after writing back unsaved edits of an earlier visit; the sheet becomes the
// open one. Edits that can't be written back are kept in a recovery file, and the main window
// hears of it.
std::expected<std::string, std::string> open_sheet(host::EventLoop& events, AppState& state,
                                                   std::string_view id);
// Whether a save naming `from_folder` (the sheets folder the page opened the sheet from) comes
// from a folder the page is leaving, `folder` being the sheets folder now: its text belongs to no
// sheet the session knows, whatever its id.
bool from_folder_left(std::optional<std::string_view> from_folder,
                      const std::filesystem::path& folder);
// Saves the text into the sheet's file. `from_folder`, when given, is the sheets folder the page
// opened the sheet from: when that is no longer the sheets folder, the text goes to the sheet in
// the folder left at a recent folder change (or, when that can't be, to a recovery file, and the
// main window hears of it). Blocking file work: runs on the blocking pool.
std::expected<void, std::string> save_sheet(host::EventLoop& events, AppState& state,
                                            std::string_view id, std::string_view text,
                                            std::optional<std::string_view> from_folder);
// Hands the line to the main window, which appends it to the open sheet.
std::expected<void, std::string> quick_add_to_sheet(host::Host& app, AppState& state,
                                                    std::string_view line);

} // namespace commands
