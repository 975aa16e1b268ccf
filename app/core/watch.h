#pragma once

// The folder watcher keeps the main window in step with what other programs (folder-syncing
// tools, editors, the file manager) do to the sheets folder: after each burst of changes the
// folder is listed again, the list goes to the main window when it differs from the one sent
// last, and the main window is told when the open sheet's text changed on disk in a way the
// user has not seen. The core's own writes raise no such notice: the session already knows the
// text it wrote.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/host/host.h"

struct AppState;

namespace watch {

// Quiet time after the last change of a burst before the burst is reported.
inline constexpr std::chrono::milliseconds DEBOUNCE{300};

// The payload of `sheet-changed-on-disk`: the open sheet's id and the file's whole text as now on
// disk, sent as {"id":…,"text":…}.
struct SheetText {
    std::string id;
    std::string text;
};

// A running watcher of the sheets folder (the watcher slot of AppState); it stops when destroyed.
class Watcher {
public:
    explicit Watcher(std::unique_ptr<host::FolderWatcher> service) : service_(std::move(service)) {}

private:
    std::unique_ptr<host::FolderWatcher> service_;
};

// Starts watching the folder, replacing the running watcher. A failure is one line on standard
// error, "mirel: could not watch {folder}: {error}", and leaves the folder unwatched until the
// next call. The first form finds the state in the registry (nothing happens before it exists).
void watch(host::Host& app, AppState& state, const std::filesystem::path& folder);
void watch(host::Host& app, const std::filesystem::path& folder);

// Stops the running watcher, if any (at exit, before the state goes away).
void stop(host::Host& app);

// The watcher's handler, on the watcher's thread: re-lists the folder and re-reads the open
// sheet after every delivery except errors, empty batches and batches of hidden names only.
void on_changes(host::Host& app, const host::FolderChanges& changes);

// Whether every path's last component is valid UTF-8, not empty and begins with "." (the hidden
// temporary files of atomic writes, and other hidden files). False for an empty list.
bool only_hidden(const std::vector<std::filesystem::path>& paths);

} // namespace watch
