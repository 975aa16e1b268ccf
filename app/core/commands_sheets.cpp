// The sheet commands: listing, creating, renaming, deleting, opening and saving sheets, and the
// hand-over of a Quick Calc line to the main window. Every change of the sheets folder happens
// under the session lock together with its session record, so the session and the disk agree
// whenever the lock is free and the folder watcher never mistakes the core's own writes for
// outside changes.

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config/window_table.h"
#include "app/core/commands_settings.h"
#include "app/core/commands_sheets.h"
#include "app/core/exit_save.h"
#include "app/core/local_time.h"
#include "app/core/recovery.h"
#include "app/core/settings.h"
#include "app/core/sheet_listing.h"
#include "app/core/sheet_names.h"
#include "app/core/state.h"
#include "app/core/storage.h"
#include "app/host/diagnostics.h"
#include "app/host/state_registry.h"
#include "engine/dates.h"

namespace commands {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const host::EventTarget MAIN_WINDOW{std::string(config::MAIN_WINDOW)};

std::string folder_unreadable(const fs::path& folder, const IoError& error) {
    return fmt::format("Couldn't read the sheets folder {}: {}", folder.string(),
                       error.to_string());
}

// "# " and today's date in the date style, and a line break.
std::string date_header(DateFormat style) {
    const auto now = local_time::now();
    return "# " + dates::format(dates::DateTime{now.date, {}}, false, style) + "\n";
}

// Lists the folder with the state's cache, after the listing begun at start.
std::expected<std::vector<SheetInfo>, IoError> list_folder(AppState& state,
                                                           const fs::path& folder) {
    if (state.start_listing.valid()) {
        state.start_listing.wait();
    }
    return sheets::list(folder, &state.line_counts);
}

} // namespace

// ----- Helpers ---------------------------------------------------------------------------------

std::expected<std::vector<SheetInfo>, std::string> list(AppState& state) {
    const fs::path folder = state.folder();
    auto listed = list_folder(state, folder);
    if (!listed) {
        return std::unexpected(folder_unreadable(folder, listed.error()));
    }
    return std::move(*listed);
}

std::expected<SheetInfo, std::string> initial(host::EventLoop& events, AppState& state) {
    auto listed = list(state);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    if (state.settings().reopen_last_sheet) {
        if (const auto last = state.last_sheet()) {
            for (const auto& info : *listed) {
                if (info.id == *last) {
                    return info;
                }
            }
        }
    }
    if (!listed->empty()) {
        return listed->front();
    }
    return create_sheet_inner(events, state);
}

std::expected<SheetInfo, std::string> create_sheet_inner(host::EventLoop& events, AppState& state) {
    const Settings settings = state.settings();
    const std::string text =
        settings.new_sheet_date_header ? date_header(settings.date_format) : std::string();
    std::expected<SheetInfo, std::string> created;
    {
        auto session = state::lock(state.session);
        created = sheets::create(state.folder(), text);
        if (!created) {
            return created;
        }
        session->loaded(created->id, text);
    }
    notify_sheets_changed(events, state, false);
    return created;
}

void notify_sheets_changed(host::EventLoop& events, AppState& state, bool force) {
    const fs::path folder = state.folder();
    auto listed = list_folder(state, folder);
    if (!listed) {
        host::diagnose(folder_unreadable(folder, listed.error()));
        return;
    }
    auto last = state::lock(state.last_list);
    if (!force && last->has_value() && **last == *listed) {
        return;
    }
    // Sent while the lock is held, so two notifications never send out of order with what
    // they store. A window that is not there drops the event.
    events.emit_json(MAIN_WINDOW, "sheets-changed", sheets::list_json(*listed));
    *last = std::move(*listed);
}

void notify_sheets_changed(host::Host& app, bool force) {
    if (const auto state = app.state().try_get<AppState>()) {
        notify_sheets_changed(app, *state, force);
    }
}

// ----- Commands ----------------------------------------------------------------------------------

std::optional<SheetInfo> current_sheet(AppState& state) {
    std::optional<std::string> current;
    {
        auto session = state::lock(state.session);
        current = session->current_id();
    }
    if (!current) {
        return std::nullopt;
    }
    auto info = sheets::info(state.folder(), *current);
    if (!info) {
        return std::nullopt;
    }
    return std::move(*info);
}

std::expected<SheetInfo, std::string> rename_sheet(host::EventLoop& events, AppState& state,
                                                   std::string_view id, std::string_view name) {
    std::expected<SheetInfo, std::string> renamed;
    {
        auto session = state::lock(state.session);
        renamed = sheets::rename(state.folder(), id, name);
        if (!renamed) {
            return renamed;
        }
        session->renamed(id, renamed->id);
    }
    if (const auto last = state.last_sheet(); last && *last == id) {
        state.remember_last_sheet(renamed->id);
    }
    notify_sheets_changed(events, state, false);
    return renamed;
}

