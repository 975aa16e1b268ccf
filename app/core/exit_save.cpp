#include "app/core/exit_save.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/local_time.h"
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
    for (const auto& error : write_sheets(folder, *session, pairs, state->recovery_folder())) {
        host::diagnose(error);
    }
}

namespace {

namespace fs = std::filesystem;

// Why the sheet's file can't be written where it is, or none when it can be tried. `skip` is
// set instead when the file alone is gone from a folder that is there: the sheet was deleted or
// renamed on purpose and is not created again.
struct Place {
    bool skip = false;
    std::optional<std::string> unreachable;
};

Place place_of(const fs::path& folder, std::string_view id) {
    const auto path = sheets::path(folder, id);
    if (!path) {
        return Place{true, std::nullopt};
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0) {
        // Something other than a file under the sheet's name was put there on purpose.
        return Place{!S_ISREG(st.st_mode), std::nullopt};
    }
    const IoError file_error = IoError::last_os_error();
    if (file_error.kind() != IoErrorKind::NotFound) {
        return Place{false, file_error.to_string()};
    }
    const bool found = ::stat(folder.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) {
        return Place{true, std::nullopt};
    }
    const IoError folder_error = found ? IoError::from_os(ENOTDIR) : IoError::last_os_error();
    return Place{false, fmt::format("the sheets folder {} can't be reached: {}", folder.string(),
                                    folder_error.to_string())};
}

// "2026-12-17 18.05.09": sorts by time and holds no character a file name elsewhere refuses.
std::string local_stamp() {
    const dates::DateTime now = local_time::now();
    const std::chrono::year_month_day day(now.date);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now.time));
    return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Tries of a free recovery name before giving up.
constexpr int RECOVERY_NAMES = 1000;

// Whether `name` is one keep_recovered gives the sheet whose (shortened) id is `id`: the id, a
// space, a stamp of local_stamp's shape, maybe " " and a count, and ".txt".
bool recovery_name_of(std::string_view name, std::string_view id) {
    constexpr std::string_view shape = "0000-00-00 00.00.00";
    if (!name.starts_with(id) || !name.ends_with(".txt")) {
        return false;
    }
    name.remove_prefix(id.size());
    name.remove_suffix(4);
    if (name.size() < 1 + shape.size() || name[0] != ' ') {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[1 + i];
        if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) {
            return false;
        }
    }
    const std::string_view count = name.substr(1 + shape.size());
    return count.empty() || (count.size() > 1 && count[0] == ' ' &&
                             count.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

// A file kept earlier for the sheet that holds exactly `text` (the installer's save and the
// exit save may both fail for the same text), so it is not kept twice.
std::optional<fs::path> kept_before(const fs::path& folder, std::string_view id,
                                    std::string_view text) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!recovery_name_of(name, id)) {
            continue;
        }
        const auto held = storage::read_text(it->path(), text.size());
        if (held && *held == text) {
            return it->path();
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<fs::path, IoError> keep_recovered(const fs::path& folder, std::string_view id,
                                                std::string_view text) {
    const std::string stamp = local_stamp();
    // Room for " " + the stamp + " 999" + ".txt" in a file name of at most 255 bytes.
    const std::size_t room = 255 - 1 - stamp.size() - 4 - 4;
    std::size_t cut = std::min(id.size(), room);
    while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    if (auto earlier = kept_before(folder, id.substr(0, cut), text)) {
        return *earlier;
    }
    const std::string stem = fmt::format("{} {}", id.substr(0, cut), stamp);
    IoError last = IoError::from_os(EEXIST);
    for (int n = 1; n <= RECOVERY_NAMES; ++n) {
        const fs::path file = folder / (n == 1 ? stem + ".txt" : fmt::format("{} {}.txt", stem, n));
        auto written = storage::atomic_write(file, text, storage::Existing::keep);
        if (written) {
            return file;
        }
        last = written.error();
        if (last.kind() != IoErrorKind::AlreadyExists) {
            break;
        }
    }
    return std::unexpected(last);
}

std::vector<std::string> write_sheets(const fs::path& folder, Session& session,
                                      const std::vector<Session::IdText>& pairs,
                                      const fs::path& recovery_folder) {
    std::vector<std::string> errors;
    for (const auto& [id, text] : pairs) {
        const Place place = place_of(folder, id);
        if (place.skip) {
            continue;
        }
        std::string reason;
        if (place.unreachable) {
            reason = *place.unreachable;
        } else if (auto written = sheets::write(folder, session, id, text); !written) {
            reason = std::move(written.error().reason);
        } else {
            continue;
        }
        // The text exists nowhere else: it must outlive the process.
        errors.push_back(keep_unsaved(recovery_folder, id, text, reason));
    }
    return errors;
}

std::string keep_unsaved(const fs::path& recovery_folder, std::string_view id,
                         std::string_view text, std::string_view reason) {
    const auto kept = keep_recovered(recovery_folder, id, text);
    if (kept) {
        return fmt::format("Couldn't save \u201c{}\u201d: {}; kept in {}", id, reason,
                           kept->string());
    }
    return fmt::format("Couldn't save \u201c{}\u201d: {}; couldn't keep it in {} either: {}", id,
                       reason, recovery_folder.string(), kept.error().to_string());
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
        errors = write_sheets(state->folder(), *session, pairs, state->recovery_folder());
    }
    if (errors.empty()) {
        return {};
    }
    return std::unexpected(fmt::format("{}", fmt::join(errors, "; ")));
}

} // namespace lib
