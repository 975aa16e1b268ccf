#pragma once

// The command surface: the one dispatcher function the shell hands every page call to, and the
// commands themselves. A page calls a command by name with a JSON object of arguments and gets
// one reply: a JSON value, or a message string for the user.
//
// `evaluate` and `get_settings` are answered at once on the thread that delivers the call (the
// main thread); every other command runs as a task on the async run time and replies when it
// ends. Commands borrow `AppState` from the shell's state registry for the length of one call.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/sheets.h"
#include "app/host/call.h"
#include "app/host/host.h"
#include "engine/sheet.h"

struct AppState;

namespace commands {

// Takes one call from a page. True when the name is one of the commands: the call has been taken
// over and is answered by the dispatcher or by the task it started. False for an unknown name:
// the call is left untouched and the shell answers it with its not-found message.
bool dispatch(host::Call& call);

// Whether `name` is a command of the table, compared byte for byte.
bool is_command(std::string_view name);

// Evaluates a sheet's text with the options of the current settings. With a sheet id the text is
// first recorded as that sheet's latest editor text (when the session knows the sheet). The
// engine runs with no lock held. Never fails: errors of single lines are in their results.
std::vector<LineResult> evaluate(std::string_view src, std::optional<std::string_view> sheet_id,
                                 AppState& state);

// ----- Sheets ---------------------------------------------------------------------------------

// Every sheet of the sheets folder in list order, or "Couldn't read the sheets folder …".
std::expected<std::vector<SheetInfo>, std::string> list(AppState& state);

// The sheet to open first: the remembered last sheet when it still exists and reopening is on,
// otherwise the newest one; in an empty folder a new sheet is created. Nothing is opened.
std::expected<SheetInfo, std::string> initial(host::Host& app, AppState& state);

// Creates a sheet with a free name (with the date header when the setting asks for one), makes
// the session know it and tells the main window the list changed. It is not opened.
std::expected<SheetInfo, std::string> create_sheet_inner(host::Host& app, AppState& state);

// Sends the sheet list to the main window as `sheets-changed` when it differs from the list sent
// last (or always, with `force`). A folder that cannot be listed is reported on standard error
// and nothing is sent.
void notify_sheets_changed(host::Host& app, AppState& state, bool force);
// The same, for callers holding only the application: does nothing before the state exists.
void notify_sheets_changed(host::Host& app, bool force);

// True when the id is valid and names a regular file in the folder (links followed).
bool sheet_exists(const std::filesystem::path& folder, std::string_view id);

// The sheet commands' bodies; each returns its result or the message for the user.
std::expected<std::vector<SheetInfo>, std::string> list_sheets(AppState& state);
std::expected<SheetInfo, std::string> initial_sheet(host::Host& app, AppState& state);
std::optional<SheetInfo> current_sheet(AppState& state);
std::expected<SheetInfo, std::string> create_sheet(host::Host& app, AppState& state);
std::expected<SheetInfo, std::string> rename_sheet(host::Host& app, AppState& state,
                                                   std::string_view id, std::string_view name);
std::expected<void, std::string> delete_sheet(host::Host& app, AppState& state,
                                              std::string_view id);
std::expected<std::string, std::string> open_sheet(AppState& state, std::string_view id);
// The body of `save_sheet`: blocking file work, run on the blocking pool.
std::expected<void, std::string> save_sheet(AppState& state, std::string_view id,
                                            std::string_view text);
std::expected<void, std::string> quick_add_to_sheet(host::Host& app, AppState& state,
                                                    std::string_view line);

} // namespace commands
