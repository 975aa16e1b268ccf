#include "app/core/sheet_listing.h"
#include "app/core/json_text.h"
#include "engine/sheet.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace sheets {

std::string lower(std::string_view text) {
    // Most names are plain ASCII, whose lower case needs no tables.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    std::u16string wide(text.size() + 1, u'\0');
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    wide.resize(static_cast<std::size_t>(length));

    std::u16string lowered(wide.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                              static_cast<int32_t>(wide.size()), "", &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            break;
        }
        lowered.assign(static_cast<std::size_t>(length) + 1, u'\0');
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    lowered.resize(static_cast<std::size_t>(length));

    std::string out(lowered.size() * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, lowered.data(),
                static_cast<int32_t>(lowered.size()), &status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string list_json(std::span<const SheetInfo> listed) {
    std::string out;
    std::size_t size = 2;
    for (const SheetInfo& s : listed) {
        size += 80 + s.id.size() + s.name.size();
    }
    out.reserve(size);
    out += '[';
    for (const SheetInfo& s : listed) {
        if (out.size() > 1) {
            out += ',';
        }
        out += "{\"id\":";
        json_text::append_string(out, s.id);
        out += ",\"name\":";
        json_text::append_string(out, s.name);
        out += ",\"lines\":";
        out += std::to_string(s.lines);
        out += ",\"modified\":";
        out += std::to_string(s.modified);
        out += '}';
    }
    out += ']';
    return out;
}

namespace {

constexpr std::string_view extension = ".txt";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

std::shared_ptr<const LineCountCache::Listing> LineCountCache::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::uint64_t LineCountCache::begin() {
    std::lock_guard lock(mutex_);
    return ++listings_;
}

// A folder entry whose name makes it a sheet, and what a listing found in it.
struct ListedEntry {
    std::string name; // the file's name
    std::size_t id_length = 0;
    // The entry's metadata (links not followed), or the read file's when it was read.
    struct stat st {};
    bool regular = false; // looked up, and a regular file
    // What the file holds is known: `lines` is its count, or none when it holds no sheet (content
    // that is not UTF-8, or too large). Not known when it could not be read for now.
    bool known = false;
    std::optional<std::uint64_t> lines;
    // Known, and its times are old enough to tell a later change (see LineCountCache).
    bool settled = false;
    // Taken from the last listing, the metadata unchanged.
    bool reused = false;
};

struct LineCountCache::Listing {
    std::uint64_t number = 0;
    // The folder, its times when its entries were read, and whether these are old enough to
    // tell a later change.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool entries_settled = false;
    std::vector<ListedEntry> entries; // the folder's order
    std::vector<SheetInfo> sheets;    // the listing's result
    // Where each file is in `entries`, by device and inode; made when first needed.
    mutable std::once_flag indexed;
    mutable std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_inode;

    const ListedEntry* find(const struct stat& st) const {
        std::call_once(indexed, [this] {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].settled) {
                    by_inode[static_cast<std::uint64_t>(entries[i].st.st_ino)].push_back(i);
                }
            }
        });
        const auto found = by_inode.find(static_cast<std::uint64_t>(st.st_ino));
        if (found == by_inode.end()) {
            return nullptr;
        }
        for (const std::size_t i : found->second) {
            if (entries[i].st.st_dev == st.st_dev) {
                return &entries[i];
            }
        }
        return nullptr;
    }
};

void LineCountCache::keep(std::shared_ptr<const Listing> listing) {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->number < listing->number) {
        last_ = std::move(listing);
    }
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

timespec earlier(timespec t, std::chrono::nanoseconds by) {
    const auto ns = by.count();
    t.tv_sec -= static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec -= static_cast<long>(ns % 1'000'000'000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        t.tv_sec -= 1;
    }
    return t;
}

bool settled(const struct stat& st, const timespec& settled_before) {
    return before(st.st_mtim, settled_before) && before(st.st_ctim, settled_before);
}

// Looks up one entry (links not followed) and finds what it holds: from the last listing when
// the file is unchanged, else by reading it. Only regular files are opened.
void examine(int dir_fd, ListedEntry& e, const ListedEntry* at_same_place,
             const LineCountCache::Listing* last, const timespec& settled_before) {
    e.regular =
        ::fstatat(dir_fd, e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(e.st.st_mode);
    if (!e.regular) {
        return;
    }
    const ListedEntry* known = at_same_place;
    if (known == nullptr || !known->settled || !same_file(known->st, e.st)) {
        known = last ? last->find(e.st) : nullptr;
        if (known != nullptr && !same_file(known->st, e.st)) {
            known = nullptr;
        }
    }
    if (known != nullptr) {
        e.lines = known->lines;
        e.known = e.settled = true;
        e.reused = known == at_same_place;
        return;
    }
    const auto text = storage::read_text_at(dir_fd, e.name.c_str(), MAX_SHEET_BYTES, &e.st);
    if (text) {
        e.lines = count_lines(*text);
    } else if (const auto kind = text.error().kind();
               !S_ISREG(e.st.st_mode) ||
               (kind != IoErrorKind::InvalidData && kind != IoErrorKind::FileTooLarge)) {
        return; // unreadable for now: read again next time
    }
    e.known = true;
    e.settled = settled(e.st, settled_before);
}

// Examines every entry. Each lookup is a system call that costs microseconds in a large folder
// (and a read many more), so the entries are shared out over a few threads.
void examine_all(int dir_fd, std::vector<ListedEntry>& entries, const LineCountCache::Listing* last,
                 bool same_entries, const timespec& settled_before) {
    const auto examine_range = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            examine(dir_fd, entries[i], same_entries ? &last->entries[i] : nullptr, last,
                    settled_before);
        }
    };
    constexpr std::size_t PER_THREAD = 512;
    const std::size_t threads = std::min<std::size_t>(
        {4, std::max(1u, std::thread::hardware_concurrency()), entries.size() / PER_THREAD});
    if (threads <= 1) {
        return examine_range(0, entries.size());
    }
    const std::size_t share = (entries.size() + threads - 1) / threads;
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t from = t * share, to = std::min(entries.size(), from + share);
        try {
            helpers.emplace_back(examine_range, from, to);
        } catch (const std::system_error&) {
            examine_range(from, to); // no thread to spare: this one does it
        }
    }
    examine_range(0, share);
}

