#pragma once

// The exit save: the newest editor text of a sheet may exist only in memory (the main page saves
// a while after the last edit), so when the program ends every sheet with unsaved editor text is
// written, and the closing flag keeps any later page save from racing with it. The update
// installer uses the same writing before it replaces the program.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/session.h"
#include "app/host/host.h"

namespace lib {

// The run-event callback handed to the event loop: on the final exit it writes the unsaved
// sheets and stops the folder watcher; every other event is left alone, so an exit is never
// cancelled.
void on_run_event(host::Host& app, host::RunEvent event);

// Writes the unsaved sheets the first time it is called in the process and nothing afterwards
// (it raises the session's closing flag). Each failure is one line on standard error. Does
// nothing when the application state was never registered.
void save_on_exit(host::Host& app);

// Writes each (id, text) pair into the folder and records it as the sheet's disk text. A sheet
// whose file no longer exists (deleted or renamed meanwhile) is skipped and not created again.
// Returns one "Couldn't save “{id}”: {error}" text per failed sheet. The caller holds the session
// lock.
std::vector<std::string> write_sheets(const std::filesystem::path& folder, Session& session,
                                      const std::vector<Session::IdText>& pairs);

// Writes the unsaved sheets now, whatever the closing flag says, and leaves the flag as it is.
// Fails with the error texts joined by "; ".
std::expected<void, std::string> save_all_sheets(host::Host& app);

} // namespace lib
