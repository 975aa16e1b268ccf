#pragma once

// Start-up of the core: `setup` turns the ready shell into the running program,
// `after_first_frame` does the rest once the main window is drawn, and the single-instance
// callback answers a second launch. The program itself is assembled in app/program.cpp, which
// installs them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/state.h"
#include "app/host/host.h"

namespace lib {

// The argument the launch-at-login entry starts the program with.
inline constexpr std::string_view AUTOSTART_ARGUMENT = "--autostart";

// What setup knows of the launch.
struct Launch {
    std::string app_id;
    // Every command-line argument, the program's own path first.
    std::vector<std::string> arguments;
    // Where the user's folders are.
    Environment env;
};

// Whether one of the arguments, the program's own path included, equals `--autostart` exactly.
bool has_autostart(const std::vector<std::string>& arguments);

// The setup step, run once on the main thread when the event loop is ready and the main window
// exists (hidden): builds and registers the application state, creates the sheets folder,
// applies the effects that show on the main window (and the tray icon where it must come first),
// then shows the main window (and on the first run the Cheatsheet in front of it), or with
// `--autostart` keeps it out of the way. Fails only when the application state cannot be built;
// every other failure is one line on standard error.
host::Result<void> setup(host::Host& app, const Launch& launch);

// The rest of start-up, run once on the main thread after setup, when the main window has drawn
// its first frame (or at once when setup kept it out of view): starts the folder watcher,
// creates the hidden Quick Calc panel and applies the remaining effects (global shortcuts,
// launch at login, the tray icon unless setup made it, the update schedule). Nothing without an
// application state.
void after_first_frame(host::Host& app, const Launch& launch);

// Called in the running instance for every further launch: brings the main window forward. The
// new launch's arguments and working folder are ignored (so `--autostart` there has no effect).
void on_second_instance(host::Host& app, const std::vector<std::string>& arguments,
                        std::string_view cwd);

} // namespace lib
