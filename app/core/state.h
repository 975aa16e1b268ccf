#pragma once

// The one application state object of the run, and the two small files the core keeps in the
// application's configuration folder: settings.json (the user's settings) and state.json (the
// sheet opened last).
//
// Locks. Every lock is a plain mutual-exclusion lock around its data. A failure inside a holder
// never makes a lock unusable: later users take the data in whatever state it was left. When
// several are held they are taken in this order: change lock, session lock, settings lock; and
// the change lock before the shortcut lock. No other nesting occurs among them. The settings lock
// is held only to copy or replace the whole record; the shortcut lock only to read or replace
// `ShortcutState` fields, never while the global-shortcut service works; the last-list and watcher
// locks each for their own short operation (they may be taken while the change lock is held). No
// lock is ever held across a call into the engine, a dialog or the network.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/guarded.h"
#include "app/core/session.h"
#include "app/core/session_guard.h"
#include "app/core/settings.h"
#include "app/core/sheet_listing.h"
#include "app/core/shortcut.h"
#include "app/core/update_status.h"
#include "app/core/window_documents.h"
#include "app/host/call.h"
#include "engine/sheet.h"

// The configured and registered global shortcuts, and whether they are switched off while the
// Settings page records a new one.
struct ShortcutState {
    // A configured shortcut: its hot key and the setting's text exactly as stored.
    using Configured = std::pair<settings::HotKey, std::string>;

    std::optional<Configured> show;
    std::optional<Configured> quick;
    // The hot keys registered with the global-shortcut service, in registration order.
    std::vector<settings::HotKey> registered;
    bool suspended = false;

    // What a configured shortcut does: show or hide the main window, or the Quick Calc panel.
    enum class Purpose { show, quick };
    struct Wanted {
        Purpose purpose;
        Configured shortcut;
    };

    // The configured shortcuts that the latest registration of them could not register, which
    // the main window's footer does not offer then. A suspension, which registers none, leaves
    // them as they are.
    std::vector<Purpose> unavailable;

    // The configured pairs with what each does: `show` first, then `quick`, leaving out those
    // that are none.
    std::vector<Wanted> configured() const {
        std::vector<Wanted> out;
        if (show) {
            out.push_back({Purpose::show, *show});
        }
        if (quick) {
            out.push_back({Purpose::quick, *quick});
        }
        return out;
    }
};

namespace watch {
// A running watcher of the sheets folder; it stops when destroyed.
class Watcher;
} // namespace watch

// Where the user's folders are, as the process environment tells. A folder from an XDG variable
// counts only when it is an absolute path.
struct Environment {
    std::optional<std::filesystem::path> xdg_config_home;
    std::optional<std::filesystem::path> xdg_data_home;
    // HOME, else the home folder of the user's account; none when neither gives one.
    std::optional<std::filesystem::path> home;

    static Environment current();

    // The application's own folder in the configuration folder: the application id inside
    // XDG_CONFIG_HOME, else inside ~/.config. Fails when the home folder is unknown.
    std::expected<std::filesystem::path, std::string> config_folder(std::string_view app_id) const;
};

// The application state, created once by setup and held for the whole run. Every command,
// handler and task borrows it for the length of one call.
struct AppState {
    // Without a data folder, the configuration folder stands in for it.
    AppState(Settings settings, std::filesystem::path config_dir, bool first_run,
             std::filesystem::path data_dir = {});
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Builds the state at start-up: finds the configuration and data folders of the application
    // `app_id`, reads settings.json tolerantly and, on the very first run, moves the sheet of an
    // earlier release into place and writes the default settings. Fails only when a folder cannot
    // be found; every other fault is printed on standard error and replaced by the defaults.
    static std::expected<std::unique_ptr<AppState>, std::string>
    init(std::string_view app_id, const Environment& env = Environment::current());

    // A copy of the current settings, taken under the settings lock.
    Settings settings() const;
    // The `sheetsFolder` setting as a path (a copy), taken under the settings lock.
    std::filesystem::path folder() const;
    // The id remembered in state.json, or none (missing, unreadable or malformed file). Takes no
    // lock.
    std::optional<std::string> last_sheet() const;
    // Remembers the id in state.json unless it is already the remembered one. Failures are only
    // printed. Takes no lock: two concurrent calls each write a whole file.
    void remember_last_sheet(std::string_view id) const;

    // The current settings (the record's `settings` field; the name `settings` is the copying
    // accessor above). Replaced only by a settings change, under this lock.
    Guarded<Settings> current_settings;
    // The open sheet, the disk and editor texts of known sheets, the closing flag. `evaluate`
    // hands its editor texts over without taking this lock (session_guard.h).
    GuardedSession session;
    // Guards no data: one settings change or shortcut suspension at a time.
    std::mutex change_lock;
    // The sheet list last sent with `sheets-changed`; none before the first.
    Guarded<std::optional<std::vector<SheetInfo>>> last_list;
    // What the last listing of the sheets folder found, so that a listing reads only the files
    // that changed. Its lock is its own, held only inside one look-up or replacement.
    sheets::LineCountCache line_counts;
    // The listing begun at start (lib::setup), while the windows and their pages load, so that
    // the main window's first listings only look at what changed since. Listings wait for it
    // rather than read the same files alongside it. Set before the state is shared, then only
    // read; not valid when none was begun.
    std::shared_future<void> start_listing;
    // The running watcher of the sheets folder; null when watching failed or has not started.
    Guarded<std::shared_ptr<watch::Watcher>> watcher;
    // The configured and registered global shortcuts (the shortcut lock).
    Guarded<ShortcutState> shortcut_state;
    // The update state, with locks of its own.
    Updates updates;
    // The application's configuration folder: holds settings.json and state.json.
    const std::filesystem::path config_dir;
    // The application's data folder: holds the default sheets folder and the recovered texts.
    const std::filesystem::path data_dir;
    // Where the exit save keeps the text of sheets it could not write: "recovered" in the data
    // folder, beside the default sheets folder rather than in the folder that failed.
    std::filesystem::path recovery_folder() const { return data_dir / "recovered"; }
    // True when settings.json did not exist at start.
    const bool first_run;
    // Raised while the folder picker is open; read without a lock by the hide-on-blur thread.
    std::atomic<bool> dialog_open{false};
    // Each window's text and last results for the pages' evaluation protocol, the evaluators and
    // the queue of large evaluations (window_documents.h); with locks of its own.
    window_documents::Documents documents;
};

namespace state {

// The id that state.json's text remembers: the string value of the top-level object's one
// "lastSheet" member. None for any other text, a repeated "lastSheet" included.
std::optional<std::string> last_sheet_in(std::string_view text);

// Writes the settings in their pretty JSON form to the path, atomically. On failure the old file
// stays and the message is "could not save {path}: {error}".
std::expected<void, std::string> write_settings(const std::filesystem::path& path,
                                                const Settings& settings);

} // namespace state