std::expected<void, std::string> delete_sheet(host::Files& files, host::EventLoop& events,
                                              AppState& state, std::string_view id) {
    {
        auto session = state::lock(state.session);
        auto trashed = sheets::trash(state.folder(), id, [&files](const fs::path& file) {
            return files.move_to_trash(file);
        });
        if (!trashed) {
            return trashed;
        }
        session->removed(id);
    }
    notify_sheets_changed(events, state, false);
    return {};
}

std::expected<std::string, std::string> open_sheet(host::EventLoop& events, AppState& state,
                                                   std::string_view id) {
    std::string text;
    {
        auto session = state::lock(state.session);
        const fs::path folder = state.folder();
        auto read = sheets::read(folder, id);
        if (!read) {
            if (read.error().kind() == IoErrorKind::NotFound) {
                return std::unexpected(fmt::format("There's no sheet called “{}”", id));
            }
            if (read.error().kind() == IoErrorKind::FileTooLarge) {
                return std::unexpected(read.error().to_string()); // names the sheet itself
            }
            return std::unexpected(
                fmt::format("Couldn't read “{}”: {}", id, read.error().to_string()));
        }
        text = std::move(*read);
        // Unsaved edits of an earlier visit go back into the file, unless the file changed
        // outside the program meanwhile. When that write fails the file's text is shown, and
        // the edits, which the session forgets now, are kept in a recovery file.
        if (auto edits = session->reopen_edits(id, text)) {
            if (auto written = sheets::write(folder, *session, id, *edits); written) {
                text = std::move(*edits);
            } else {
                recovery::announce(events, recovery::keep_unsaved(state.recovery_folder(), id,
                                                                  *edits, written.error().reason));
            }
        }
        session->loaded(id, text);
        session->set_current(id);
    }
    state.remember_last_sheet(id);
    return text;
}

namespace {

// A save of the sheet the main page still shows from a folder it is leaving (the folder changed a
// moment ago): written there as the folder change wrote its unsaved texts. Text that can't reach
// that sheet, or comes for a folder no longer known, is kept in a recovery file and the main
// window hears of it: the page has moved on and would only try again and again.
std::expected<void, std::string> save_left(host::EventLoop& events, AppState& state,
                                           Session& session, std::string_view folder,
                                           std::string_view id, std::string_view text) {
    if (!sheets::path(folder, id)) {
        return std::unexpected(fmt::format("“{}” isn't a valid sheet id", id));
    }
    const auto& left = session.left();
    const auto it = std::find_if(left.begin(), left.end(), [&](const Session::Left& l) {
        return !folder_changed(l.folder, folder);
    });
    std::vector<recovery::Kept> kept;
    if (it != left.end() && it->sheets->find(id)) {
        kept = lib::write_sheets(it->folder, *it->sheets, {{std::string(id), std::string(text)}},
                                 state.recovery_folder());
    } else {
        kept.push_back(recovery::keep_unsaved(state.recovery_folder(), id, text,
                                              "its sheets folder is no longer in use"));
    }
    for (const auto& k : kept) {
        recovery::announce(events, k);
    }
    return {};
}

} // namespace

bool from_folder_left(std::optional<std::string_view> from_folder, const fs::path& folder) {
    return from_folder && folder_changed(*from_folder, folder.native());
}

std::expected<void, std::string> save_sheet(host::EventLoop& events, AppState& state,
                                            std::string_view id, std::string_view text,
                                            std::optional<std::string_view> from_folder) {
    auto session = state::lock(state.session);
    const fs::path folder = state.folder();
    if (session->closing()) {
        // The exit save has written every unsaved sheet; a late save must not undo it.
        return {};
    }
    if (from_folder_left(from_folder, folder)) {
        return save_left(events, state, *session, *from_folder, id, text);
    }
    if (!session->find(id)) {
        return std::unexpected(fmt::format(
            "“{}” isn't open: it was renamed or deleted, or is in another sheets folder", id));
    }
    if (!sheets::exists(folder, id)) {
        return std::unexpected(
            fmt::format("This sheet no longer exists: “{}” was renamed or deleted", id));
    }
    if (auto written = sheets::write(folder, *session, id, text); !written) {
        return std::unexpected(std::move(written.error().message));
    }
    return {};
}

std::expected<void, std::string> quick_add_to_sheet(host::Host& app, AppState& state,
                                                    std::string_view line) {
    std::optional<std::string> current;
    {
        auto session = state::lock(state.session);
        current = session->current_id();
    }
    if (!current) {
        return std::unexpected("There's no open sheet to add to");
    }
    ordered_json payload;
    payload["id"] = *current;
    payload["line"] = line;
    app.emit(MAIN_WINDOW, "append-line", payload);
    return {};
}

} // namespace commands
