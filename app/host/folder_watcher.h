// Folder watching as the core sees it: a watcher reports bursts of changes in a folder as batches
// of paths, on a thread of its own. The shell implements it on the operating system's change
// notification.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace host {

// One delivery of a folder watcher: the paths changed in one burst, each at most once, or the
// watcher's error text. A change of a watched folder as a whole (the folder itself removed or
// moved away, or changes lost because too many arrived at once) is reported as the folder's path
// with a trailing separator, so its last component is empty.
using FolderChanges = std::expected<std::vector<std::filesystem::path>, std::string>;

// Called on the watcher's own thread, one delivery at a time.
using FolderHandler = std::function<void(const FolderChanges&)>;

// A running folder watcher. Each burst of changes is delivered once no further change has
// arrived for the debounce time it was created with. Destroying it stops it: no delivery begins
// after the destructor returns, and a delivery in progress is waited for (unless the watcher is
// destroyed from its own handler, which is allowed).
class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;

    // Starts watching the direct entries of the folder (not what its subfolders hold). Fails
    // with the system's error text, for instance when the folder does not exist.
    virtual std::expected<void, std::string> watch(const std::filesystem::path& folder) = 0;
};

} // namespace host
