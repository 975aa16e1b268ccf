// The desktop's services for files as the core sees them: the trash, the file manager and change
// notification for folders. Abstract so it can be replaced in tests
// (app/host/testing/fake_files.h); the real implementation is the GTK host, on services that need
// no display.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/host/folder_watcher.h"
#include "app/host/result.h"

namespace host {

// Callable from any worker; the blocking calls say so. The defaults are those of a shell without
// the services.
class Files {
public:
    virtual ~Files() = default;

    // Moves the file at this path to the desktop trash (FreeDesktop trash specification). Blocks
    // the calling thread until the trash service has answered, and never longer than a few
    // seconds: a service that does not answer in time is given up and reported. Call it from a
    // worker, not from the event loop. Fails with the trash service's description of the
    // failure; the file is then where it was (unless a service given up on moves it later).
    virtual Result<void> move_to_trash(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected("moving files to the trash is not available in this shell");
    }

    // Shows the entry at this absolute path in the desktop's file manager, selected inside its
    // parent folder; without a file manager service the entry is opened with its default
    // handler. Blocks the calling thread until the desktop has answered, and never longer than
    // a few seconds. Fails with the service's error text.
    virtual Result<void> reveal(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected("showing folders is not available");
    }

    // Creates a folder watcher that delivers each burst of changes to the handler, on a thread
    // of its own, once no further change has arrived for `debounce`. Fails with the service's
    // error text. Default: a watcher that accepts every folder and never reports a change (a
    // desktop without change notification simply sees no outside changes).
    virtual Result<std::unique_ptr<FolderWatcher>>
    create_folder_watcher(std::chrono::milliseconds debounce, FolderHandler handler) {
        (void)debounce;
        (void)handler;
        struct Inert final : FolderWatcher {
            std::expected<void, std::string> watch(const std::filesystem::path&) override {
                return {};
            }
        };
        return std::make_unique<Inert>();
    }
};

} // namespace host
