// The sheet commands: listing, creating, renaming, deleting, opening and saving sheets, and the
// hand-over of a Quick Calc line to the main window. Every change of the sheets folder happens
// under the session lock together with its session record, so the session and the disk agree
// whenever the lock is free and the folder watcher never mistakes the core's own writes for
// outside changes.

#include <cstdio>
#include <sys/stat.h>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core/commands_sheets.h"
#include "app/core/exit_save.h"
#include "app/core/local_time.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/core/storage.h"
#include "app/host/diagnostics.h"
#include "app/host/state_registry.h"
#include "engine/dates.h"

namespace commands {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const host::EventTarget MAIN_WINDOW{"main"};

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

std::expected<SheetInfo, std::string> initial(host::Host& app, AppState& state) {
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
    return create_sheet_inner(app, state);
}

std::expected<SheetInfo, std::string> create_sheet_inner(host::Host& app, AppState& state) {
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
    notify_sheets_changed(app, state, false);
    return created;
}

void notify_sheets_changed(host::Host& app, AppState& state, bool force) {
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
    app.emit_json(MAIN_WINDOW, "sheets-changed", sheets::list_json(*listed));
    *last = std::move(*listed);
}

void notify_sheets_changed(host::Host& app, bool force) {
    if (const auto state = app.state().try_get<AppState>()) {
        notify_sheets_changed(app, *state, force);
    }
}

bool sheet_exists(const fs::path& folder, std::string_view id) {
    const auto path = sheets::path(folder, id);
    if (!path) {
        return false;
    }
    struct stat info {};
    return ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, SaveFailure> write_sheet(const fs::path& folder, Session& session,
                                             std::string_view id, std::string_view text) {
    const auto failed = [id](std::string reason) {
        std::string message = fmt::format("Couldn't save \u201c{}\u201d: {}", id, reason);
        return std::unexpected(SaveFailure{std::move(reason), std::move(message)});
    };
    // Saved, it could never be opened again.
    if (text.size() > sheets::MAX_SHEET_BYTES) {
        const std::string sizes = storage::size_over_limit(text.size(), sheets::MAX_SHEET_BYTES);
        return std::unexpected(SaveFailure{
            fmt::format("it is too large to save as a sheet ({})", sizes),
            fmt::format("\u201c{}\u201d is too large to save as a sheet ({})", id, sizes)});
    }
    const auto path = sheets::path(folder, id);
    if (!path) {
        return failed(path.error().to_string());
    }
    // What the write would replace. A file that can't be read for other reasons is left to the
    // write, which meets the same obstacle.
    auto on_disk = sheets::read(folder, id);
    if (!on_disk && (on_disk.error().kind() == IoErrorKind::FileTooLarge ||
                     on_disk.error().kind() == IoErrorKind::InvalidData)) {
        return std::unexpected(SaveFailure{
            "it changed on disk to something Mirel can't open and was not saved over",
            fmt::format("\u201c{}\u201d changed on disk to something Mirel can't open; it was not "
                        "saved over",
                        id)});
    }
    if (on_disk && *on_disk != text) {
        const SheetState* known = session.find(id);
        if (known != nullptr && (known->disk != *on_disk || known->from_outside)) {
            auto kept = sheets::create(folder, *on_disk, sheets::other_version_name(id));
            if (!kept) {
                return failed(
                    fmt::format("another program's version couldn't be kept: {}", kept.error()));
            }
            session.loaded(kept->id, *on_disk);
        }
    }
    if (auto written = storage::atomic_write(*path, text); !written) {
        return failed(written.error().to_string());
    }
    session.saved(id, text);
    return {};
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

std::expected<SheetInfo, std::string> rename_sheet(host::Host& app, AppState& state,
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
    notify_sheets_changed(app, state, false);
    return renamed;
}

std::expected<void, std::string> delete_sheet(host::Host& app, AppState& state,
                                              std::string_view id) {
    {
        auto session = state::lock(state.session);
        auto trashed = sheets::trash(
            state.folder(), id, [&app](const fs::path& file) { return app.move_to_trash(file); });
        if (!trashed) {
            return trashed;
        }
        session->removed(id);
    }
    notify_sheets_changed(app, state, false);
    return {};
}

std::expected<std::string, std::string> open_sheet(AppState& state, std::string_view id) {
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
            if (auto written = write_sheet(folder, *session, id, *edits); written) {
                text = std::move(*edits);
            } else {
                host::diagnose(
                    lib::keep_unsaved(state.recovery_folder(), id, *edits, written.error().reason));
            }
        }
        session->loaded(id, text);
        session->set_current(id);
    }
    state.remember_last_sheet(id);
    return text;
}

std::expected<void, std::string> save_sheet(AppState& state, std::string_view id,
                                            std::string_view text) {
    auto session = state::lock(state.session);
    const fs::path folder = state.folder();
    if (session->closing()) {
        // The exit save has written every unsaved sheet; a late save must not undo it.
        return {};
    }
    if (!session->find(id)) {
        return std::unexpected(fmt::format(
            "“{}” isn't open: it was renamed or deleted, or is in another sheets folder", id));
    }
    if (!sheet_exists(folder, id)) {
        return std::unexpected(
            fmt::format("This sheet no longer exists: “{}” was renamed or deleted", id));
    }
    if (auto written = write_sheet(folder, *session, id, text); !written) {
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
