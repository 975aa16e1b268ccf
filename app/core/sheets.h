#pragma once

// The sheet files: one UTF-8 text file "<id>.txt" per sheet, directly in the sheets folder.
// Turns sheet ids into paths, summarises sheets, lists the folder in its fixed order, creates
// sheets with free names, renames them under the naming rules and moves them to the desktop
// trash. Keeps no state: every operation gets the folder and works on what the disk holds now.
// Callers that change the folder (create, rename, trash) hold the session lock.

#include "app/core/storage.h"
#include "app/host/host.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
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
// the session lock.
inline constexpr std::uint64_t MAX_SHEET_BYTES = 16 * 1024 * 1024;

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

// The line counts of the sheets earlier listings read, so that a listing reads again only the
// files that changed since. A file counts as unchanged while its device and inode, size,
// modification time and status-change time (both to the nanosecond) stay the same; a file
// written in place, replaced, renamed or touched changes at least one of them. Files changed
// within `settle` of a listing are not kept: a file system stamps times from a clock that ticks
// more coarsely than the nanoseconds it stores (and some keep whole seconds), so a second write
// within the same tick could leave every one of them as it was. Safe to share between threads.
class LineCountCache {
public:
    explicit LineCountCache(std::chrono::nanoseconds settle = std::chrono::seconds(2))
        : settle_(settle) {}
    LineCountCache(const LineCountCache&) = delete;
    LineCountCache& operator=(const LineCountCache&) = delete;

    // What a listing found in a file: its line count, or none when it holds no sheet (content
    // that is not UTF-8, or too large).
    using Lines = std::optional<std::uint64_t>;

    struct Key {
        dev_t device;
        ino_t inode;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 31 +
                                              static_cast<std::uint64_t>(key.device));
        }
    };
    struct Entry {
        off_t size;
        timespec modified;
        timespec changed;
        Lines lines;
        std::uint64_t met; // the last listing that met the file
    };
    using Entries = std::unordered_map<Key, Entry, KeyHash>;

    // Starts a listing: its number, for the calls below.
    std::uint64_t begin();
    // What an earlier listing found in the file with this metadata, when it has not changed;
    // the file then counts as met by `listing`.
    std::optional<Lines> find(const struct stat& metadata, std::uint64_t listing);
    // Keeps what `listing` found in a file it read, when the file has settled (see above).
    void keep(const struct stat& metadata, Lines lines, const timespec& listing_started,
              std::uint64_t listing);
    // Ends `listing`: the files it did not meet (gone, changed since, or not settled) are
    // dropped.
    void end(std::uint64_t listing);

private:
    const std::chrono::nanoseconds settle_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::uint64_t listings_ = 0;
};

// Every sheet in list order: newest first, equal times by lower-cased name. Entries that are not
// sheets (hidden, other extensions, not regular files, names or content not UTF-8, unreadable,
// larger than MAX_SHEET_BYTES) are left out; nothing but regular files is ever opened. A missing
// folder lists as empty; only a folder that can't be opened fails. With `cache`, files that have
// not changed since an earlier listing with the same cache are not read again.
std::expected<std::vector<SheetInfo>, IoError> list(const std::filesystem::path& folder,
                                                    LineCountCache* cache = nullptr);

// Creates a sheet holding `text` under the first free name of "Untitled", "Untitled 2", …
// (creating the folder if needed) and returns its summary, or a message for the user.
// A name is free when no listed sheet has it in any case, and no file of any kind already has
// that exact name: files the list leaves out are never replaced.
std::expected<SheetInfo, std::string> create(const std::filesystem::path& folder,
                                             std::string_view text);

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
