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

#include "app/core/recovery.h"
#include "app/core/session.h"
#include "app/host/host.h"

namespace lib {

// The run-event callback handed to the event loop: on the final exit it writes the unsaved
// sheets and stops the folder watcher; every other event is left alone, so an exit is never
// cancelled.
void on_run_event(host::Host& app, host::RunEvent event);

// Writes the unsaved sheets the first time it is called in the process and nothing afterwards
// (it raises the session's closing flag). Each failure is one line on standard error, and the
// texts kept in recovery files are noted for the next start to announce. Does nothing when the
// application state was never registered.
void save_on_exit(host::Host& app);

// Writes each (id, text) pair into the folder with sheets::write and records it as the
// sheet's disk text. Text that can't reach its sheet is never dropped and no sheet is created
// again: when the write fails, the save is refused, the folder is gone (an unmounted drive, a
// renamed synced folder) or the sheet's file alone is gone (deleted or renamed outside the
// program while its editor text was unsaved), the text goes to a new file in
// `recovery_folder` (recovery::keep_unsaved). Gives each such text. The caller holds the
// session lock.
std::vector<recovery::Kept> write_sheets(const std::filesystem::path& folder, Session& session,
                                         const std::vector<Session::IdText>& pairs,
                                         const std::filesystem::path& recovery_folder);

// Writes the unsaved sheets now, whatever the closing flag says, and leaves the flag as it is.
// Fails with the error texts joined by "; ".
std::expected<void, std::string> save_all_sheets(host::Host& app);

} // namespace lib
