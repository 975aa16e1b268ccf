#include "app/shell/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>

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

// A string value of a desktop entry: a backslash is written as two.
std::string escape_value(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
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
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/') {
        return std::string(image);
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
        program.find_first_of("\n\r") != std::string::npos || program.empty() ||
        program.front() != '/') {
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
        // An entry the user switched off in the desktop's settings stays but is hidden.
        found = !g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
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
    const auto program = program_path();
    if (!program) {
        return std::unexpected(program.error());
    }
    const auto text = entry_text(*program);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (g_mkdir_with_parents(path->parent_path().c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("could not create {}: {}", path->parent_path().string(), os_error(errno)));
    }
    // Written to a temporary file beside it, flushed, then renamed over the entry: the desktop
    // never reads half an entry.
    GError* error = nullptr;
    if (!g_file_set_contents_full(path->c_str(), text->data(), static_cast<gssize>(text->size()),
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
