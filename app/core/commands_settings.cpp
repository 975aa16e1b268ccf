#include "app/core/commands_settings.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/config/window_table.h"
#include "app/core/commands_sheets.h"
#include "app/core/effects.h"
#include "app/core/exit_save.h"
#include "app/core/recovery.h"
#include "app/core/sheet_files.h"
#include "app/core/state.h"
#include "app/core/storage.h"
#include "app/core/watch.h"
#include "app/host/diagnostics.h"
#include "utf8/utf8.h"

namespace commands {

namespace {

void print_line(std::string_view line) {
    host::diagnose(line);
}

// The components of a path text: the root ("/") when it has one, then every part between
// separators except the empty ones and ".".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) {
        out.push_back("/");
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            out.push_back(part);
        }
        start = end + 1;
    }
    return out;
}

// Creates the folder and every missing folder above it (0777 less the umask); an existing folder
// is fine. The system's error text on failure.
std::expected<void, std::string> create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(IoError::from_os(error.value()).to_string());
    }
    return {};
}

// Saves the unsaved texts into the sheets of the folder being left, as the exit save writes them
// (lib::write_sheets), while the session still knows what each file held there. A text that can't
// be saved there, its file gone included, is kept in a recovery file, and the main window hears
// of it; the others are still saved.
void save_unsaved(host::EventLoop& events, AppState& state, const std::filesystem::path& folder,
                  Session& session) {
    if (session.closing()) {
        return; // the exit save has written them
    }
    for (const auto& kept :
         lib::write_sheets(folder, session, session.unsaved(), state.recovery_folder())) {
        recovery::announce(events, kept);
    }
}

// Shows the folder, by its real path, in the desktop's file manager; a failure reads "Couldn't
// show {what}: {error}".
std::expected<void, std::string> reveal(host::Files& files, const std::filesystem::path& folder,
                                        std::string_view what) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error) {
        return std::unexpected(
            fmt::format("Couldn't show {}: {}", what, IoError::from_os(error.value()).to_string()));
    }
    if (auto shown = files.reveal(real); !shown) {
        return std::unexpected(fmt::format("Couldn't show {}: {}", what, shown.error()));
    }
    return {};
}

} // namespace

std::expected<void, std::string> check_sheets_folder(const std::filesystem::path& folder) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    const std::filesystem::path probe =
        folder / fmt::format(".folder-check.{}-{}-{:016x}.tmp", ::getpid(), counter++, tag);
    const auto refused = [&](int code) {
        return std::unexpected(fmt::format("{} can't hold sheets: {}", utf8::lossy(folder.native()),
                                           IoError::from_os(code).to_string()));
    };
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return refused(errno);
    }
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) {
        return refused(errno);
    }
    return {};
}

bool folder_changed(std::string_view old_folder, std::string_view new_folder) {
    return components(old_folder) != components(new_folder);
}

