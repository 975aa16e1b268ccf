#pragma once

// The sheet files: one UTF-8 text file "<id>.txt" per sheet, directly in the sheets folder.
// Turns sheet ids into paths, summarises sheets, lists the folder in its fixed order, creates
// sheets with free names, renames them under the naming rules and moves them to the desktop
// trash. Keeps no state: every operation gets the folder and works on what the disk holds now.
// Callers that change the folder (create, rename, trash) hold the session lock.

#include "app/core/storage.h"
#include "app/host/host.h"
#include "engine/sheet.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// The summary of one sheet.
struct SheetInfo {
    std::string id;
    std::string name; // the display name, always equal to the id
    // "\n" characters, plus one when the text after the last one is not empty.
    std::uint64_t lines = 0;
    // Modification time in milliseconds since the Unix epoch; 0 when unknown or before 1970.
    std::uint64_t modified = 0;

    friend bool operator==(const SheetInfo&, const SheetInfo&) = default;
};

// {"id":…,"name":…,"lines":…,"modified":…} in this order.
void to_json(nlohmann::ordered_json& j, const SheetInfo& info);

namespace sheets {

// The compact JSON array of a listing, each sheet as to_json gives it, written directly: a
// folder of ten thousand sheets would take tens of milliseconds as library objects.
std::string list_json(std::span<const SheetInfo> listed);

} // namespace sheets

namespace sheets {

// The largest sheet the program reads: anything bigger is refused unread, so that a huge file,
// or a link to a device that never ends, can't fill memory or hold up the commands waiting for
// the session lock. It is the engine's own limit on the text of a sheet.
inline constexpr std::uint64_t MAX_SHEET_BYTES = ::MAX_SHEET_BYTES;

// The sheet's file path: the folder joined with "<id>.txt". An id that is empty, starts with
// "." or holds NUL, "/" or "\" is refused (InvalidInput, "“{id}” isn't a valid sheet id").
std::expected<std::filesystem::path, IoError> path(const std::filesystem::path& folder,
                                                   std::string_view id);

// The whole text of a sheet (following a symbolic link), read as storage::read_text reads: only
// a regular file, only valid UTF-8. A file larger than MAX_SHEET_BYTES is refused with
// FileTooLarge and the message "“{id}” is too large to open as a sheet ({size}; the limit is
// {limit})". With `metadata`, the metadata of the file read is stored there.
std::expected<std::string, IoError> read(const std::filesystem::path& folder, std::string_view id,
                                         struct stat* metadata = nullptr);

// The summary of a sheet; fails when the file is missing, unreadable, not a regular file, too
// large or not UTF-8.
std::expected<SheetInfo, IoError> info(const std::filesystem::path& folder, std::string_view id);

// What the last listing found, so that a listing reads again only the files that changed since,
// and a listing of a folder in which nothing changed reads nothing at all: not the folder's
// entries, not a file, and sorts nothing. A file counts as unchanged while its device and inode,
// size, modification time and status-change time (both to the nanosecond) stay the same; a file
// written in place, replaced, renamed or touched changes at least one of them. The folder's
// entries count as unchanged while the folder's own times stay the same, as any entry created,
// removed or renamed changes them. Files and folders changed within `settle` of a listing are
// not trusted: a file system stamps times from a clock that ticks more coarsely than the
// nanoseconds it stores (and some keep whole seconds), so a second write within the same tick
// could leave every one of them as it was. Safe to share between threads: listings at the same
// time each work on their own and the one begun last is kept.
class LineCountCache {
public:
    explicit LineCountCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
        : settle_(settle) {}
    LineCountCache(const LineCountCache&) = delete;
    LineCountCache& operator=(const LineCountCache&) = delete;

    // One listing's findings (defined where the listing is made).
    struct Listing;

    // The findings of the last listing kept; null before the first.
    std::shared_ptr<const Listing> last() const;
    // Keeps the findings of a listing unless one begun later is kept already.
    void keep(std::shared_ptr<const Listing> listing);
    // Starts a listing: its number, which orders the listings kept.
    std::uint64_t begin();

    std::chrono::nanoseconds settle() const { return settle_; }

private:
    const std::chrono::nanoseconds settle_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Listing> last_;
    std::uint64_t listings_ = 0;
};

// Every sheet in list order: newest first, equal times by lower-cased name. Entries that are not
// sheets (hidden, other extensions, not regular files, names or content not UTF-8, unreadable,
// larger than MAX_SHEET_BYTES) are left out; nothing but regular files is ever opened. A missing
// folder lists as empty; only a folder that can't be opened fails. With `cache`, files that have
// not changed since the last listing with the same cache are not read again, and when nothing in
// the folder changed the last listing's result is given again.
std::expected<std::vector<SheetInfo>, IoError> list(const std::filesystem::path& folder,
                                                    LineCountCache* cache = nullptr);

// Creates a sheet holding `text` under the first free name of `base`, "`base` 2", "`base` 3", …
// (creating the folder if needed) and returns its summary, or a message for the user.
// A name is free when no listed sheet has it in any case, and no file of any kind already has
// that exact name: files the list leaves out are never replaced.
std::expected<SheetInfo, std::string> create(const std::filesystem::path& folder,
                                             std::string_view text,
                                             std::string_view base = "Untitled");

// The sheet that keeps another program's text of the sheet `id` when the user's text is saved
// over it: "{id} (other version)", the id shortened (at a character boundary) where the name
// would not fit a file name with room for create's counter.
std::string other_version_name(std::string_view id);

// Renames a sheet to `new_name` as typed (trimmed, checked against the naming rules and the other
// sheets' names) and returns the renamed sheet's summary, or a message for the user. Never
// replaces an existing file: a name held by a file the list leaves out is refused too.
std::expected<SheetInfo, std::string> rename(const std::filesystem::path& folder,
                                             std::string_view old_id, std::string_view new_name);

// The desktop's trash service: moves the file at the path to the trash, or fails with the
// service's description (host::Host::move_to_trash).
using TrashCall = std::function<host::Result<void>(const std::filesystem::path&)>;

// Moves a sheet's file to the desktop trash with the trash service; nothing, or a message. The
// file is not removed any other way.
std::expected<void, std::string> trash(const std::filesystem::path& folder, std::string_view id,
                                       const TrashCall& move_to_trash);

// Whether `new_name` is free among the listed sheets: no listed sheet other than `except_id` has
// an id equal to it after Unicode lower-casing. A change of case alone is therefore free.
bool check_available(const std::vector<SheetInfo>& listed, std::string_view new_name,
                     std::string_view except_id);

} // namespace sheets
