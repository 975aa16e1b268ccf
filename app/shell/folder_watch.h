// The folder watcher service on inotify: one thread per watcher that sleeps in poll until the
// kernel reports a change or the watcher is stopped, gathers each burst of changes into one batch
// of distinct paths and delivers it once the folder has been quiet for the debounce time. A
// folder that goes away (deleted, moved, a sync tool making it anew) is watched again as soon as
// it is back: the nearest folder above it is watched meanwhile, and its return is delivered as a
// change of the whole folder. A failure of the change notification itself is delivered as an
// error, and the notification is made anew a moment later, with the same outcome. Needs no GTK.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/folder_watcher.h"
#include "app/host/result.h"

namespace shell {

// Creates a running inotify watcher (its thread started, no folder watched yet). Fails with the
// system's error text when inotify or the thread cannot be had.
host::Result<std::unique_ptr<host::FolderWatcher>>
create_inotify_watcher(std::chrono::milliseconds debounce, host::FolderHandler handler);

// The changed paths of one burst, in the order they first changed, each once. Fed with the
// kernel's events; knows which folder each watch descriptor stands for.
class ChangeBatch {
public:
    // One inotify event: its watch descriptor, mask and name (empty for the folder itself).
    // Returns whether it counts as a change.
    bool add(const std::map<int, std::filesystem::path>& folders, int wd, std::uint32_t mask,
             std::string_view name);
    // The whole folder changed (it came back after going away): added as the folder's path with
    // a final separator.
    void add_whole(const std::filesystem::path& folder);
    bool empty() const { return paths_.empty(); }
    // The paths gathered so far; the batch is empty afterwards.
    std::vector<std::filesystem::path> take();

private:
    void add_path(std::filesystem::path path);

    std::vector<std::filesystem::path> paths_;
    std::set<std::filesystem::path> seen_;
};

} // namespace shell
