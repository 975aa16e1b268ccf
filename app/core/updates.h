// Software updates: checks against the update server (forced or on the six-hourly schedule),
// the background download of a newer release, and the status that every window follows.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/core/update_status.h"
#include "app/host/host.h"

namespace updates {

// Asks the update server for a newer release, unless a check or a download is under way (or,
// unforced, a release is ready): then the status is returned unchanged and nothing happens.
// Never fails; failures become the status.
asio::awaitable<UpdateStatus> check(host::Host& app, bool force);

// The user's message for a failed query; none when the check counts as up to date.
std::optional<std::string> check_error(const host::UpdateFailure& failure);

// The download task: fetches and verifies the release's package and makes it ready, or sets the
// status to the download's error.
asio::awaitable<void> download(host::Host& app, std::shared_ptr<host::Updater> updater,
                               std::shared_ptr<const host::Release> release);

// Starts or stops the periodic check task. Cannot fail.
void set_schedule(host::Host& app, bool enabled);

// How long the periodic task sleeps, given the time since the last check started (none: no check
// yet): 10 s when no check has started or six hours have passed, otherwise what is left of the
// six hours, at least 10 s.
std::chrono::steady_clock::duration
schedule_delay(std::optional<std::chrono::steady_clock::duration> since_last_check);

// Whether the periodic task checks after waking: no check yet, or six hours since the last one.
bool schedule_due(std::optional<std::chrono::steady_clock::duration> since_last_check);

// Installs the ready release: writes every sheet with unsaved text, hands the package to the
// updater service, runs the exit save and starts the new program. Blocking (run it on the
// blocking pool). Does not return when it succeeds; returns success at once when another install
// is under way; otherwise the message for the user.
std::expected<void, std::string> install(host::Host& app);

// The content of one result dialog of the tray menu's check.
struct MenuAlert {
    std::string title;
    std::string message;
    bool is_error = false;
    // "Restart" and "Later" instead of the single OK button.
    bool offers_restart = false;
    bool operator==(const MenuAlert&) const = default;
};

// The dialog for a status, with the running version for the up-to-date text; none while the
// state is idle or checking.
std::optional<MenuAlert> menu_alert(const UpdateStatus& status, std::string_view running_version);

// The tray menu's check: a forced check, a wait of up to 60 s while another check is still
// running, then the result in a message dialog; "Restart" in the ready dialog starts the
// install. Never fails; does not wait for the dialog.
asio::awaitable<void> check_from_menu(host::Host& app);

// The tray menu's install task (on the blocking pool): installs, and shows a failure in a
// dialog titled "Couldn't install the update".
void install_from_menu(host::Host& app);

inline constexpr std::chrono::seconds CHECK_INTERVAL{21'600};
inline constexpr std::chrono::milliseconds MENU_POLL{250};
// The tray check stops waiting once more than this many whole seconds have passed.
inline constexpr std::chrono::seconds MENU_WAIT_LIMIT{59};
inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{10};

} // namespace updates
