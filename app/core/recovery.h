#pragma once

// Text that could not reach its sheet is never dropped: it is kept in a new file of the recovery
// folder ("recovered" in the data folder), and the user hears of it where they look: the main
// window names the file at once, and a text kept at exit is announced by the main window at the
// next start (once).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/storage.h"
#include "app/host/event_loop.h"

namespace recovery {

// Writes a sheet's text that could not be saved to a new file "{id} {date} {time}.txt" in the
// folder (created if needed; local time, "2026-12-17 18.05.09"), atomically, and never over an
// existing file: a name in use gets " 2", " 3", … A file kept earlier for the same sheet with the
// same text is given instead of a new one. Gives the file's path. A recovery folder that can't
// hold files says why in words (describe_folder_fault).
std::expected<std::filesystem::path, IoError> keep(const std::filesystem::path& folder,
                                                   std::string_view id, std::string_view text);

// A text that could not be saved, after keep_unsaved: the sheet, why its save failed, the file it
// was kept in (none when even that failed), and the line that says so: "Couldn't save “{id}”:
// {reason}; kept in {file}", or "…; couldn't keep it in {folder} either: {error}".
struct Kept {
    std::string id;
    std::string reason;
    std::optional<std::filesystem::path> file;
    std::string line;
};

// Keeps the text in a recovery file (keep) and gives what happened.
Kept keep_unsaved(const std::filesystem::path& folder, std::string_view id, std::string_view text,
                  std::string_view reason);

// Tells of a text kept while the program runs: the line on standard error and, when a file holds
// the text, the event `text-kept` ({"id", "reason", "file"}) to the main window, which shows it.
void announce(host::EventLoop& events, const Kept& kept);

// Notes the files kept at exit in the recovery folder's list of files not yet announced (the
// hidden file ".kept-at-exit", one name a line), for the next start. Failures are printed.
void remember_for_next_start(const std::filesystem::path& folder,
                             const std::vector<std::filesystem::path>& files);

// The names of the files kept at earlier exits and not yet announced, those still there, in the
// order they were kept; the list is emptied, so each file is announced once. A failure to empty
// it is printed and the names are still given.
std::vector<std::string> take_kept_at_exit(const std::filesystem::path& folder);

// The error of writing into the recovery folder in words where the system's are no help: "the
// recovery folder is a link to nothing" for a dangling symbolic link (the system says "File
// exists"), "the recovery folder is not a folder" for a file in its place; otherwise the
// error's own text.
std::string describe_folder_fault(const std::filesystem::path& folder, const IoError& error);

} // namespace recovery
