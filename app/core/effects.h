#pragma once

// The settings that act on the desktop outside the pages: the two global shortcuts, launch at
// login, where the program shows itself (tray icon, taskbar button), keep on top, the window
// theme and the automatic update checks. Each is carried out here: all of them at start-up, and
// those a settings change touches when the settings change, all or nothing (an effect that fails
// puts back the ones already applied).
//
// The module also keeps the global-shortcut bookkeeping (`ShortcutState` in `AppState`) and
// handles every shortcut press.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/settings.h"
#include "app/core/shortcut.h"
#include "app/core/state.h"
#include "app/host/host.h"

namespace effects {

// Nothing, or the message for the user.
using Outcome = std::expected<void, std::string>;

// One entry of the effect table: whether a change from the old to the new settings touches the
// effect, and how to carry the effect out for a settings record.
struct Step {
    bool (*changed)(const Settings& old_settings, const Settings& new_settings);
    Outcome (*apply)(host::Host& app, const Settings& settings);
};

// The six effects, in the order they are applied: shortcuts, launch at login, tray icon and
// taskbar button, keep on top, theme, update schedule.
extern const std::array<Step, 6> STEPS;

// Start-up: every effect of the settings, one after the other whatever the outcome of the one
// before; each failure is one line "mirel: {label}: {message}" on standard error. The
// shortcuts' line comes when the shortcut service answers: a desktop that asks the user to
// confirm them answers after start-up has gone on without waiting.
void apply_startup(host::Host& app, const Settings& settings);

// The same in two parts around the main window's first frame, so that the window shows without
// waiting for the effects it does not show. Before the frame: what shows on the window itself,
// keep on top and the theme, and, when `tray_first`, the tray icon with the taskbar button
// first (the button goes with the icon, and with `--autostart` the icon decides whether the
// window stays hidden). After it, the rest in table order: the shortcuts, launch at login, the
// tray icon and taskbar button unless they came first, the update schedule.
enum class StartupPart { before_first_frame, after_first_frame };
void apply_startup(host::Host& app, const Settings& settings, StartupPart part, bool tray_first);

// A settings change: the effects whose settings differ, in table order. When one fails, every
// effect attempted so far (the failing one included) is applied again with the old settings,
// last first, and the failure's message is returned; the later effects are not attempted.
Outcome apply_change(host::Host& app, const Settings& old_settings, const Settings& new_settings);

// Puts back every effect a change touched (when the new settings could not be stored), last
// first; failures are printed and the others still restored.
void revert_change(host::Host& app, const Settings& old_settings, const Settings& new_settings);

// Switches the global shortcuts off (on = true) while the Settings page records a shortcut, or
// on again. Takes the change lock, so it waits for a settings change in progress.
Outcome suspend_shortcuts(host::Host& app, bool on);

// When the shortcuts are switched off, switches them on again from the blocking pool, without
// waiting; a failure is printed. For the end of the Settings window.
void resume_shortcuts_if_suspended(host::Host& app);

enum class KeyState { pressed, released };

// Every press of a registered hot key: the show shortcut toggles the main window, the quick
// shortcut the Quick Calc panel. Releases do nothing.
void on_shortcut(host::Host& app, std::uint32_t hotkey_id, KeyState state);

// The effects of the table, each for a whole settings record.
Outcome set_shortcuts(host::Host& app, const Settings& settings);
Outcome set_autostart(host::Host& app, const Settings& settings);
Outcome set_show_in(host::Host& app, const Settings& settings);
Outcome set_keep_on_top(host::Host& app, const Settings& settings);
Outcome set_theme(host::Host& app, const Settings& settings);
// Starts or stops the six-hourly update checks; cannot fail.
Outcome set_update_schedule(host::Host& app, const Settings& settings);

// Adds the tray icon with its menu (on), or removes it. An existing icon stays as it is.
Outcome set_tray(host::TrayIcons& tray, bool on);
// Gives the main window a taskbar button unless `show_in` is "menubar".
Outcome set_taskbar(host::Windows& app_windows, ShowIn show_in);

// Registers the configured hot keys with the global-shortcut service after unregistering the
// ones registered before; with active = false they are unregistered again at once (the
// registration only tested that they can be had). Returns the first failure's message; the hot
// keys that could be registered stay registered.
Outcome register_shortcuts(host::Host& app, const std::vector<ShortcutState::Wanted>& list,
                           bool active);

// Which configured shortcuts could not be registered, by their settings keys:
// {"unavailable":["shortcutShow","shortcutQuick"]}, the reply of the command `shortcut_status`
// and the payload of the event of the same name (hyphenated) that tells the main window of a
// change, so that it offers no key that does nothing.
inline constexpr std::string_view SHORTCUT_STATUS_EVENT = "shortcut-status";
nlohmann::json status_json(const ShortcutState& shortcuts);
nlohmann::json shortcut_status(AppState& state);

// The hot key as the global-shortcut service knows it.
host::HotKey to_host(const settings::HotKey& hotkey);
// The same, with the name and the description of what it does, which a desktop that lists the
// program's global shortcuts shows.
host::HotKey to_host(const settings::HotKey& hotkey, ShortcutState::Purpose purpose);

} // namespace effects
