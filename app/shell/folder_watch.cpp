#include "app/shell/folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every kind of change of an entry of the folder, and the folder itself going away.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// What is watched on the nearest folder above a watched folder that went away: something
// appearing there that may be (or lead to) the folder again, or that folder going away too. Added
// to whatever else watches it, so that it never narrows a folder's own watch.
constexpr std::uint32_t WAIT_MASK =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// A file that keeps changing is still reported this often, however short its pauses.
constexpr int LONGEST_BURST_IN_DEBOUNCES = 10;

// How long to wait before trying again when the change notification failed, or when neither a
// folder that went away nor any folder above it can be watched.
constexpr std::chrono::milliseconds RETRY{1000};

std::string system_error(int code) {
    return std::strerror(code);
}

// The folder's components, without "." and empty ones, for comparing paths written differently.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path.lexically_normal()) {
        if (!part.empty() && part != ".")
            out.push_back(part.string());
    }
    return out;
}

// Whether `step` is `folder` or a folder on the way down to it.
bool leads_to(const fs::path& step, const fs::path& folder) {
    const auto a = components(step), b = components(folder);
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// What the watcher's thread and its owner share. The thread keeps it alive, so a watcher
// destroyed from its own handler can let the thread finish on its own.
struct Shared {
    Shared(int inotify, int wake, std::chrono::milliseconds debounce, host::FolderHandler handler)
        : inotify(inotify), wake(wake), debounce(debounce), handler(std::move(handler)) {}
    ~Shared() {
        if (inotify >= 0)
            ::close(inotify);
        ::close(wake);
    }

    int inotify;    // replaced only by the thread, under `mutex`; -1 while it can't be had
    const int wake; // an eventfd: readable once the owner asks the thread to stop
    const std::chrono::milliseconds debounce;
    const host::FolderHandler handler;

    std::mutex mutex;                // guards what follows, and `inotify` while it changes
    std::map<int, fs::path> folders; // watch descriptor → folder
    // Folders watched once that went away (deleted, moved, or lost with a failed notification);
    // watched again as soon as they are back.
    std::set<fs::path> lost;
    // Watch descriptor → a folder above a lost one, watched for the lost one to come back.
    std::map<int, fs::path> waiting;
    // When to try again to watch the lost folders; none while every one is waited for.
    std::optional<Clock::time_point> retry_at;
};

// Tries to watch every lost folder again; each one watched again goes into the batch as a change
// of the whole folder, since anything may have happened to it meanwhile. For each one still
// missing, the nearest folder above it that exists is watched, to try again when something
// appears there. Returns whether the batch got anything. Called by the thread under the lock.
bool rearm(Shared& shared, ChangeBatch& batch) {
    for (const auto& [wd, _] : shared.waiting) {
        if (!shared.folders.contains(wd))
            ::inotify_rm_watch(shared.inotify, wd);
    }
    shared.waiting.clear();
    shared.retry_at.reset();
    if (shared.inotify < 0) {
        shared.retry_at = Clock::now() + RETRY;
        return false;
    }
    if (shared.lost.empty())
        return false;
    bool changed = false;
    for (auto it = shared.lost.begin(); it != shared.lost.end();) {
        const fs::path& folder = *it;
        bool found = false;
        bool waits = false;
        // A step toward the folder made between looking for the folder and watching the folder
        // above it sent its event before anyone listened: then look again, a few times at most.
        for (int look = 0; look < 4 && !found; ++look) {
            const int wd = ::inotify_add_watch(shared.inotify, folder.c_str(), WATCH_MASK);
            if (wd >= 0) {
                shared.folders[wd] = folder;
                batch.add_whole(folder);
                found = true;
                break;
            }
            waits = false;
            fs::path watched;
            for (fs::path above = folder.lexically_normal().parent_path(); !waits;
                 above = above.parent_path()) {
                const int up = ::inotify_add_watch(shared.inotify, above.c_str(), WAIT_MASK);
                if (up >= 0) {
                    shared.waiting[up] = above;
                    watched = above;
                    waits = true;
                }
                if (above == above.root_path() || above.empty() || above == above.parent_path())
                    break;
            }
            if (!waits)
                break;
            const fs::path rest = folder.lexically_normal().lexically_relative(watched);
            std::error_code error;
            if (rest.empty() || !fs::exists(watched / *rest.begin(), error))
                break;
        }
        if (found) {
            changed = true;
            it = shared.lost.erase(it);
            continue;
        }
        if (!waits)
            shared.retry_at = Clock::now() + RETRY;
        ++it;
    }
    return changed;
}

// After the change notification failed: drops it and everything it watched, to be made again
// once the retry time has passed.
void drop_notification(Shared& shared) {
    std::lock_guard lock(shared.mutex);
    if (shared.inotify >= 0)
        ::close(shared.inotify);
    shared.inotify = -1;
    for (const auto& [_, folder] : shared.folders)
        shared.lost.insert(folder);
    shared.folders.clear();
    shared.waiting.clear();
    shared.retry_at = Clock::now() + RETRY;
}

// At the retry time: makes the change notification again when it was dropped, and tries the
// lost folders again.
bool retry(Shared& shared, ChangeBatch& batch) {
    std::lock_guard lock(shared.mutex);
    if (shared.inotify < 0)
        shared.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return rearm(shared, batch);
}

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
        bool try_again = false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string_view name =
                event->len ? std::string_view(event->name, ::strnlen(event->name, event->len))
                           : std::string_view();
            if (const auto up = shared.waiting.find(event->wd); up != shared.waiting.end()) {
                // Only a name on the way to a lost folder, or the folder above going away too.
                bool toward = name.empty();
                for (const auto& folder : shared.lost)
                    toward = toward || leads_to(up->second / std::string(name), folder);
                try_again = try_again || toward;
                if (event->mask & IN_IGNORED)
                    shared.waiting.erase(up);
            }
            if (batch.add(shared.folders, event->wd, event->mask, name))
                changed = true;
            const auto found = shared.folders.find(event->wd);
            if (found == shared.folders.end())
                continue;
            if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
                // Deleted, moved away or unmounted: this descriptor no longer follows the path.
                // A moved folder would go on reporting under its old name; it is let go.
                if (event->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(shared.inotify, event->wd);
                shared.lost.insert(found->second);
                shared.folders.erase(found);
                try_again = true;
            }
        }
        if (try_again && rearm(shared, batch))
            changed = true;
    }
}

