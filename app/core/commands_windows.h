#pragma once

// The window commands: a page opens the Settings or Cheatsheet window, toggles the main window or
// puts the Quick Calc panel away. Each runs as its own task, calls one window operation once and
// replies `null`, or the operation's message.

#include <expected>
#include <string>

#include "app/host/host.h"

namespace commands {

struct TaskCall;

// Focuses the Settings window, or creates it; "Couldn't open Settings: {}" on failure.
std::expected<void, std::string> open_settings(host::Host& app);
// Focuses the Cheatsheet window, or creates it; "Couldn't open the cheatsheet: {}" on failure.
std::expected<void, std::string> open_cheatsheet(host::Host& app);
// Puts the main window away when it is visible and focused, otherwise brings it forward.
void toggle_main_window(host::Host& app);
// Hides the Quick Calc panel.
void hide_quick_panel(host::Host& app);

namespace tasks {
void open_settings(TaskCall& call);
void open_cheatsheet(TaskCall& call);
void toggle_main_window(TaskCall& call);
void hide_quick_panel(TaskCall& call);
} // namespace tasks

} // namespace commands
