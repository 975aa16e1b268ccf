#pragma once

// The exit save: the newest editor text of a sheet may exist only in memory (the main page saves
// a while after the last edit), so when the program ends every sheet with unsaved editor text is
// written, and the closing flag keeps any later page save from racing with it. The update
// installer uses the same writing before it replaces the program.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/session.h"
#include "app/core/storage.h"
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

// Writes each (id, text) pair into the folder with sheets::write and records it as the
// sheet's disk text. A sheet whose file alone is gone from a folder that is there (deleted or
// renamed meanwhile) is skipped and not created again. Text that can't be written (the write
// fails, the save is refused, or the folder itself is gone: an unmounted drive, a renamed
// synced folder) is never dropped: it goes to a new file in `recovery_folder` (see
// keep_recovered). Returns one "Couldn't save “{id}”: {error}; kept in {file}" text per failed
// sheet. The caller holds the session lock.
std::vector<std::string> write_sheets(const std::filesystem::path& folder, Session& session,
                                      const std::vector<Session::IdText>& pairs,
                                      const std::filesystem::path& recovery_folder);

// Keeps a sheet's text that could not be saved in a new recovery file (keep_recovered) and gives
// the line that says so: "Couldn't save “{id}”: {reason}; kept in {file}", or, should even that
// fail, the line that says why.
std::string keep_unsaved(const std::filesystem::path& recovery_folder, std::string_view id,
                         std::string_view text, std::string_view reason);

// Writes a sheet's text that could not be saved to a new file "{id} {date} {time}.txt" in the
// folder (created if needed; local time, "2026-12-17 18.05.09"), atomically, and never over an
// existing file: a name in use gets " 2", " 3", … A file kept earlier for the same sheet with the
// same text is given instead of a new one. Gives the file's path.
std::expected<std::filesystem::path, IoError>
keep_recovered(const std::filesystem::path& folder, std::string_view id, std::string_view text);

// Writes the unsaved sheets now, whatever the closing flag says, and leaves the flag as it is.
// Fails with the error texts joined by "; ".
std::expected<void, std::string> save_all_sheets(host::Host& app);

} // namespace lib
