#include "app/core/state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/core/json_read.h"
#include "app/core/storage.h"
#include "app/host/diagnostics.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* SETTINGS_FILE = "settings.json";
constexpr const char* STATE_FILE = "state.json";

std::optional<fs::path> absolute_from(const char* value) {
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// The account's home folder from the user database, for a process started without HOME.
std::optional<fs::path> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return absolute_from(found->pw_dir);
}

// The per-application folder inside the user's configuration or data folder.
std::expected<fs::path, std::string> app_folder(const std::optional<fs::path>& xdg,
                                                const std::optional<fs::path>& home,
                                                const char* home_relative,
                                                std::string_view app_id) {
    if (xdg) {
        return *xdg / app_id;
    }
    if (!home) {
        return std::unexpected("the home directory is unknown");
    }
    return *home / home_relative / app_id;
}

void print_line(std::string_view line) {
    host::diagnose(line);
}

// Moves the sheet of an earlier release, `default.txt`, to `Scratch.txt` in the default sheets
// folder, when the old one is a regular file and the new name is free. An existing Scratch.txt
// (even a dangling link) is never replaced.
void migrate_old_sheet(const fs::path& sheets_folder) {
    const fs::path old_path = sheets_folder / "default.txt";
    const fs::path new_path = sheets_folder / "Scratch.txt";
    struct stat st {};
    if (::stat(old_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    if (::lstat(new_path.c_str(), &st) == 0) {
        return;
    }
    int rc = ::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace flag: the free name was checked just above.
        rc = ::rename(old_path.c_str(), new_path.c_str());
    }
    if (rc != 0) {
        print_line(fmt::format("could not migrate the M6 sheet: {}",
                               IoError::last_os_error().to_string()));
    }
}

// Whether two regular files hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const auto size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) {
        return false;
    }
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::array<char, 64 * 1024> left{};
    std::array<char, 64 * 1024> right{};
    while (x && y) {
        x.read(left.data(), left.size());
        y.read(right.data(), right.size());
        if (x.gcount() != y.gcount() ||
            !std::equal(left.begin(), left.begin() + x.gcount(), right.begin())) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

// Copies the bytes of `from` (opened already) to the new file `to`, which must not exist yet: the
// bytes go to a new hidden file beside it first, which then takes the name only if it is still
// free, so the copy is whole or absent and never replaces anything. Keeps the file's read and
// write bits, so a private file's copy is private too. The system's error number on failure.
std::expected<void, int> copy_to_new(int from, mode_t mode, const fs::path& to) {
    const fs::path temp =
        to.parent_path() / fmt::format(".{}.{}.tmp", to.filename().native(), ::getpid());
    ::unlink(temp.c_str()); // an earlier run's leftover of the same process id
    const int out =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0666);
    if (out < 0) {
        return std::unexpected(errno);
    }
    int failure = 0;
    std::array<char, 64 * 1024> buffer{};
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            failure = got < 0 ? errno : 0;
            break;
        }
        at += got;
        for (ssize_t done = 0; done < got && failure == 0;) {
            const ssize_t put =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) {
                failure = errno;
            } else if (put > 0) {
                done += put;
            }
        }
        if (failure != 0) {
            break;
        }
    }
    if (failure == 0 && ::fsync(out) != 0) {
        failure = errno;
    }
    if (::close(out) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::link(temp.c_str(), to.c_str()) != 0) {
        failure = errno;
    }
    ::unlink(temp.c_str());
    if (failure != 0) {
        return std::unexpected(failure);
    }
    return {};
}

