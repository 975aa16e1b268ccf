#pragma once

// A stand-in for the desktop's file services: a trash that is a folder the test names, a file
// manager that records what it was asked to show, and folder watchers from a function the test
// sets.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/host/files.h"
#include "app/host/testing/journal.h"

namespace host::testing {

class FakeFiles : public virtual Files, public virtual Journal {
public:
    // The desktop trash: a file moved there is renamed into `trash_folder`; with `trash_error`
    // set, every move fails with that text instead.
    std::filesystem::path trash_folder;
    std::optional<std::string> trash_error;
    // Called at the start of every move to the trash, on the mover's thread: a trash that takes
    // its time answers when this returns.
    std::function<void()> trash_waits;
    // With a text set, showing a folder in the file manager fails with it.
    std::optional<std::string> reveal_error;
    // Folder watchers come from this function when a test sets it; otherwise the role's default
    // (a watcher that never reports a change).
    std::function<Result<std::unique_ptr<FolderWatcher>>(std::chrono::milliseconds, FolderHandler)>
        folder_watchers;

    // The paths of the files moved to the trash, in order.
    std::vector<std::filesystem::path> trashed() {
        std::lock_guard lock(mutex_);
        return trashed_;
    }
    // The paths shown in the file manager, in order (failed attempts included).
    std::vector<std::filesystem::path> revealed() {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

    Result<void> move_to_trash(const std::filesystem::path& path) override {
        if (trash_waits) {
            trash_waits();
        }
        std::lock_guard lock(mutex_);
        if (trash_error) {
            return std::unexpected(*trash_error);
        }
        std::error_code error;
        std::filesystem::create_directories(trash_folder, error);
        std::filesystem::rename(path, trash_folder / path.filename(), error);
        if (error) {
            return std::unexpected(error.message());
        }
        trashed_.push_back(path);
        return {};
    }
    Result<void> reveal(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        if (reveal_error) {
            return std::unexpected(*reveal_error);
        }
        return {};
    }
    Result<std::unique_ptr<FolderWatcher>> create_folder_watcher(std::chrono::milliseconds debounce,
                                                                 FolderHandler handler) override {
        if (folder_watchers) {
            return folder_watchers(debounce, std::move(handler));
        }
        return Files::create_folder_watcher(debounce, std::move(handler));
    }

private:
    std::vector<std::filesystem::path> trashed_;
    std::vector<std::filesystem::path> revealed_;
};

} // namespace host::testing