// The entries of the folder whose names make them sheets, in the folder's order; false when
// reading them failed part way.
bool read_entries(DIR* dir, std::vector<ListedEntry>& entries) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return errno == 0; // the end, or a failure: the entries read so far are used
        }
        const std::string_view name = entry->d_name;
        if (name.size() <= extension.size() || !name.ends_with(extension) || name.front() == '.' ||
            !utf8::is_valid(name)) {
            continue;
        }
        const std::string_view id = name.substr(0, name.size() - extension.size());
        if (id.find('\\') != std::string_view::npos) {
            continue; // not a valid sheet id
        }
        // Links, folders, pipes and devices are skipped without being opened.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        ListedEntry found;
        found.name = name;
        found.id_length = id.size();
        entries.push_back(std::move(found));
    }
}

// Whether every entry of a folder whose entries did not change was found as the last listing
// found it: the same file unchanged, or again no regular file.
bool found_as_before(const std::vector<ListedEntry>& now, const std::vector<ListedEntry>& before) {
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (!now[i].reused && (now[i].regular || before[i].regular)) {
            return false;
        }
    }
    return true;
}

// The sheets in list order: a larger `modified` first, equal times by lower-cased name, then
// the folder's order.
std::vector<SheetInfo> in_list_order(std::vector<SheetInfo> sheets) {
    // Sort keys computed once per sheet. Sorting by the keys and then the folder's order gives
    // what a stable sort by the keys would, moving small records.
    struct Key {
        std::uint64_t modified;
        std::string_view lower;
        std::size_t index;
    };
    std::vector<std::string> lowered;
    lowered.reserve(sheets.size());
    std::vector<Key> keys;
    keys.reserve(sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        lowered.push_back(lower(sheets[i].name));
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        keys.push_back(Key{sheets[i].modified, lowered[i], i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        if (a.lower != b.lower) {
            return a.lower < b.lower;
        }
        return a.index < b.index;
    });
    std::vector<SheetInfo> ordered;
    ordered.reserve(sheets.size());
    for (const Key& key : keys) {
        ordered.push_back(std::move(sheets[key.index]));
    }
    return ordered;
}

} // namespace

std::expected<std::vector<SheetInfo>, IoError> list(const fs::path& folder, LineCountCache* cache) {
    if (holds_nul(folder)) {
        return std::unexpected(nul_in_path());
    }
    // Taken before any file is looked at: the coarse clock is the one file times are stamped
    // from, so a file stamped before it can't be written again with the same times.
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno == ENOENT) {
            return std::vector<SheetInfo>{};
        }
        return std::unexpected(IoError::last_os_error());
    }
    const int dir_fd = ::dirfd(dir.get());
    const timespec settled_before =
        earlier(started, cache ? cache->settle() : std::chrono::nanoseconds(0));

    auto listing = std::make_shared<LineCountCache::Listing>();
    listing->number = cache ? cache->begin() : 0;
    const auto last = cache ? cache->last() : nullptr;
    // The folder's times are taken before its entries are read, so that a change in between
    // shows as a change next time.
    struct stat folder_st {};
    const bool folder_known = ::fstat(dir_fd, &folder_st) == 0;
    const bool same_entries = folder_known && last && last->entries_settled &&
                              last->device == folder_st.st_dev && last->inode == folder_st.st_ino &&
                              same_time(last->modified, folder_st.st_mtim) &&
                              same_time(last->changed, folder_st.st_ctim);
    if (same_entries) {
        listing->entries.reserve(last->entries.size());
        for (const ListedEntry& e : last->entries) {
            ListedEntry copy;
            copy.name = e.name;
            copy.id_length = e.id_length;
            listing->entries.push_back(std::move(copy));
        }
        listing->entries_settled = true;
    } else {
        const bool complete = read_entries(dir.get(), listing->entries);
        listing->entries_settled = complete && folder_known && settled(folder_st, settled_before);
    }
    listing->device = folder_st.st_dev;
    listing->inode = folder_st.st_ino;
    listing->modified = folder_st.st_mtim;
    listing->changed = folder_st.st_ctim;

    examine_all(dir_fd, listing->entries, last.get(), same_entries, settled_before);

    // Nothing changed since the last listing: its result stands.
    if (same_entries && found_as_before(listing->entries, last->entries)) {
        return last->sheets;
    }

    std::vector<SheetInfo> sheets;
    sheets.reserve(listing->entries.size());
    for (const ListedEntry& e : listing->entries) {
        if (e.regular && e.known && e.lines) {
            std::string id = e.name.substr(0, e.id_length);
            sheets.push_back(SheetInfo{id, std::move(id), *e.lines, modified_ms(e.st)});
        }
    }
    listing->sheets = in_list_order(std::move(sheets));
    if (cache) {
        cache->keep(listing);
    }
    return listing->sheets;
}

} // namespace sheets
