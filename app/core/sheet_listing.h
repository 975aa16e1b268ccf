#pragma once

// The sheets of a folder in list order, and what a listing keeps so that the next one reads
// only the files that changed. Listing may run at the same time as a change of the folder (the
// watcher lists without the session lock) and then sees the folder before or after it.

#include "app/core/sheet_files.h"
#include "app/core/storage.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheets {

// Unicode lower-casing, independent of the user's locale: the list's order and the free-name
// tests compare names so.
std::string lower(std::string_view text);

// The compact JSON array of a listing, each sheet as to_json gives it, written directly: a
// folder of ten thousand sheets would take tens of milliseconds as library objects.
std::string list_json(std::span<const SheetInfo> listed);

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

// Every sheet in list order: newest first, equal times by lower-cased name, then the folder's
// order. Entries that are not sheets (hidden, other extensions, not regular files, names or
// content not UTF-8, unreadable, larger than MAX_SHEET_BYTES) are left out; nothing but regular
// files is ever opened. A missing folder lists as empty; only a folder that can't be opened
// fails. With `cache`, files that have not changed since the last listing with the same cache
// are not read again, and when nothing in the folder changed the last listing's result is given
// again.
std::expected<std::vector<SheetInfo>, IoError> list(const std::filesystem::path& folder,
                                                    LineCountCache* cache = nullptr);

} // namespace sheets