// Keeps a configuration file that could not be read beside itself, as "<name>.unreadable" (or
// "<name>.unreadable-2" and on when that name holds another file), so that the next write of the
// file does not take what it held for good. The copy holds the file's bytes as they are now,
// whatever later happens to the file (a second link to it would change with an editor that
// writes it in place). An earlier copy holding the same bytes is reused; none is ever
// overwritten. Gives the copy's path; none for something that is not a regular file, which no
// write replaces.
std::expected<std::optional<fs::path>, std::string> keep_unreadable(const fs::path& file) {
    constexpr int MOST_COPIES = 20;
    const int from = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (from < 0) {
        return std::unexpected(IoError::last_os_error().to_string());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{from};
    struct stat original {};
    if (::fstat(from, &original) != 0) {
        return std::unexpected(IoError::last_os_error().to_string());
    }
    if (!S_ISREG(original.st_mode)) {
        return std::optional<fs::path>();
    }
    const fs::path opened = fmt::format("/proc/self/fd/{}", from);
    for (int n = 1; n <= MOST_COPIES; ++n) {
        fs::path copy = file;
        copy += n == 1 ? std::string(".unreadable") : fmt::format(".unreadable-{}", n);
        struct stat existing {};
        if (::lstat(copy.c_str(), &existing) == 0) {
            if (S_ISREG(existing.st_mode) && same_bytes(opened, copy)) {
                return std::optional<fs::path>(std::move(copy));
            }
            continue;
        }
        const auto copied = copy_to_new(from, original.st_mode, copy);
        if (copied) {
            return std::optional<fs::path>(std::move(copy));
        }
        if (copied.error() == EEXIST) {
            continue;
        }
        return std::unexpected(IoError::from_os(copied.error()).to_string());
    }
    return std::unexpected(fmt::format("{} copies are kept already", MOST_COPIES));
}

// The line for a configuration file that could not be read: `what` names the file and the fault,
// and the copy kept of it (`kept`, from keep_unreadable) follows.
std::string unreadable_line(std::string_view what,
                            const std::expected<std::optional<fs::path>, std::string>& kept) {
    if (!kept) {
        return fmt::format("{} (no copy could be kept: {})", what, kept.error());
    }
    if (!*kept) {
        return std::string(what);
    }
    return fmt::format("{} (kept as {})", what, (*kept)->native());
}

// Reads state.json leniently without building its value: only "lastSheet" at the top level
// matters; a repeated "lastSheet" or one that is neither a string nor null means no sheet.
class LastSheetReader final : public nlohmann::json_sax<json> {
public:
    std::optional<std::string> result() const {
        if (!top_is_object_ || count_ != 1 || kind_ != Kind::String) {
            return std::nullopt;
        }
        return value_;
    }

    bool null() override { return scalar(Kind::Null); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
    bool string(string_t& value) override {
        if (depth_ == 1 && awaiting_) {
            value_ = std::move(value);
        }
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return scalar(Kind::Other); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            top_is_object_ = true;
        } else if (depth_ == 1 && awaiting_) {
            record(Kind::Other);
        }
        ++depth_;
        return true;
    }
    bool key(string_t& key) override {
        if (depth_ == 1 && key == "lastSheet") {
            ++count_;
            awaiting_ = true;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            return false; // not an object
        }
        if (depth_ == 1 && awaiting_) {
            record(Kind::Other);
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }

private:
    enum class Kind { None, Null, String, Other };

    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    bool awaiting_ = false; // the last key read at the top level was "lastSheet"
    int count_ = 0;
    Kind kind_ = Kind::None;
    std::string value_;

    void record(Kind kind) {
        kind_ = kind;
        awaiting_ = false;
    }

    bool scalar(Kind kind) {
        if (depth_ == 0) {
            return false; // not an object
        }
        if (depth_ == 1 && awaiting_) {
            record(kind);
        }
        return true;
    }
};

// state.json is read whenever the remembered sheet is wanted, and read leniently; a file that
// can't be read or is not even JSON is kept beside itself at start, before the next remembered
// sheet replaces it. Anything but a regular file holds nothing to keep and stays unmentioned.
void keep_unreadable_state(const fs::path& state_path) {
    const auto read = storage::read_optional(state_path);
    std::string what;
    if (!read) {
        what = fmt::format("could not read {}: {}", state_path.native(), read.error().to_string());
    } else if (*read && !json::accept(**read)) {
        what = fmt::format("ignoring {}: it is not JSON", state_path.native());
    } else {
        return;
    }
    const auto kept = keep_unreadable(state_path);
    if (kept && !*kept) {
        return;
    }
    print_line(unreadable_line(what, kept));
}

} // namespace

Environment Environment::current() {
    Environment env;
    env.xdg_config_home = absolute_from(std::getenv("XDG_CONFIG_HOME"));
    env.xdg_data_home = absolute_from(std::getenv("XDG_DATA_HOME"));
    env.home = absolute_from(std::getenv("HOME"));
    if (!env.home) {
        env.home = account_home();
    }
    return env;
}

std::expected<fs::path, std::string> Environment::config_folder(std::string_view app_id) const {
    return app_folder(xdg_config_home, home, ".config", app_id);
}

AppState::AppState(Settings settings, fs::path config_dir, bool first_run, fs::path data_dir)
    : current_settings(std::move(settings)), config_dir(std::move(config_dir)),
      data_dir(data_dir.empty() ? this->config_dir : std::move(data_dir)), first_run(first_run) {}

AppState::~AppState() = default;

std::expected<std::unique_ptr<AppState>, std::string> AppState::init(std::string_view app_id,
                                                                     const Environment& env) {
    const auto config_dir = env.config_folder(app_id);
    if (!config_dir) {
        return std::unexpected(
            fmt::format("could not find the app config directory: {}", config_dir.error()));
    }
    const auto data_dir = app_folder(env.xdg_data_home, env.home, ".local/share", app_id);
    if (!data_dir) {
        return std::unexpected(
            fmt::format("could not find the app data directory: {}", data_dir.error()));
    }
    const fs::path default_folder = *data_dir / "sheets";
    const Settings defaults = Settings::defaults(default_folder);

    const fs::path settings_path = *config_dir / SETTINGS_FILE;
    Settings settings = defaults;
    bool first_run = false;
    const auto read = storage::read_optional(settings_path);
    if (!read) {
        print_line(unreadable_line(
            fmt::format("could not read {}: {}", settings_path.native(), read.error().to_string()),
            keep_unreadable(settings_path)));
    } else if (!*read) {
        first_run = true;
        migrate_old_sheet(default_folder);
        if (auto written = state::write_settings(settings_path, defaults); !written) {
            print_line(written.error());
        }
    } else if (auto value = json_read::parse(**read); !value) {
        // The file stays as it is, and a copy of it beside it: the next settings change
        // overwrites the file.
        print_line(
            unreadable_line(fmt::format("ignoring {}: {}", settings_path.native(), value.error()),
                            keep_unreadable(settings_path)));
    } else {
        settings = Settings::from_file_value(*value, defaults);
    }
    keep_unreadable_state(*config_dir / STATE_FILE);
    return std::make_unique<AppState>(std::move(settings), *config_dir, first_run, *data_dir);
}

Settings AppState::settings() const {
    return *state::lock(current_settings);
}

fs::path AppState::folder() const {
    auto locked = state::lock(current_settings);
    return fs::path(locked->sheets_folder);
}

std::optional<std::string> AppState::last_sheet() const {
    const auto read = storage::read_optional(config_dir / STATE_FILE);
    if (!read || !*read) {
        return std::nullopt;
    }
    return state::last_sheet_in(**read);
}

void AppState::remember_last_sheet(std::string_view id) const {
    if (last_sheet() == id) {
        return;
    }
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["lastSheet"] = std::string(id);
    if (auto written =
            storage::atomic_write(config_dir / STATE_FILE, settings::pretty_object(object));
        !written) {
        print_line(
            fmt::format("could not remember the last sheet: {}", written.error().to_string()));
    }
}

namespace state {

std::optional<std::string> last_sheet_in(std::string_view text) {
    LastSheetReader reader;
    if (!json::sax_parse(text.begin(), text.end(), &reader)) {
        return std::nullopt;
    }
    return reader.result();
}

std::expected<void, std::string> write_settings(const fs::path& path, const Settings& settings) {
    if (auto written = storage::atomic_write(path, settings::to_pretty_json(settings)); !written) {
        return std::unexpected(
            fmt::format("could not save {}: {}", path.native(), written.error().to_string()));
    }
    return {};
}

} // namespace state
