#pragma once

// The tray icon's menu: its items, their ids, labels and order, and the handler of its clicks.

#include <string_view>
#include <vector>

#include "app/host/host.h"

namespace menu {

// The ids of the clickable items, the contract between the menu the tray icon carries and
// `on_menu_event`.
inline constexpr std::string_view SHOW = "show";
inline constexpr std::string_view QUICK = "quick";
inline constexpr std::string_view NEW_SHEET = "new-sheet";
inline constexpr std::string_view CHEATSHEET = "cheatsheet";
inline constexpr std::string_view SETTINGS = "settings";
inline constexpr std::string_view CHECK_UPDATES = "check-updates";
inline constexpr std::string_view QUIT = "quit";

// The shell's own About item: "About Mirel", whose dialog shows the name and the version.
host::MenuItem about_item();

// The ten entries of the tray menu, top to bottom.
std::vector<host::MenuItem> items();

// A click on the item with this id (the About item never comes here). Unknown ids are ignored.
// Runs on the main thread; opening the Settings and Cheatsheet windows is handed to tasks.
void on_menu_event(host::Host& app, std::string_view id);

} // namespace menu
