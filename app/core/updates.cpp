/*
 * Runs software updates from the check to the restart, for both the periodic schedule and the
 * menu. `check` marks the status as checking, asks the server on the blocking pool, stores what
 * `after_check` decides and may spawn `download`, which leaves the finished package in
 * `pending_release` for `install`. The status is the shared record that ties these together: it is
 * changed and sent to the pages under the lock of `current_status`, and no such lock is held
 * across a wait. Where both are needed, that lock is taken before the one of `pending_release` or
 * `last_check`.
 */
#include "app/core/updates.h"

#include <cstdio>
#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/config/shell_config.h"
#include "app/core/exit_save.h"
#include "app/core/state.h"
#include "app/host/diagnostics.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"

// The periodic check task's handle: aborting wakes the task from its sleep, and it ends at its
// next waiting point.
class ScheduleTask {
public:
    // The flag stays set, so an abort that comes between two sleeps, when there is no timer to
    // cancel, is noticed by the next one.
    void abort() {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        if (timer_ != nullptr) {
            timer_->cancel();
        }
    }

    bool aborted() const {
        std::lock_guard lock(mutex_);
        return aborted_;
    }

    // Sleeps for the duration on the clock; false when the task was aborted before or during the
    // sleep.
    asio::awaitable<bool> sleep(const UpdateClock& clock, UpdateClock::Duration duration) {
        // The deadline is fixed once, so a clock whose `step` is shorter than the time left makes
        // the loop wait several times without lengthening the whole sleep.
        const auto deadline = clock.now() + duration;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (auto now = clock.now(); now < deadline; now = clock.now()) {
            timer.expires_after(clock.step(deadline - now));
            {
                // An abort that came earlier ends the sleep here without a wait. The timer is
                // published under the same lock with which `abort` reads it.
                std::lock_guard lock(mutex_);
                if (aborted_) {
                    co_return false;
                }
                timer_ = &timer;
            }
            // Cancelling completes the wait with an error. It is caught here instead of thrown,
            // and the flag, not the error, tells whether to stop.
            std::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            std::lock_guard lock(mutex_);
            // The timer lives in this coroutine's frame, so the pointer must be gone before the
            // frame is, or `abort` would cancel a destroyed timer.
            timer_ = nullptr;
            if (aborted_) {
                co_return false;
            }
        }
        // Also covers a duration of zero or less, for which the loop never looks at the flag.
        co_return !aborted();
    }

private:
    mutable std::mutex mutex_;
    bool aborted_ = false;
    asio::steady_timer* timer_ = nullptr;
};