std::expected<Settings, std::string> update(host::Host& app, AppState& state,
                                            const nlohmann::json& patch) {
    // One change at a time, held until the change is complete or has failed.
    const auto change = state::lock(state.change_lock);
    const Settings current = state.settings();
    auto merged = current.merged(patch);
    if (!merged) {
        return std::unexpected(std::move(merged.error()));
    }
    Settings next = std::move(*merged);
    if (next == current) {
        return next;
    }

    const bool moved = folder_changed(current.sheets_folder, next.sheets_folder);
    const std::filesystem::path old_folder = current.sheets_folder;
    const std::filesystem::path new_folder = next.sheets_folder;
    if (moved) {
        if (auto created = create_folder(new_folder); !created) {
            return std::unexpected(fmt::format("Couldn't use {} as the sheets folder: {}",
                                               next.sheets_folder, created.error()));
        }
        // A folder where no sheet can be written would lose every text typed there.
        if (auto usable = check_sheets_folder(new_folder); !usable) {
            return std::unexpected(fmt::format("Couldn't use that folder: {}", usable.error()));
        }
    }

    if (auto applied = effects::apply_change(app, current, next); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    if (auto written = state::write_settings(state.config_dir / "settings.json", next); !written) {
        effects::revert_change(app, current, next);
        return std::unexpected(std::move(written.error()));
    }
    if (moved) {
        // A key typed a moment ago is not evaluated yet: only the main page holds it. It is
        // saved into the folder it was typed in before that folder is left. From here the change
        // can't fail, so the page knows its sheet is being left: what it types there until it
        // shows the new folder's sheet goes to the folder left (save_sheet with its folder).
        app.hand_over(config::MAIN_WINDOW);
    }

    {
        auto session = state::lock(state.session);
        if (moved) {
            // The unsaved texts belong to the sheets of the old folder: they are saved there,
            // then the session forgets that folder's sheets.
            save_unsaved(app, state, old_folder, *session);
            session->switch_folder(current.sheets_folder);
        }
        *state::lock(state.current_settings) = next;
    }

    if (moved) {
        watch::watch(app, state, new_folder);
        // The new settings are stored, so the first sheet is picked from the new folder.
        if (auto first = initial(app, state); first) {
            state::lock(state.session)->set_current(first->id);
        } else {
            print_line(first.error());
        }
    }

    app.emit_json(host::EventTarget::all(), "settings-changed", settings::to_compact_json(next));
    if (moved) {
        notify_sheets_changed(app, state, true);
    }
    return next;
}

std::expected<Settings, std::string> update_settings(host::Host& app, AppState& state,
                                                     const nlohmann::json& patch) {
    return update(app, state, patch);
}

std::expected<std::optional<std::string>, std::string>
choose_sheets_folder(host::Host& app, AppState& state, CallingWindow window) {
    const std::filesystem::path current = state.folder();
    auto chosen = [&] {
        // Raised while the picker is open, so that the main window does not hide itself when
        // the picker takes the focus; lowered as soon as it returns, whatever the outcome.
        struct Raised {
            std::atomic<bool>& flag;
            explicit Raised(std::atomic<bool>& f) : flag(f) { flag.store(true); }
            ~Raised() { flag.store(false); }
        } raised(state.dialog_open);
        return app.choose_folder(window.label, CHOOSE_FOLDER_TITLE, current);
    }();
    if (!chosen) {
        return std::unexpected(fmt::format("Couldn't use that folder: {}", chosen.error()));
    }
    if (!*chosen) {
        return std::optional<std::string>();
    }
    // A name that is not UTF-8 can't be stored as it is; a stand-in would name another folder.
    if (!utf8::is_valid((*chosen)->native())) {
        return std::unexpected(fmt::format("Couldn't use that folder: {} is not a UTF-8 path",
                                           utf8::lossy((*chosen)->native())));
    }
    std::string text = (*chosen)->native();
    if (auto updated = update(app, state, nlohmann::json{{"sheetsFolder", text}}); !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> reveal_sheets_folder(host::Files& files, AppState& state) {
    const std::filesystem::path folder = state.folder();
    if (auto created = create_folder(folder); !created) {
        return std::unexpected(fmt::format("Couldn't read the sheets folder {}: {}",
                                           utf8::lossy(folder.native()), created.error()));
    }
    return reveal(files, folder, "the sheets folder");
}

nlohmann::ordered_json kept_texts(AppState& state) {
    const std::filesystem::path folder = state.recovery_folder();
    nlohmann::ordered_json reply;
    reply["folder"] = utf8::lossy(folder.native());
    reply["files"] = nlohmann::ordered_json::array();
    for (const auto& name : recovery::take_kept_at_exit(folder)) {
        reply["files"].push_back(utf8::lossy(name));
    }
    return reply;
}

std::expected<void, std::string> reveal_kept_texts(host::Files& files, AppState& state) {
    return reveal(files, state.recovery_folder(), "the folder");
}

std::expected<void, std::string> suspend_shortcuts(host::Host& app, bool suspended) {
    return effects::suspend_shortcuts(app, suspended);
}

} // namespace commands
