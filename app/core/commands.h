#pragma once

// The command surface: the one dispatcher function the shell hands every page call to, and the
// two commands answered at once, `evaluate` and `get_settings`. A page calls a command by name
// with a JSON object of arguments and gets one reply: a JSON value, or a message string for the
// user. The table of commands (commands.cpp) says how each runs; the sheet commands are in
// commands_sheets.h, the window commands are the window operations themselves (windows.h).
// Commands borrow `AppState` from the shell's state registry for the length of one call.

#include <optional>
#include <string_view>
#include <vector>

#include "app/core/settings.h"
#include "app/host/call.h"
#include "engine/sheet.h"

struct AppState;

namespace commands {

// Takes one call from a page. True when the name is one of the commands: the call has been taken
// over and is answered by the dispatcher or by the task it started. False for an unknown name:
// the call is left untouched and the shell answers it with its not-found message.
bool dispatch(host::Call& call);

// Whether `name` is a command of the table, compared byte for byte.
bool is_command(std::string_view name);

// Every command's name, in the table's order.
std::vector<std::string_view> names();

// Evaluates a sheet's text with the options of the current settings. With a sheet id the text is
// first recorded as that sheet's latest editor text (when the session knows the sheet), without
// waiting for the session lock. The engine runs with no lock held. Never fails: errors of single
// lines are in their results. The results are the state's evaluator's, valid until the next
// evaluation; main thread only.
const std::vector<LineResult>& evaluate(std::string_view src,
                                        std::optional<std::string_view> sheet_id, AppState& state);

// A copy of the current settings.
Settings get_settings(AppState& state);

} // namespace commands
