/*
 * Keeps the text of a sheet that could not be saved by writing it to a stamped file in a recovery
 * folder, and reports it. keep_unsaved calls keep and turns either outcome into a Kept, which
 * announce prints and, if there is a file, also sends to the main window. For texts kept at exit,
 * remember_for_next_start adds the file names to a list in the folder, and take_kept_at_exit reads
 * that list and removes it. The list holds bare names, so both calls need the same folder.
 */
#include "app/core/recovery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config/window_table.h"
#include "app/core/local_time.h"
#include "app/host/diagnostics.h"

namespace recovery {

namespace {

namespace fs = std::filesystem;

// The list of files kept at exit and not yet announced.
constexpr const char* KEPT_AT_EXIT = ".kept-at-exit";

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

// Whether `name` is one keep gives the sheet whose (shortened) id is `id`: the id, a space, a
// stamp of local_stamp's shape, maybe " " and a count, and ".txt".
bool recovery_name_of(std::string_view name, std::string_view id) {
    // A 0 stands for any digit; the other characters must match as they are.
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
        // Also keeps apart sheets whose ids begin alike: for the id Plan, the file "Plan B
        // 2026-12-17 18.05.09.txt" fails here, as B stands where a digit is due.
        if (shape[i] == '0' ? (c < '0' || c > '9') : c != shape[i]) {
            return false;
        }
    }
    const std::string_view count = name.substr(1 + shape.size());
    // Accepts nothing, or a space and digits: " 2" passes, a lone space does not.
    return count.empty() || (count.size() > 1 && count[0] == ' ' &&
                             count.find_first_not_of("0123456789", 1) == std::string_view::npos);
}

// A file kept earlier for the sheet that holds exactly `text` (the installer's save and the
// exit save may both fail for the same text), so it is not kept twice.
std::optional<fs::path> kept_before(const fs::path& folder, std::string_view id,
                                    std::string_view text) {
    // A folder that can't be listed ends the search with no match, so keep goes on to write a new
    // file.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!recovery_name_of(name, id)) {
            continue;
        }
        // The text's own size is the limit, as a longer file can't be equal to it.
        const auto held = storage::read_text(it->path(), text.size());
        if (held && *held == text) {
            return it->path();
        }
    }
    return std::nullopt;
}

// The names in the list of files kept at exit, or none when there is no list.
std::vector<std::string> listed_names(const fs::path& list) {
    std::vector<std::string> names;
    const auto read = storage::read_optional(list);
    if (!read || !*read) {
        return names;
    }
    std::string_view rest = **read;
    while (!rest.empty()) {
        // A last line without a newline ends at the end of the text, and empty lines are skipped.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (end > 0) {
            names.emplace_back(rest.substr(0, end));
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
}

} // namespace

// lstat looks at the entry itself and stat at what it points to, which tells a dangling link from
// a missing folder. Other faults keep the text of error.
std::string describe_folder_fault(const fs::path& folder, const IoError& error) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        const bool link = S_ISLNK(st.st_mode);
        if (::stat(folder.c_str(), &st) != 0) {
            if (link && errno == ENOENT) {
                return "the recovery folder is a link to nothing";
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return "the recovery folder is not a folder";
        }
    }
    return error.to_string();
}

std::expected<fs::path, IoError> keep(const fs::path& folder, std::string_view id,
                                      std::string_view text) {
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        const IoError error = IoError::from_os(made.value());
        return std::unexpected(
            IoError::with_message(error.kind(), describe_folder_fault(folder, error)));
    }
    const std::string stamp = local_stamp();
    // Room for " " + the stamp + " 999" + ".txt" in a file name of at most 255 bytes.
    const std::size_t room = 255 - 1 - stamp.size() - 4 - 4;
    // With the 19-byte stamp, room is 255 - 1 - 19 - 4 - 4 = 227 bytes.
    std::size_t cut = std::min(id.size(), room);
    // Steps back over UTF-8 continuation bytes so that no character is split: with a two-byte
    // character at bytes 226 and 227, cut goes from 227 to 226. An id that fits is left whole.
    while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    // Searches by the shortened id, the form the file names hold.
    if (auto earlier = kept_before(folder, id.substr(0, cut), text)) {
        return *earlier;
    }
    const std::string stem = fmt::format("{} {}", id.substr(0, cut), stamp);
    IoError last = IoError::from_os(EEXIST);
    for (int n = 1; n <= RECOVERY_NAMES; ++n) {
        const fs::path file = folder / (n == 1 ? stem + ".txt" : fmt::format("{} {}.txt", stem, n));
        // A taken name comes back as AlreadyExists and leads to the next count, while another
        // error ends the tries.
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

Kept keep_unsaved(const fs::path& folder, std::string_view id, std::string_view text,
                  std::string_view reason) {
    // Holds the full id, even when the file name has a shortened one; file stays empty when
    // keeping fails too.
    Kept result{std::string(id), std::string(reason), std::nullopt, {}};
    const auto kept = keep(folder, id, text);
    if (kept) {
        result.file = *kept;
        result.line =
            fmt::format("Couldn't save \u201c{}\u201d: {}; kept in {}", id, reason, kept->string());
    } else {
        result.line =
            fmt::format("Couldn't save \u201c{}\u201d: {}; couldn't keep it in {} either: {}", id,
                        reason, folder.string(), kept.error().to_string());
    }
    return result;
}

void announce(host::EventLoop& events, const Kept& kept) {
    host::diagnose(kept.line);
    if (!kept.file) {
        return;
    }
    nlohmann::ordered_json payload;
    payload["id"] = kept.id;
    payload["reason"] = kept.reason;
    payload["file"] = kept.file->string();
    events.emit(host::EventTarget{std::string(config::MAIN_WINDOW)}, "text-kept", payload);
}

void remember_for_next_start(const fs::path& folder, const std::vector<fs::path>& files) {
    if (files.empty()) {
        return;
    }
    const fs::path list = folder / KEPT_AT_EXIT;
    // The old list is read first because the write below replaces it whole; names from an earlier
    // exit that were not taken yet would otherwise be lost.
    std::vector<std::string> names = listed_names(list);
    for (const auto& file : files) {
        std::string name = file.filename().string();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    std::string text;
    for (const auto& name : names) {
        text += name;
        text += '\n';
    }
    if (auto written = storage::atomic_write(list, text); !written) {
        host::diagnose(fmt::format("could not note the kept texts for the next start: {}",
                                   written.error().to_string()));
    }
}

std::vector<std::string> take_kept_at_exit(const fs::path& folder) {
    const fs::path list = folder / KEPT_AT_EXIT;
    std::vector<std::string> names;
    for (auto& name : listed_names(list)) {
        // Only a plain name of a file that is still there: the list can't point elsewhere.
        const fs::path file = folder / name;
        std::error_code error;
        if (name.find('/') == std::string::npos && name != "." && name != ".." &&
            fs::is_regular_file(file, error)) {
            names.push_back(std::move(name));
        }
    }
    std::error_code error;
    // A missing list is no error, so a start with nothing kept prints nothing. Names left out
    // above go with the list. If the removal fails, the names are still returned, and a later call
    // may return them again.
    if (fs::remove(list, error); error) {
        host::diagnose(fmt::format("could not clear {}: {}", list.string(),
                                   IoError::from_os(error.value()).to_string()));
    }
    return names;
}

} // namespace recovery
