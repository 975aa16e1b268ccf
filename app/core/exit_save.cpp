#include "app/core/exit_save.h"

#include <cstdio>

#include <fmt/ranges.h>

#include <fmt/format.h>

#include "app/core/commands_sheets.h"
#include "app/core/sheets.h"
#include "app/core/state.h"
#include "app/core/storage.h"
#include "app/core/watch.h"
#include "app/host/diagnostics.h"
#include "app/host/state_registry.h"

namespace lib {

void on_run_event(host::Host& app, host::RunEvent event) {
    if (event != host::RunEvent::exit) {
        return;
    }
    save_on_exit(app);
    // The watcher's thread borrows the state; it ends here, before the shell lets go of it.
    watch::stop(app);
}

void save_on_exit(host::Host& app) {
    const auto state = app.state().try_get<AppState>();
    if (!state) {
        return;
    }
    auto session = state::lock(state->session);
    const bool already = session->start_closing();
    const std::vector<Session::IdText> pairs =
        already ? std::vector<Session::IdText>{} : session->unsaved();
    const std::filesystem::path folder = state->folder();
    for (const auto& error : write_sheets(folder, *session, pairs)) {
        host::diagnose(error);
    }
}

std::vector<std::string> write_sheets(const std::filesystem::path& folder, Session& session,
                                      const std::vector<Session::IdText>& pairs) {
    std::vector<std::string> errors;
    for (const auto& [id, text] : pairs) {
        if (!commands::sheet_exists(folder, id)) {
            continue;
        }
        auto path = sheets::path(folder, id);
        auto written = path ? storage::atomic_write(*path, text)
                            : std::expected<void, IoError>(std::unexpected(path.error()));
        if (!written) {
            errors.push_back(
                fmt::format("Couldn't save “{}”: {}", id, written.error().to_string()));
            continue;
        }
        session.saved(id, text);
    }
    return errors;
}

std::expected<void, std::string> save_all_sheets(host::Host& app) {
    const auto state = app.state().try_get<AppState>();
    if (!state) {
        return {};
    }
    std::vector<std::string> errors;
    {
        auto session = state::lock(state->session);
        const auto pairs = session->unsaved();
        errors = write_sheets(state->folder(), *session, pairs);
    }
    if (errors.empty()) {
        return {};
    }
    return std::unexpected(fmt::format("{}", fmt::join(errors, "; ")));
}

} // namespace lib