void watch_loop(std::shared_ptr<Shared> shared) {
    ChangeBatch batch;
    Clock::time_point quiet_at{};  // when the current burst has been quiet long enough
    Clock::time_point latest_at{}; // when it is delivered however busy the folder stays
    const auto note_change = [&](bool was_empty) {
        const auto now = Clock::now();
        quiet_at = now + shared->debounce;
        if (was_empty)
            latest_at = now + shared->debounce * LONGEST_BURST_IN_DEBOUNCES;
    };
    for (;;) {
        int timeout = -1; // nothing pending: sleep until the kernel or the owner wakes us
        std::optional<Clock::time_point> due;
        if (!batch.empty())
            due = std::min(quiet_at, latest_at);
        std::optional<Clock::time_point> retry_at;
        int inotify;
        {
            std::lock_guard lock(shared->mutex);
            retry_at = shared->retry_at;
            inotify = shared->inotify;
        }
        if (retry_at)
            due = due ? std::min(*due, *retry_at) : *retry_at;
        if (due) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        // A negative descriptor (the notification dropped) is passed over by poll.
        pollfd fds[2] = {{inotify, POLLIN, 0}, {shared->wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            shared->handler(std::unexpected(system_error(errno)));
            drop_notification(*shared);
            continue;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const bool was_empty = batch.empty();
            bool changed = false;
            if (auto failed = drain(*shared, batch, changed)) {
                shared->handler(std::unexpected(std::move(*failed)));
                drop_notification(*shared);
            }
            if (changed)
                note_change(was_empty);
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            shared->handler(std::unexpected(std::string("the change notification failed")));
            drop_notification(*shared);
        }
        if (retry_at && Clock::now() >= *retry_at) {
            const bool was_empty = batch.empty();
            if (retry(*shared, batch))
                note_change(was_empty);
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
        if (shared_->inotify < 0)
            return std::unexpected(std::string("the change notification failed"));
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

void ChangeBatch::add_whole(const fs::path& folder) {
    add_path(folder / "");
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

} // namespace shell
