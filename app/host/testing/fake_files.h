#pragma once

// A stand-in for the desktop's file services: a trash that is a folder the test names, a file
// manager that records what it was asked to show, and folder watchers that record what they were
// asked and report the changes a test hands them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
    // Creating a folder watcher fails with this text.
    std::optional<std::string> refuse_watchers;
    // From now on, watching a folder fails with this text (none: it succeeds again).
    void refuse_watch(std::optional<std::string> text) { watching_->refuse(std::move(text)); }

    // One folder watcher made: what it was made with, the folders it was asked to watch, and
    // whether it has been destroyed. It reports nothing by itself; a test calls its handler.
    struct Watcher {
        std::chrono::milliseconds debounce{};
        FolderHandler handler;
        std::vector<std::filesystem::path> folders;
        bool destroyed = false;
    };
    // Every folder watcher made, in order, as they are now.
    std::vector<Watcher> watchers() const { return watching_->all(); }
    // The folders every watcher was asked to watch, in order.
    std::vector<std::filesystem::path> watched() const {
        std::vector<std::filesystem::path> folders;
        for (const auto& watcher : watchers()) {
            folders.insert(folders.end(), watcher.folders.begin(), watcher.folders.end());
        }
        return folders;
    }
    // Delivers changes to the newest watcher's handler, on the caller's thread; false when no
    // watcher was made.
    bool deliver(const FolderChanges& changes) {
        FolderHandler handler = watching_->newest_handler();
        if (!handler) {
            return false;
        }
        handler(changes);
        return true;
    }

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
        {
            std::lock_guard lock(mutex_);
            if (refuse_watchers) {
                return std::unexpected(*refuse_watchers);
            }
        }
        return std::make_unique<Made>(watching_, watching_->add(debounce, std::move(handler)));
    }

private:
    // The watchers' records, shared with the watchers themselves, which may outlive this fake
    // (the application state holds them).
    class Watching {
    public:
        std::size_t add(std::chrono::milliseconds debounce, FolderHandler handler) {
            std::lock_guard lock(mutex_);
            made_.push_back({debounce, std::move(handler), {}, false});
            return made_.size() - 1;
        }
        std::expected<void, std::string> watch(std::size_t at, const std::filesystem::path& f) {
            std::lock_guard lock(mutex_);
            if (refuse_) {
                return std::unexpected(*refuse_);
            }
            made_[at].folders.push_back(f);
            return {};
        }
        void destroyed(std::size_t at) {
            std::lock_guard lock(mutex_);
            made_[at].destroyed = true;
        }
        std::vector<Watcher> all() const {
            std::lock_guard lock(mutex_);
            return made_;
        }
        FolderHandler newest_handler() const {
            std::lock_guard lock(mutex_);
            return made_.empty() ? FolderHandler{} : made_.back().handler;
        }
        void refuse(std::optional<std::string> text) {
            std::lock_guard lock(mutex_);
            refuse_ = std::move(text);
        }

    private:
        mutable std::mutex mutex_;
        std::vector<Watcher> made_;
        std::optional<std::string> refuse_;
    };

    class Made final : public FolderWatcher {
    public:
        Made(std::shared_ptr<Watching> watching, std::size_t at)
            : watching_(std::move(watching)), at_(at) {}
        ~Made() override { watching_->destroyed(at_); }
        std::expected<void, std::string> watch(const std::filesystem::path& folder) override {
            return watching_->watch(at_, folder);
        }

    private:
        std::shared_ptr<Watching> watching_;
        std::size_t at_;
    };

    std::shared_ptr<Watching> watching_ = std::make_shared<Watching>();
    std::vector<std::filesystem::path> trashed_;
    std::vector<std::filesystem::path> revealed_;
};

} // namespace host::testing
