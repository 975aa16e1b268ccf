#include "app/shell/autostart.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "app/shell/app_image.h"
#include "expected/try.h"

namespace shell {

namespace {

std::string os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// One argument of an Exec line: always quoted, with the four characters that keep a meaning
// inside the quotes escaped by a backslash, and "%" doubled (field codes).
std::string quote_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return quoted;
}

// A string value of a desktop entry: a backslash is written as two, a tab as "\\t" (the
// format's own escapes; a raw tab is not allowed in a value).
std::string escape_value(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Whether the path holds a control character an entry cannot carry: every one but the tab,
// which has an escape of its own. A line break would end the value, so it is refused too.
bool has_unwritable_control(const std::string& path) {
    return std::ranges::any_of(path, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Whether the program an entry's Exec line starts is a path that no longer exists (the package
// removed, the image moved, a build folder deleted). Only a path is judged: a bare name or an
// Exec line that does not read as a command counts as there.
bool names_missing_program(GKeyFile* file) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (exec == nullptr) {
        return false;
    }
    gchar** argv = nullptr;
    bool missing = false;
    if (g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0] != nullptr &&
        g_path_is_absolute(argv[0])) {
        // "%%" is how an entry writes one "%".
        std::string program = argv[0];
        for (auto at = program.find("%%"); at != std::string::npos;
             at = program.find("%%", at + 1)) {
            program.erase(at, 1);
        }
        missing = !g_file_test(program.c_str(), G_FILE_TEST_EXISTS);
    }
    g_strfreev(argv);
    g_free(exec);
    return missing;
}

} // namespace

Autostart::Autostart(std::string application_id, std::string name, std::string argument)
    : application_id_(std::move(application_id)), name_(std::move(name)),
      argument_(std::move(argument)) {}

std::optional<std::filesystem::path> Autostart::entry_path() const {
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "autostart" / (application_id_ + ".desktop");
}

host::Result<std::string> Autostart::program_path() {
    // An application image mounts itself somewhere new on every start; the image file stays.
    if (auto image = running_image()) {
        return *image;
    }
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(
            fmt::format("could not find the program's own path: {}", os_error(error.value())));
    }
    return exe.string();
}

host::Result<std::string> Autostart::entry_text(const std::string& program) const {
    // A desktop entry is UTF-8 text of single lines.
    if (!g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr) ||
        has_unwritable_control(program) || program.empty() || program.front() != '/') {
        return std::unexpected(
            fmt::format("the program's path cannot go into an autostart entry: {}", program));
    }
    const std::string exec = quote_argument(program) + " " + argument_;
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       name_, escape_value(exec));
}

host::Result<bool> Autostart::enabled() const {
    const auto path = entry_path();
    if (!path) {
        return std::unexpected("the home folder is unknown");
    }
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool found = false;
    host::Result<bool> answer;
    if (g_key_file_load_from_file(file, path->c_str(), G_KEY_FILE_NONE, &error)) {
        // An entry the user switched off in the desktop's settings stays but is hidden. An entry
        // whose program is gone (the package removed, the image moved) starts nothing: it counts
        // as off, so switching on writes it again for this program.
        found = !g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr) &&
                !names_missing_program(file);
        answer = found;
    } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        answer = false;
    } else {
        answer = std::unexpected(std::string(error->message));
    }
    if (error) {
        g_error_free(error);
    }
    g_key_file_free(file);
    return answer;
}

host::Result<void> Autostart::set(bool on) const {
    const auto path = entry_path();
    if (!path) {
        return std::unexpected("the home folder is unknown");
    }
    if (!on) {
        if (g_remove(path->c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(
                fmt::format("could not remove {}: {}", path->string(), os_error(errno)));
        }
        return {};
    }
    const std::string text = TRY(entry_text(TRY(program_path())));
    if (g_mkdir_with_parents(path->parent_path().c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("could not create {}: {}", path->parent_path().string(), os_error(errno)));
    }
    // Written to a temporary file beside it, flushed, then renamed over the entry: the desktop
    // never reads half an entry.
    GError* error = nullptr;
    if (!g_file_set_contents_full(path->c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0644, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return {};
}

} // namespace shell
