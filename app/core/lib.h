#pragma once

// Start-up of the program's own logic inside the shell.

#include <string_view>

#include "app/shell/host.h"

namespace lib {

// The setup step, run once on the main thread when the event loop is ready: builds the
// application state (reading settings.json, or writing the defaults on the first run) for the
// application `app_id` and registers it with the shell's state registry, from which every
// command and handler borrows it. Fails only when the state cannot be built.
shell::Result<void> setup(shell::Host& app, std::string_view app_id);

} // namespace lib
