#include "app/core/watch.h"

#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config/window_table.h"
#include "app/core/commands_sheets.h"
#include "app/core/sheet_files.h"
#include "app/core/state.h"
#include "app/core/storage.h"
#include "app/host/diagnostics.h"
#include "app/host/state_registry.h"
#include "utf8/utf8.h"

namespace watch {

namespace {

namespace fs = std::filesystem;

const host::EventTarget MAIN_WINDOW{std::string(config::MAIN_WINDOW)};

} // namespace

void watch(host::Host& app, AppState& state, const fs::path& folder) {
    auto slot = state::lock(state.watcher);
    // The old watcher stops before the new one starts: at most one watches at a time.
    slot->reset();
    auto created = app.create_folder_watcher(
        DEBOUNCE, [&app](const host::FolderChanges& changes) { on_changes(app, changes); });
    std::expected<void, std::string> watching =
        created ? (*created)->watch(folder)
                : std::expected<void, std::string>(std::unexpected(created.error()));
    if (!watching) {
        host::diagnose(fmt::format("could not watch {}: {}", folder.string(), watching.error()));
        return; // whatever was created goes with `created`
    }
    *slot = std::make_shared<Watcher>(std::move(*created));
}

void watch(host::Host& app, const fs::path& folder) {
    if (const auto state = app.state().try_get<AppState>()) {
        watch(app, *state, folder);
    }
}

void stop(host::Host& app) {
    const auto state = app.state().try_get<AppState>();
    if (!state) {
        return;
    }
    std::shared_ptr<Watcher> running;
    {
        auto slot = state::lock(state->watcher);
        running = std::exchange(*slot, nullptr);
    }
    // Destroyed outside the lock: it waits for a delivery in progress.
    running.reset();
}

bool only_hidden(const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        return false;
    }
    for (const auto& path : paths) {
        const std::string name = path.filename().string();
        if (name.empty() || name.front() != '.' || !utf8::is_valid(name)) {
            return false;
        }
    }
    return true;
}

void on_changes(host::Host& app, const host::FolderChanges& changes) {
    // The watcher's own failures are dropped: there is nothing the user could do about them.
    if (!changes || changes->empty() || only_hidden(*changes)) {
        return;
    }
    const auto state = app.state().try_get<AppState>();
    if (!state) {
        return;
    }
    commands::notify_sheets_changed(app, *state, false);

    std::optional<SheetText> news;
    {
        auto session = state::lock(state->session);
        if (!session->current_id()) {
            return;
        }
        const std::string id = *session->current_id();
        auto text = sheets::read(state->folder(), id);
        if (!text) {
            return; // deleted, renamed away, not text or too large: the list tells the rest
        }
        if (session->changed_on_disk(id, *text)) {
            news = SheetText{id, std::move(*text)};
        }
    }
    if (news) {
        nlohmann::ordered_json payload;
        payload["id"] = news->id;
        payload["text"] = news->text;
        app.emit(MAIN_WINDOW, "sheet-changed-on-disk", payload);
    }
}

} // namespace watch
