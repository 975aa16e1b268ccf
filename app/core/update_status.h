// What the program knows of software updates in this run: the status the pages see, the release
// that is downloaded and ready, the schedule and the time of the last check. Nothing of it is
// written to disk; every run starts idle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/guarded.h"
#include "app/host/updater.h"

enum class UpdateState : std::uint8_t { Idle, Checking, UpToDate, Downloading, Ready, Error };

// The JSON word of a state ("idle", "checking", "up-to-date", "downloading", "ready", "error").
std::string_view to_json_word(UpdateState state);

// A release the update server offered.
struct Found {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const Found&) const = default;
};

// The result of one query of the update server.
struct Outcome {
    struct UpToDate {};
    struct Available {
        Found found;
    };
    struct Failed {
        std::string message;
    };
    std::variant<UpToDate, Available, Failed> value;
};

struct UpdateStatus {
    UpdateState state = UpdateState::Idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> error;
    // Milliseconds since the Unix epoch at which the last check that did not fail ended.
    std::optional<std::uint64_t> checked_at;

    bool operator==(const UpdateStatus&) const = default;

    // The compact JSON form: {"state":…,"version":…,"notes":…,"error":…,"checkedAt":…}.
    std::string to_json() const;

    struct AfterCheck;
    // The status that follows a query: `checked_at` is the value before the check, `held` the
    // release that is downloaded and ready (if any), `now_ms` the wall clock.
    static AfterCheck after_check(std::optional<std::uint64_t> checked_at,
                                  const std::optional<Found>& held, const Outcome& outcome,
                                  std::uint64_t now_ms);
};

struct UpdateStatus::AfterCheck {
    UpdateStatus status;
    bool start_download = false;
};

// A downloaded and verified release; never changed after it is made.
struct Pending {
    std::shared_ptr<const host::Release> handle;
    Found found;
    std::vector<std::uint8_t> bytes;
};

// The running periodic check task; aborting it stops it at its next wait.
class ScheduleTask;

// The clock the update schedule and the tray check measure and wait by: the monotonic clock and
// real timers. Tests put a clock of their own in its place to move time on by hand.
class UpdateClock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~UpdateClock() = default;
    virtual Instant now() const { return std::chrono::steady_clock::now(); }
    // How long a wait with `remaining` left sleeps on a real timer before it reads now() again.
    virtual Duration step(Duration remaining) const { return remaining; }
};

struct Updates {
    Updates();
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // A copy of the current status, under its lock.
    UpdateStatus status() const;
    // Time since the last check started, on the monotonic clock; none before the first.
    std::optional<std::chrono::steady_clock::duration> since_last_check() const;

    // Lock order: current_status first, then pending_release or last_check; schedule alone.
    Guarded<UpdateStatus> current_status;
    // The release ready to install; replaced by each successful download, never cleared.
    Guarded<std::shared_ptr<const Pending>> pending_release;
    // The periodic check task while the schedule runs.
    Guarded<std::shared_ptr<ScheduleTask>> schedule;
    // When the last check (of any kind) started.
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_check;
    // Raised while an install runs.
    std::atomic<bool> installing{false};
    // Set before any check or schedule starts; read without a lock.
    std::shared_ptr<const UpdateClock> clock = std::make_shared<UpdateClock>();
};
