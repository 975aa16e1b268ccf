#pragma once

// The settings and folder commands: every change of the settings made from a page (a patch, or
// the folder picker's choice) goes through `update`, which applies the change's desktop effects,
// stores the settings, moves the sheet store to a new sheets folder and tells every window; and
// the commands that show the sheets folder in the file manager and switch the global shortcuts
// off while the Settings page records one. Each returns its result or the message for the user.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/command_table.h"
#include "app/core/settings.h"
#include "app/host/host.h"

struct AppState;

namespace commands {

// The picker's title.
inline constexpr std::string_view CHOOSE_FOLDER_TITLE = "Choose a Sheets Folder";

// The only writer of the settings while the program runs. One change at a time (the change lock
// is held for the whole call): merges the patch strictly into the current settings, and when that
// changes anything, creates a new sheets folder and checks that it can hold sheets, applies the
// desktop effects, writes settings.json (putting the effects back when that fails), writes the
// unsaved sheets into the old folder, stores the settings, follows a new folder with the watcher
// and the open sheet, and sends `settings-changed` to every window (and the new folder's list to
// the main window). A patch that changes nothing is answered with the settings and does nothing
// else. Returns the new settings, or the message of the first failure, which leaves the stored
// settings as they were.
std::expected<Settings, std::string> update(host::Host& app, AppState& state,
                                            const nlohmann::json& patch);

// Whether two `sheetsFolder` texts name different folders, compared component by component: a
// repeated or trailing "/" and a "." component make no difference, letter case does, and ".." is
// compared as it stands.
bool folder_changed(std::string_view old_folder, std::string_view new_folder);

// Whether the folder can hold sheets: a file can be created in it and removed again (a hidden one,
// named as the atomic write names its temporary files, so that a crash in between leaves nothing
// that shows or stays). The reason for the user when it can't, naming the folder.
std::expected<void, std::string> check_sheets_folder(const std::filesystem::path& folder);

// The command `update_settings`: `update` with the page's patch.
std::expected<Settings, std::string> update_settings(host::Host& app, AppState& state,
                                                     const nlohmann::json& patch);

// The command `choose_sheets_folder`: the native folder picker, modal to the calling window, then
// `update` with the chosen folder. The chosen folder as text, or none when the user cancelled.
// Blocks while the picker is open: runs on the blocking pool.
std::expected<std::optional<std::string>, std::string>
choose_sheets_folder(host::Host& app, AppState& state, CallingWindow window);

// The command `reveal_sheets_folder`: creates the sheets folder when it is missing and shows it
// in the desktop's file manager.
std::expected<void, std::string> reveal_sheets_folder(host::Files& files, AppState& state);

// The command `kept_texts`: the recovery folder and the names of the files kept there by earlier
// exit saves that no start has announced yet, each given once: {"folder": path, "files":
// [name, …]} (no files when there is nothing new).
nlohmann::ordered_json kept_texts(AppState& state);

// The command `reveal_kept_texts`: shows the recovery folder in the desktop's file manager.
std::expected<void, std::string> reveal_kept_texts(host::Files& files, AppState& state);

// The command `suspend_shortcuts`: switches every global shortcut off (true) or on again.
std::expected<void, std::string> suspend_shortcuts(host::Host& app, bool suspended);

} // namespace commands
