#include "app/core/exit_save.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/sheet_files.h"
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
    std::vector<std::filesystem::path> files;
    for (const auto& kept : write_sheets(folder, *session, pairs, state->recovery_folder())) {
        host::diagnose(kept.line);
        if (kept.file) {
            files.push_back(*kept.file);
        }
    }
    // No window is left to say so: the next start does.
    recovery::remember_for_next_start(state->recovery_folder(), files);
}

namespace {

namespace fs = std::filesystem;

// Why the sheet's text can't be written to its file, or none when the write can be tried. A
// sheet whose file is gone (deleted or renamed by another program, the folder emptied by a sync
// tool) is not created again: its text is not on disk anywhere, so it is kept elsewhere.
std::optional<std::string> obstacle(const fs::path& folder, std::string_view id) {
    const auto path = sheets::path(folder, id);
    if (!path) {
        return path.error().to_string();
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return "something that is not a sheet took its file's place";
        }
        return std::nullopt;
    }
    const IoError file_error = IoError::last_os_error();
    if (file_error.kind() != IoErrorKind::NotFound) {
        return file_error.to_string();
    }
    const bool found = ::stat(folder.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        return "its file was renamed or deleted";
    }
    const IoError folder_error = found ? IoError::from_os(ENOTDIR) : IoError::last_os_error();
    return fmt::format("the sheets folder {} can't be reached: {}", folder.string(),
                       folder_error.to_string());
}

} // namespace

std::vector<recovery::Kept> write_sheets(const fs::path& folder, Session& session,
                                         const std::vector<Session::IdText>& pairs,
                                         const fs::path& recovery_folder) {
    std::vector<recovery::Kept> errors;
    for (const auto& [id, text] : pairs) {
        std::string reason;
        if (auto blocked = obstacle(folder, id)) {
            reason = std::move(*blocked);
        } else if (auto written = sheets::write(folder, session, id, text); !written) {
            reason = std::move(written.error().reason);
        } else {
            continue;
        }
        // The text exists nowhere else: it must outlive the process.
        errors.push_back(recovery::keep_unsaved(recovery_folder, id, text, reason));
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
        for (auto& kept :
             write_sheets(state->folder(), *session, pairs, state->recovery_folder())) {
            errors.push_back(std::move(kept.line));
        }
    }
    if (errors.empty()) {
        return {};
    }
    return std::unexpected(fmt::format("{}", fmt::join(errors, "; ")));
}

} // namespace lib
