#include "app/shell/folder_watch.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/shell/gtk_host.h"

namespace shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every kind of change of an entry of the folder, and the folder itself going away.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// A file that keeps changing is still reported this often, however short its pauses.
constexpr int LONGEST_BURST_IN_DEBOUNCES = 10;

std::string system_error(int code) {
    return std::strerror(code);
}

// What the watcher's thread and its owner share. The thread keeps it alive, so a watcher
// destroyed from its own handler can let the thread finish on its own.
struct Shared {
    Shared(int inotify, int wake, std::chrono::milliseconds debounce, host::FolderHandler handler)
        : inotify(inotify), wake(wake), debounce(debounce), handler(std::move(handler)) {}
    ~Shared() {
        ::close(inotify);
        ::close(wake);
    }

    const int inotify;
    const int wake; // an eventfd: readable once the owner asks the thread to stop
    const std::chrono::milliseconds debounce;
    const host::FolderHandler handler;

    std::mutex mutex;                // guards `folders`
    std::map<int, fs::path> folders; // watch descriptor → folder
};

// Reads every queued event into the batch. Returns an error text when reading fails.
std::optional<std::string> drain(Shared& shared, ChangeBatch& batch, bool& changed) {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(shared.inotify, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::nullopt;
            return system_error(errno);
        }
        if (got == 0)
            return std::nullopt;
        std::lock_guard lock(shared.mutex);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string_view name =
                event->len ? std::string_view(event->name, ::strnlen(event->name, event->len))
                           : std::string_view();
            if (batch.add(shared.folders, event->wd, event->mask, name))
                changed = true;
            if (event->mask & IN_IGNORED)
                shared.folders.erase(event->wd); // the folder is gone: its descriptor is free
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void watch_loop(std::shared_ptr<Shared> shared) {
    ChangeBatch batch;
    Clock::time_point quiet_at{};  // when the current burst has been quiet long enough
    Clock::time_point latest_at{}; // when it is delivered however busy the folder stays
    for (;;) {
        int timeout = -1; // nothing pending: sleep until the kernel or the owner wakes us
        if (!batch.empty()) {
            const auto due = std::min(quiet_at, latest_at);
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd fds[2] = {{shared->inotify, POLLIN, 0}, {shared->wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            shared->handler(std::unexpected(system_error(errno)));
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const bool was_empty = batch.empty();
            bool changed = false;
            if (auto failed = drain(*shared, batch, changed))
                shared->handler(std::unexpected(std::move(*failed)));
            if (changed) {
                const auto now = Clock::now();
                quiet_at = now + shared->debounce;
                if (was_empty)
                    latest_at = now + shared->debounce * LONGEST_BURST_IN_DEBOUNCES;
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            shared->handler(std::unexpected(std::string("the change notification failed")));
            return;
        }
        if (!batch.empty() && Clock::now() >= std::min(quiet_at, latest_at))
            shared->handler(batch.take());
    }
}

class InotifyWatcher final : public host::FolderWatcher {
public:
    InotifyWatcher(std::shared_ptr<Shared> shared, std::thread thread)
        : shared_(std::move(shared)), thread_(std::move(thread)) {}

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        while (::write(shared_->wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // destroyed from its own handler: the thread ends after it
        else if (thread_.joinable())
            thread_.join();
    }

    std::expected<void, std::string> watch(const fs::path& folder) override {
        std::lock_guard lock(shared_->mutex);
        const int wd = ::inotify_add_watch(shared_->inotify, folder.c_str(), WATCH_MASK);
        if (wd < 0)
            return std::unexpected(system_error(errno));
        shared_->folders[wd] = folder;
        return {};
    }

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace

bool ChangeBatch::add(const std::map<int, fs::path>& folders, int wd, std::uint32_t mask,
                      std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
        // Changes were lost: every watched folder may have changed in any way.
        for (const auto& [_, folder] : folders)
            add_path(folder / "");
        return !folders.empty();
    }
    const auto found = folders.find(wd);
    if (found == folders.end())
        return false;
    if (!name.empty()) {
        add_path(found->second / fs::path(std::string(name)));
        return true;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        add_path(found->second / "");
        return true;
    }
    // IN_IGNORED after the folder went away, and changes of the folder's own attributes.
    return false;
}

void ChangeBatch::add_path(fs::path path) {
    if (seen_.insert(path).second)
        paths_.push_back(std::move(path));
}

std::vector<fs::path> ChangeBatch::take() {
    seen_.clear();
    return std::exchange(paths_, {});
}

host::Result<std::unique_ptr<host::FolderWatcher>>
create_inotify_watcher(std::chrono::milliseconds debounce, host::FolderHandler handler) {
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return std::unexpected(system_error(errno));
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const int code = errno;
        ::close(inotify);
        return std::unexpected(system_error(code));
    }
    auto shared = std::make_shared<Shared>(inotify, wake, debounce, std::move(handler));
    std::thread thread;
    try {
        thread = std::thread(watch_loop, shared);
    } catch (const std::system_error& failure) {
        return std::unexpected(std::string(failure.what()));
    }
    return std::make_unique<InotifyWatcher>(std::move(shared), std::move(thread));
}

host::Result<std::unique_ptr<host::FolderWatcher>>
GtkHost::create_folder_watcher(std::chrono::milliseconds debounce, host::FolderHandler handler) {
    return create_inotify_watcher(debounce, std::move(handler));
}

} // namespace shell
