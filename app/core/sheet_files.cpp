/*
 * Maps a sheet id to a text file in a given folder and reads, summarises, saves or trashes it. The
 * other operations build the file name through path, so a refused id never reaches the disk. info
 * and write both load the file with read, so a save compares against what opening the sheet would
 * give. The only lasting state is the caller's Session, which write consults before replacing a
 * file and updates afterwards.
 */
#include "app/core/sheet_files.h"
#include "app/core/sheet_names.h"
#include "engine/sheet.h"
#include "expected/try.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const SheetInfo& info) {
    j = nlohmann::ordered_json{
        {"id", info.id},
        {"name", info.name},
        {"lines", info.lines},
        {"modified", info.modified},
    };
}

namespace sheets {

std::uint64_t count_lines(std::string_view text) {
    // memchr skips the text between line breaks many bytes at a time.
    std::uint64_t breaks = 0;
    const char* const end = text.data() + text.size();
    // Each round jumps to the next break, then the loop header steps past it and counts it. An
    // empty text starts with p == end, so memchr isn't called.
    for (const char* p = text.data(); p != end; ++p, ++breaks) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
    }
    // An unfinished last line counts too: "two\nwords" has 1 break and gives 2, while "word\n" has
    // 1 and gives 1.
    return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

std::uint64_t modified_ms(const struct stat& st) {
    // Cast to unsigned, a negative second count would turn huge, overflow below and come out as
    // the largest time.
    if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) {
        return 0;
    }
    std::uint64_t ms;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.st_mtim.tv_sec), 1000u, &ms) ||
        __builtin_add_overflow(ms, static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000,
                               &ms)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return ms;
}

bool holds_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::with_message(IoErrorKind::InvalidInput, "the path contains a NUL character");
}

std::expected<fs::path, IoError> path(const fs::path& folder, std::string_view id) {
    // The explicit length 3 keeps the NUL in the search set; read as a C string, the literal would
    // be empty. Refusing separators and a leading dot, ".." included, keeps the file directly in
    // the folder.
    if (id.empty() || id.front() == '.' ||
        id.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
        return std::unexpected(IoError::with_message(
            IoErrorKind::InvalidInput, fmt::format("\u201c{}\u201d isn't a valid sheet id", id)));
    }
    std::string name(id);
    name += ".txt";
    return folder / name;
}

std::expected<std::string, IoError> read(const fs::path& folder, std::string_view id,
                                         struct stat* metadata) {
    const fs::path file = TRY(path(folder, id));
    struct stat st {};
    auto text = storage::read_text(file, MAX_SHEET_BYTES, &st);
    // Filled in after a failed read as well; only an id refused above leaves the caller's struct
    // untouched.
    if (metadata != nullptr) {
        *metadata = st;
    }
    if (!text && text.error().kind() == IoErrorKind::FileTooLarge) {
        // A file that grew while it was read may show a size within the limit.
        const auto size = std::max(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                                   std::uint64_t{MAX_SHEET_BYTES} + 1);
        return std::unexpected(IoError::with_message(
            IoErrorKind::FileTooLarge,
            fmt::format("\u201c{}\u201d is too large to open as a sheet ({})", id,
                        storage::size_over_limit(size, MAX_SHEET_BYTES))));
    }
    return text;
}

std::expected<SheetInfo, IoError> info(const fs::path& folder, std::string_view id) {
    // The metadata of the opened file: the same as a stat of the path that follows links.
    struct stat st;
    const std::string text = TRY(read(folder, id, &st));
    return SheetInfo{std::string(id), std::string(id), count_lines(text), modified_ms(st)};
}

bool exists(const fs::path& folder, std::string_view id) {
    const auto file = path(folder, id);
    struct stat st;
    // The id check comes first because *file holds a path only then. holds_nul is for the folder
    // part, as path has already refused a NUL in the id.
    return file && !holds_nul(*file) && ::stat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, SaveFailure> write(const fs::path& folder, Session& session,
                                       std::string_view id, std::string_view text) {
    const auto failed = [id](std::string reason) {
        std::string message = fmt::format("Couldn't save \u201c{}\u201d: {}", id, reason);
        return std::unexpected(SaveFailure{std::move(reason), std::move(message)});
    };
    // Saved, it could never be opened again.
    if (text.size() > MAX_SHEET_BYTES) {
        const std::string sizes = storage::size_over_limit(text.size(), MAX_SHEET_BYTES);
        return std::unexpected(SaveFailure{
            fmt::format("it is too large to save as a sheet ({})", sizes),
            fmt::format("\u201c{}\u201d is too large to save as a sheet ({})", id, sizes)});
    }
    const auto file = path(folder, id);
    if (!file) {
        return failed(file.error().to_string());
    }
    // What the write would replace. A file that can't be read for other reasons is left to the
    // write, which meets the same obstacle.
    auto on_disk = read(folder, id);
    // A missing file isn't among these kinds, so it falls through and the write creates it.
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
        // Suppose the session last knew "a", the disk holds "b" and "c" is being saved: "b" is
        // kept first. If the disk still holds "a", it is simply replaced, unless from_outside is
        // set.
        if (known != nullptr && (known->disk != *on_disk || known->from_outside)) {
            auto kept = create(folder, *on_disk, other_version_name(id));
            // A failed copy ends the save here, while the other program's text is still in the
            // file.
            if (!kept) {
                return failed(
                    fmt::format("another program's version couldn't be kept: {}", kept.error()));
            }
            session.loaded(kept->id, *on_disk);
        }
    }
    if (auto written = storage::atomic_write(*file, text); !written) {
        return failed(written.error().to_string());
    }
    // Recorded only after the write succeeded, because the next save compares the disk with this
    // text to recognise a change from elsewhere.
    session.saved(id, text);
    return {};
}

std::expected<void, std::string> trash(const fs::path& folder, std::string_view id,
                                       const TrashCall& move_to_trash) {
    const auto file = path(folder, id);
    // Checked apart from exists, which answers false for a bad id too and would hide the reason.
    if (!file) {
        return std::unexpected(file.error().to_string());
    }
    if (!exists(folder, id)) {
        return std::unexpected(fmt::format("There's no sheet called \u201c{}\u201d", id));
    }
    if (auto moved = move_to_trash(*file); !moved) {
        return std::unexpected(
            fmt::format("Couldn't move \u201c{}\u201d to the {}: {}", id, "Trash", moved.error()));
    }
    return {};
}

} // namespace sheets
