#include "app/core/sheets.h"
#include "app/core/json_text.h"
#include "engine/sheet.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Unicode lower-casing, independent of the user's locale.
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

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        if (d.well_formed && (d.c <= 0x1F || (d.c >= 0x7F && d.c <= 0x9F))) {
            return true;
        }
        i += d.length;
    }
    return false;
}

std::uint64_t count_lines(std::string_view text) {
    // memchr skips the text between line breaks many bytes at a time.
    std::uint64_t breaks = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p != end; ++p, ++breaks) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
    }
    return breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Modification time in milliseconds since the epoch; 0 before 1970, the largest value when the
// milliseconds don't fit.
std::uint64_t modified_ms(const struct stat& st) {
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

std::string display(const fs::path& folder) {
    return utf8::lossy(folder.native());
}

// The system calls take C strings, which end at the first NUL: a path holding one would stand for
// another file.
bool holds_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::with_message(IoErrorKind::InvalidInput, "the path contains a NUL character");
}

// Whether anything at all (a file, folder, link, …) has exactly this path. The free-name tests
// only see listed sheets; this keeps create and rename from replacing a file the list leaves out.
std::expected<bool, IoError> occupied(const fs::path& p) {
    if (holds_nul(p)) {
        return std::unexpected(nul_in_path());
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return std::unexpected(IoError::last_os_error());
}

bool same_entry(const fs::path& a, const fs::path& b) {
    struct stat sa, sb;
    return !holds_nul(a) && !holds_nul(b) && ::lstat(a.c_str(), &sa) == 0 &&
           ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_regular(const fs::path& p) {
    struct stat st;
    return !holds_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Renames without ever replacing an existing file. Where the file system can't promise that
// (no RENAME_NOREPLACE), the caller's check that the new name is unoccupied has to do.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Names of free-name candidates that may be passed over because some file the list leaves out
// holds them, before create gives up: the search must end even when the folder is full of such
// files or the file system answers strangely.
constexpr std::uint64_t MAX_OCCUPIED_NAMES = 10'000;

} // namespace

std::expected<fs::path, IoError> path(const fs::path& folder, std::string_view id) {
    if (id.empty() || id.front() == '.' ||
        id.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
        return std::unexpected(IoError::with_message(
            IoErrorKind::InvalidInput, fmt::format("\u201c{}\u201d isn't a valid sheet id", id)));
    }
    std::string name(id);
    name += extension;
    return folder / name;
}

std::expected<std::string, IoError> read(const fs::path& folder, std::string_view id,
                                         struct stat* metadata) {
    const auto file = path(folder, id);
    if (!file) {
        return std::unexpected(file.error());
    }
    struct stat st {};
    auto text = storage::read_text(*file, MAX_SHEET_BYTES, &st);
    if (metadata != nullptr) {
        *metadata = st;
    }
    if (!text && text.error().kind() == IoErrorKind::FileTooLarge) {
        // A file that grew while it was read may show a size within the limit.
        const auto size = std::max(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                                   MAX_SHEET_BYTES + 1);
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
    const auto text = read(folder, id, &st);
    if (!text) {
        return std::unexpected(text.error());
    }
    return SheetInfo{std::string(id), std::string(id), count_lines(*text), modified_ms(st)};
}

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

std::string other_version_name(std::string_view id) {
    constexpr std::string_view suffix = " (other version)";
    // 255 bytes of file name less ".txt", and room for " 99999".
    constexpr std::size_t room = 251 - 6 - suffix.size();
    std::size_t cut = std::min(id.size(), room);
    while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) {
        --cut; // never split a character
    }
    return std::string(id.substr(0, cut)) + std::string(suffix);
}

std::expected<SheetInfo, std::string> create(const fs::path& folder, std::string_view text,
                                             std::string_view base) {
    const auto listed = list(folder);
    if (!listed) {
        return std::unexpected(fmt::format("Couldn't read the sheets folder {}: {}",
                                           display(folder), listed.error().to_string()));
    }
    std::unordered_set<std::string> taken;
    for (const auto& sheet : *listed) {
        taken.insert(lower(sheet.id));
    }

    std::uint64_t passed_over = 0;
    for (std::uint64_t n = 1;; ++n) {
        const std::string name = n == 1 ? std::string(base) : fmt::format("{} {}", base, n);
        if (taken.contains(lower(name))) {
            continue;
        }
        const auto file = path(folder, name);
        if (!file) {
            return std::unexpected(
                fmt::format("Couldn't create \u201c{}\u201d: {}", name, file.error().to_string()));
        }
        const auto busy = occupied(*file);
        if (!busy) {
            return std::unexpected(
                fmt::format("Couldn't create \u201c{}\u201d: {}", name, busy.error().to_string()));
        }
        if (*busy) {
            // A file the list leaves out holds this name: never replace it.
            if (++passed_over >= MAX_OCCUPIED_NAMES) {
                return std::unexpected(fmt::format(
                    "Couldn't create \u201c{}\u201d: every name up to \u201c{}\u201d is taken",
                    base, name));
            }
            continue;
        }
        if (auto written = storage::atomic_write(*file, text); !written) {
            return std::unexpected(fmt::format("Couldn't create \u201c{}\u201d: {}", name,
                                               written.error().to_string()));
        }
        auto summary = info(folder, name);
        if (!summary) {
            return std::unexpected(
                fmt::format("Couldn't read \u201c{}\u201d: {}", name, summary.error().to_string()));
        }
        return std::move(*summary);
    }
}

bool check_available(const std::vector<SheetInfo>& listed, std::string_view new_name,
                     std::string_view except_id) {
    const std::string wanted = lower(new_name);
    return std::none_of(listed.begin(), listed.end(), [&](const SheetInfo& sheet) {
        return sheet.id != except_id && lower(sheet.id) == wanted;
    });
}

std::expected<SheetInfo, std::string> rename(const fs::path& folder, std::string_view old_id,
                                             std::string_view new_name) {
    const std::string_view name = trim_white_space(new_name);
    if (name.empty()) {
        return std::unexpected("A sheet needs a name");
    }
    if (name.find_first_of("/:") != std::string_view::npos) {
        return std::unexpected("Sheet names can't contain / or :");
    }
    if (name.front() == '.') {
        return std::unexpected("Sheet names can't start with a dot");
    }
    if (has_control_character(name)) {
        return std::unexpected("Sheet names can't contain line breaks or control characters");
    }
    if (name.size() > 251) {
        return std::unexpected("That name is too long");
    }
    const auto old_path = path(folder, old_id);
    if (!old_path) {
        return std::unexpected(old_path.error().to_string());
    }
    if (!is_regular(*old_path)) {
        return std::unexpected(fmt::format("There's no sheet called \u201c{}\u201d", old_id));
    }
    if (name == old_id) {
        auto summary = info(folder, old_id);
        if (!summary) {
            return std::unexpected(summary.error().to_string());
        }
        return std::move(*summary);
    }
    const auto listed = list(folder);
    if (!listed) {
        return std::unexpected(fmt::format("Couldn't read the sheets folder {}: {}",
                                           display(folder), listed.error().to_string()));
    }
    if (!check_available(*listed, name, old_id)) {
        return std::unexpected(fmt::format("There's already a sheet called \u201c{}\u201d", name));
    }
    const auto new_path = path(folder, name);
    if (!new_path) {
        return std::unexpected(new_path.error().to_string());
    }

    // A file the list leaves out may hold the new name; it must never be replaced. On a file
    // system that ignores case, a change of case alone finds the sheet itself there.
    const bool itself = same_entry(*old_path, *new_path);
    const auto busy = occupied(*new_path);
    if (!itself && busy && *busy) {
        return std::unexpected(
            fmt::format("There's already a file called \u201c{}{}\u201d in the sheets folder", name,
                        extension));
    }
    const int moved = itself ? ::rename(old_path->c_str(), new_path->c_str())
                             : rename_no_replace(*old_path, *new_path);
    if (moved != 0) {
        if (errno == EEXIST) {
            return std::unexpected(
                fmt::format("There's already a file called \u201c{}{}\u201d in the sheets folder",
                            name, extension));
        }
        return std::unexpected(fmt::format("Couldn't rename \u201c{}\u201d: {}", old_id,
                                           IoError::last_os_error().to_string()));
    }
    auto summary = info(folder, name);
    if (!summary) {
        return std::unexpected(summary.error().to_string());
    }
    return std::move(*summary);
}

std::expected<void, std::string> trash(const fs::path& folder, std::string_view id,
                                       const TrashCall& move_to_trash) {
    const auto file = path(folder, id);
    if (!file) {
        return std::unexpected(file.error().to_string());
    }
    if (!is_regular(*file)) {
        return std::unexpected(fmt::format("There's no sheet called \u201c{}\u201d", id));
    }
    if (auto moved = move_to_trash(*file); !moved) {
        return std::unexpected(
            fmt::format("Couldn't move \u201c{}\u201d to the {}: {}", id, "Trash", moved.error()));
    }
    return {};
}

} // namespace sheets