namespace updates {

namespace {

void print_line(const std::string& line) {
    host::diagnose(line);
}

// Called with `current_status` locked, so the events are emitted in the order in which the status
// changed.
void send_status(host::EventLoop& events, const UpdateStatus& status) {
    events.emit_json(host::EventTarget::all(), "update-status", status.to_json());
}

// Wall-clock milliseconds since the Unix epoch, held within the range of the result: a clock set
// before 1970 gives 0. The upper limit is tested in floating point, before the conversion to an
// integer. Fractions are cut off, so 1.9 ms gives 1.
std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) {
        return 0;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(since);
    if (ms.count() >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The updater and the release are set only with an available outcome and are null otherwise. They
// travel together so that the download uses the updater that found the release.
struct Query {
    Outcome outcome;
    std::shared_ptr<host::Updater> updater;
    std::shared_ptr<const host::Release> release;
};

// Builds the updater and asks the server; runs on the blocking pool, with no lock held.
Query query(host::Updates& updates) {
    // Each failure is logged with its full description, even one that `check_error` gives no
    // message for and that therefore counts as up to date.
    const auto failed = [](const host::UpdateFailure& failure) {
        print_line(fmt::format("update check: {}", failure.description));
        if (auto message = check_error(failure)) {
            return Query{Outcome{Outcome::Failed{std::move(*message)}}, nullptr, nullptr};
        }
        return Query{Outcome{Outcome::UpToDate{}}, nullptr, nullptr};
    };
    auto updater = updates.updater();
    if (!updater) {
        return failed(updater.error());
    }
    auto offered = (*updater)->query();
    if (!offered) {
        return failed(offered.error());
    }
    // The query succeeded but offered no release.
    if (!*offered) {
        return Query{Outcome{Outcome::UpToDate{}}, nullptr, nullptr};
    }
    // The version and notes are copied first, because the next statement moves the release away.
    Found found{(*offered)->version(), (*offered)->notes()};
    return Query{Outcome{Outcome::Available{std::move(found)}}, std::move(*updater),
                 std::move(*offered)};
}

} // namespace

// The message to show for a failed query, or none when the failure just means that there is no
// release to offer.
std::optional<std::string> check_error(const host::UpdateFailure& failure) {
    switch (failure.kind) {
    case host::UpdateFailureKind::unreadable_answer:
        return "The update server sent something Mirel doesn't understand";
    case host::UpdateFailureKind::no_release:
        return std::nullopt;
    case host::UpdateFailureKind::unreachable:
        return "Can't reach the update server";
    case host::UpdateFailureKind::no_platform:
        return fmt::format("The latest release has no download for {}", "this computer");
    case host::UpdateFailureKind::signature:
    case host::UpdateFailureKind::other:
        break;
    }
    // Signature and other failures have no wording of their own here, so the updater's description
    // is shown as it is.
    return failure.description;
}

// Makes one query and returns the status after it, or the unchanged status when no query is made.
// A running check or download always prevents a new one; a release that is ready does so only
// without `force`, so the menu can still look for a newer one. A download that follows isn't
// waited for: the status returned is then Downloading.
asio::awaitable<UpdateStatus> check(host::Host& app, bool force) {
    auto state = app.state().try_get<AppState>();
    if (!state) {
        co_return UpdateStatus{};
    }
    Updates& updates = state->updates;
    {
        // The test and the change to Checking happen under one lock, so of two simultaneous
        // callers only one queries the server and the other gets Checking back. The start time is
        // recorded only past the test, so a refused call doesn't postpone the schedule.
        auto status = state::lock(updates.current_status);
        const UpdateState now = status->state;
        if (now == UpdateState::Checking || now == UpdateState::Downloading ||
            (now == UpdateState::Ready && !force)) {
            co_return *status;
        }
        *status = UpdateStatus{UpdateState::Checking, std::nullopt, std::nullopt, std::nullopt,
                               status->checked_at};
        *state::lock(updates.last_check) = updates.clock->now();
        send_status(app, *status);
    }

    // The lock has been released by now, so the status can be read during the query and shows
    // Checking.
    Query result = co_await app.runtime().blocking([&app] { return query(app); });

    auto status = state::lock(updates.current_status);
    // Copied out, so the lock on the pending release is held only for a moment.
    std::optional<Found> held;
    {
        auto pending = state::lock(updates.pending_release);
        if (*pending) {
            held = (*pending)->found;
        }
    }
    // The time in the status is still that of the previous good check, as the Checking status
    // carried it over.
    auto next = UpdateStatus::after_check(status->checked_at, held, result.outcome, now_ms());
    *status = next.status;
    send_status(app, *status);
    if (next.start_download && result.release) {
        app.runtime().spawn(download(app, std::move(result.updater), std::move(result.release)));
    }
    co_return *status;
}

// Fetches the package and ends in Ready or Error. Both pointers are taken by value, so this frame
// keeps the updater and the release alive while the blocking job uses them.
asio::awaitable<void> download(host::Host& app, std::shared_ptr<host::Updater> updater,
                               std::shared_ptr<const host::Release> release) {
    // The job captures plain pointers to this frame's own copies: g++ 12 destroys a temporary
    // of a co_await expression twice, so it must own nothing.
    host::Updater* service = updater.get();
    const host::Release* offered = release.get();
    auto package =
        co_await app.runtime().blocking([service, offered] { return service->download(*offered); });
    auto state = app.state().try_get<AppState>();
    if (!state) {
        co_return;
    }
    Updates& updates = state->updates;
    auto status = state::lock(updates.current_status);
    if (package) {
        // The package is stored before the state becomes Ready, both under the status lock, so
        // `install` can't see Ready for this release without its package.
        auto ready = std::make_shared<const Pending>(
            Pending{release, Found{release->version(), release->notes()}, std::move(*package)});
        *state::lock(updates.pending_release) = std::move(ready);
        // The version and notes stay as `check` set them when the download began.
        status->state = UpdateState::Ready;
        status->error.reset();
    } else {
        // An earlier package in `pending_release` is left alone. If 0.4.0 fails while 0.3.0 is
        // held, the status is Error and `install` refuses, but a later check that finds nothing
        // newer, or fails, makes 0.3.0 Ready again.
        print_line(fmt::format("update download: {}", package.error().description));
        const std::string& version = release->version();
        std::string message;
        switch (package.error().kind) {
        case host::UpdateFailureKind::signature:
            message = fmt::format("Mirel {} failed its signature check, so it won't be installed",
                                  version);
            break;
        case host::UpdateFailureKind::unreachable:
            message = fmt::format("The download of Mirel {} failed", version);
            break;
        default:
            message = fmt::format("Mirel {} couldn't be downloaded: {}", version,
                                  package.error().description);
            break;
        }
        *status = UpdateStatus{UpdateState::Error, std::nullopt, std::nullopt, std::move(message),
                               status->checked_at};
    }
    send_status(app, *status);
}

// The time to sleep before the next look: what is left of the interval, but no less than the first
// delay. With six hours between checks, a check five and a half hours ago gives half an hour. No
// check yet, or one that is overdue, gives the first delay.
std::chrono::steady_clock::duration
schedule_delay(std::optional<std::chrono::steady_clock::duration> since_last_check) {
    if (!since_last_check || *since_last_check >= CHECK_INTERVAL) {
        return FIRST_CHECK_DELAY;
    }
    return std::max<std::chrono::steady_clock::duration>(CHECK_INTERVAL - *since_last_check,
                                                         FIRST_CHECK_DELAY);
}

bool schedule_due(std::optional<std::chrono::steady_clock::duration> since_last_check) {
    return !since_last_check || *since_last_check >= CHECK_INTERVAL;
}

namespace {

using Duration = std::chrono::steady_clock::duration;

// Sleeps, checks and starts over until it is aborted or the application state is gone. The task
// and the clock are taken by value, so they last as long as the loop does, even after
// `set_schedule` has dropped its handle.
asio::awaitable<void> periodic(host::Host& app, std::shared_ptr<ScheduleTask> task,
                               std::shared_ptr<const UpdateClock> clock) {
    // The state is borrowed afresh for each look, never across a wait.
    const auto since_last_check = [&app]() -> std::optional<std::optional<Duration>> {
        // An empty outer optional means the state is gone and the loop must end; an empty inner
        // one means no check has started yet.
        auto state = app.state().try_get<AppState>();
        if (!state) {
            return std::nullopt;
        }
        return state->updates.since_last_check();
    };
    for (;;) {
        const auto before = since_last_check();
        if (!before || !co_await task->sleep(*clock, schedule_delay(*before))) {
            co_return;
        }
        const auto after = since_last_check();
        if (!after) {
            co_return;
        }
        // A check from the menu may have started during the sleep. If it came two hours into a
        // six-hour sleep, only four hours have passed on waking, so the loop sleeps the other two.
        if (!schedule_due(*after)) {
            continue;
        }
        try {
            // The loop waits for the check to finish, so its own checks never overlap.
            co_await asio::co_spawn(app.runtime().executor(), check(app, false),
                                    asio::use_awaitable);
        } catch (...) {
            // A check that ended abnormally is ignored; the next one comes on schedule.
        }
        // An abort during the check had no sleep to interrupt, so it takes effect here.
        if (task->aborted()) {
            co_return;
        }
    }
}

} // namespace

// Saves the sheets, installs the downloaded release and restarts the program, blocking the calling
// thread throughout. An error means that the program goes on running and the user may try again.
// Success is also returned when another call is already installing.
std::expected<void, std::string> install(host::Host& app) {
    auto state = app.state().try_get<AppState>();
    if (!state) {
        return std::unexpected("There's no downloaded update to install");
    }
    Updates& updates = state->updates;
    std::shared_ptr<const Pending> pending;
    {
        // Both are read under their locks, so the state and the package belong together. The
        // shared pointer copied here keeps the package alive after the locks are released, even if
        // a later download replaces it.
        auto status = state::lock(updates.current_status);
        auto held = state::lock(updates.pending_release);
        if (!*held || status->state != UpdateState::Ready) {
            return std::unexpected("There's no downloaded update to install");
        }
        pending = *held;
    }
    // The exchange returns the old value, so only the first caller goes on.
    if (updates.installing.exchange(true)) {
        return {};
    }
    // Each failure from here on must return through this, or the raised flag would turn every
    // later install into a silent success.
    const auto give_up = [&updates](std::string message) {
        updates.installing.store(false);
        return std::unexpected(std::move(message));
    };
    // Saving comes before the program is replaced, so a sheet that can't be saved stops the
    // install while nothing has changed yet.
    if (auto saved = lib::save_all_sheets(app); !saved) {
        return give_up(fmt::format("{}, so the update wasn't installed", saved.error()));
    }
    auto updater = app.updater();
    if (!updater) {
        return give_up(fmt::format("Couldn't install Mirel {}: {}", pending->found.version,
                                   updater.error().description));
    }
    if (auto installed = (*updater)->install(*pending->handle, pending->bytes); !installed) {
        return give_up(fmt::format("Couldn't install Mirel {}: {}", pending->found.version,
                                   installed.error()));
    }
    // Must come before the relaunch, which doesn't return when it works.
    lib::save_on_exit(app);
    auto relaunched = (*updater)->relaunch();
    // Only a failed start of the new program comes back here; the new version is in place, so
    // the next start of the program runs it.
    print_line(
        fmt::format("update install: {}", relaunched ? "restart returned" : relaunched.error()));
    // `installing` stays raised on this path, so no second install can begin while the program
    // exits.
    app.exit(0);
    return {};
}

// Starts or stops the periodic check; asking for what is already so does nothing. The lock covers
// both the test and the change, so two calls can't start two tasks.
void set_schedule(host::Host& app, bool enabled) {
    auto state = app.state().try_get<AppState>();
    if (!state) {
        return;
    }
    auto schedule = state::lock(state->updates.schedule);
    // The old task ends by itself after the abort. Each start makes a new handle, so switching the
    // schedule on again at once doesn't revive it.
    if (*schedule && !enabled) {
        (*schedule)->abort();
        schedule->reset();
    } else if (!*schedule && enabled) {
        // The handle is shared: this side keeps it to abort the task, and the coroutine sleeps on
        // it.
        auto task = std::make_shared<ScheduleTask>();
        *schedule = task;
        app.runtime().spawn(periodic(app, std::move(task), state->updates.clock));
    }
}

std::optional<MenuAlert> menu_alert(const UpdateStatus& status, std::string_view running_version) {
    // Without a version the texts still read as a sentence, as in "Mirel update is ready".
    const std::string version = status.version.value_or("update");
    switch (status.state) {
    case UpdateState::Idle:
    case UpdateState::Checking:
        return std::nullopt;
    case UpdateState::UpToDate:
        // An up-to-date status carries no version, so the running one is named. The two flags at
        // the end are whether it is an error and whether a restart is offered.
        return MenuAlert{"You're up to date.",
                         fmt::format("Mirel {} is the newest version.", running_version), false,
                         false};
    case UpdateState::Downloading:
        return MenuAlert{
            fmt::format("Mirel {} is downloading\u2026", version),
            "When it's ready, \u201cUpdate ready\u201d appears at the top of the Mirel window.",
            false, false};
    case UpdateState::Ready:
        return MenuAlert{fmt::format("Mirel {} is ready", version),
                         "Restart now to update? Your sheets are saved first.", false, true};
    case UpdateState::Error:
        return MenuAlert{"Couldn't check for updates",
                         status.error.value_or("Something went wrong."), true, false};
    }
    return std::nullopt;
}

namespace {

// Waits for the duration on the clock without holding a thread.
asio::awaitable<void> wait(const UpdateClock& clock, UpdateClock::Duration duration) {
    // Works like `ScheduleTask::sleep`, but has no handle through which it could be aborted.
    const auto deadline = clock.now() + duration;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (auto now = clock.now(); now < deadline; now = clock.now()) {
        timer.expires_after(clock.step(deadline - now));
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

} // namespace

// Checks at the user's request and shows the result in a dialog. When another check is already
// running, `check` returns Checking at once, and this polls the shared status until that check
// ends.
asio::awaitable<void> check_from_menu(host::Host& app) {
    UpdateStatus status = co_await check(app, true);
    std::shared_ptr<const UpdateClock> clock;
    if (auto state = app.state().try_get<AppState>()) {
        clock = state->updates.clock;
    } else {
        co_return;
    }
    const auto started = clock->now();
    while (status.state == UpdateState::Checking) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(clock->now() - started);
        // On giving up, the status is still Checking, for which `menu_alert` has no text, so no
        // dialog appears.
        if (waited > MENU_WAIT_LIMIT) {
            break;
        }
        co_await wait(*clock, MENU_POLL);
        auto state = app.state().try_get<AppState>();
        if (!state) {
            co_return;
        }
        status = state->updates.status();
    }
    const std::string running = config::build_config().identity.version.to_string();
    const auto alert = menu_alert(status, running);
    if (!alert) {
        co_return;
    }
    host::MessageDialog dialog{alert->title, alert->message,
                               alert->is_error ? host::MessageDialog::Kind::error
                                               : host::MessageDialog::Kind::info,
                               std::nullopt};
    if (alert->offers_restart) {
        dialog.buttons = std::pair<std::string, std::string>{"Restart", "Later"};
        app.show_message_dialog(std::move(dialog), [&app](bool restart) {
            if (restart) {
                // `install` blocks while it saves and installs, so it runs on the blocking pool
                // and not in the dialog's callback.
                app.runtime().spawn_blocking([&app] { install_from_menu(app); });
            }
        });
    } else {
        app.show_message_dialog(std::move(dialog), [](bool) {});
    }
}

// Only a failure is reported: after a success the program is exiting or another install is already
// under way.
void install_from_menu(host::Host& app) {
    if (auto installed = install(app); !installed) {
        app.show_message_dialog(host::MessageDialog{"Couldn't install the update",
                                                    installed.error(),
                                                    host::MessageDialog::Kind::error, std::nullopt},
                                [](bool) {});
    }
}

} // namespace updates
