#pragma once

// The program's four windows and every rule for showing and hiding them: the main window, the
// Quick Calc panel, the Settings window and the Cheatsheet window.
//
// Every operation takes the application (or the one role of it that it needs) and may be called
// from any thread: window requests are carried out by the shell on its event loop, queries wait
// for its answer. A window request the shell refuses is ignored, and an operation on a window
// that does not exist does nothing; only window creation reports its failure. No operation takes
// a lock of its own.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "app/config/window_table.h"
#include "app/core/settings.h"
#include "app/host/host.h"

namespace windows {

// The windows' labels, from the window table (app/config/window_table.h).
inline constexpr std::string_view MAIN = config::MAIN_WINDOW;
inline constexpr std::string_view QUICK = config::QUICK_WINDOW;
inline constexpr std::string_view SETTINGS = config::SETTINGS_WINDOW;
inline constexpr std::string_view CHEATSHEET = config::CHEATSHEET_WINDOW;

// The id of the program's tray icon.
inline constexpr std::string_view TRAY_ICON_ID = "mirel";

// Where the Quick Calc panel goes on a monitor: centred horizontally (for a panel 640 logical
// pixels wide), its top edge at 22 % of the monitor's height.
inline constexpr double QUICK_PANEL_WIDTH = 640.0;
inline constexpr double QUICK_X_FACTOR = 0.5;
inline constexpr double QUICK_Y_FACTOR = 0.22;

// The outer top-left corner of the Quick Calc panel on the monitor, in physical pixels: each
// coordinate rounded to the nearest whole number (halves away from zero) and clamped to the
// 32-bit range; a coordinate that is not a number becomes 0.
host::PhysicalPosition quick_panel_position(const host::Monitor& monitor);

// The window theme that the `theme` setting asks for.
host::WindowTheme window_theme(Theme theme);

// The description a window is created from: its row of the window table, with the theme.
host::WindowDescription describe(const config::WindowConfig& window, host::WindowTheme theme);

// The descriptions the three windows the core creates are made from, with the theme of the
// settings at the moment of creation.
host::WindowDescription quick_description(Theme theme);
host::WindowDescription settings_description(Theme theme);
host::WindowDescription cheatsheet_description(Theme theme);

// Whether the program's tray icon exists now. Putting the main window away hides it only then,
// so the user can always get it back.
bool tray_icon_exists(host::TrayIcons& tray);

// Main window: unminimise, show, focus.
void show_main(host::Windows& app_windows);
// With the tray icon: hide the main window; without: show it, then minimise it.
void stow_main(host::Host& app);
// When the main window is not visible (or its visibility cannot be read) and there is no tray
// icon: `stow_main`, so it becomes a minimised window with a taskbar button. Otherwise nothing.
void stow_main_if_hidden(host::Host& app);
// `stow_main` when the main window is visible and focused, else `show_main`. A state that
// cannot be read counts as "no".
void toggle_main(host::Host& app);

// Creates the hidden Quick Calc panel; the shell's error on failure.
host::Result<void> create_quick(host::Host& app);
// Places the panel on the monitor under the pointer (or the primary monitor), shows and focuses
// it and sends it `quick-panel-shown`. A placement that fails is reported on standard error and
// the panel is shown where it was.
void show_quick(host::Host& app);
void hide_quick(host::Windows& app_windows);
// `hide_quick` when the panel is visible and focused, else `show_quick`.
void toggle_quick(host::Host& app);

// Brings the Settings window forward, or creates it. Fails with "Couldn't open Settings: {}".
std::expected<void, std::string> open_settings(host::Host& app);
// Brings the Cheatsheet window forward, or creates it. Fails with
// "Couldn't open the cheatsheet: {}".
std::expected<void, std::string> open_cheatsheet(host::Host& app);

// ----- Window events (window_events.cpp) -----

// How long the main window waits after losing the focus before it checks whether the program
// still has it.
inline constexpr std::chrono::milliseconds HIDE_ON_BLUR_DELAY{150};

// The window rules the shell applies to every event of every window, on the main thread: the
// panel hides when it loses the focus; a close of the main window is always prevented, and the
// window is hidden while the tray icon exists, otherwise the program exits with status 0; the
// main window's focus loss starts the hide-on-blur check while `hideOnBlur` is on; the end of
// the Settings window switches suspended global shortcuts back on. Returns true to prevent a
// requested close.
bool on_window_event(host::Host& app, const host::WindowEvent& event);

// Starts a new thread (not joined) that waits `HIDE_ON_BLUR_DELAY` and then runs
// `stow_main_if_app_unfocused`. When no thread can be started the main window stays.
void hide_main_if_app_lost_focus(host::Host& app);

// The check after the wait: nothing when `hideOnBlur` is off now, the folder picker is open or
// any window of the program has the focus (a window that cannot answer is skipped); otherwise
// `stow_main`. Does nothing before the application state exists.
void stow_main_if_app_unfocused(host::Host& app);

} // namespace windows
