/*
 * Decides whether the process runs from a mounted application image by checking environment values
 * against the kernel's mount table. running_image resolves the two variables and the executable
 * link to real paths, reads the table and hands all four texts to image_of, which touches neither
 * environment nor files and so can be tested with plain strings. A clue that is absent or does not
 * fit gives no image rather than an error.
 */
#include "app/shell/app_image.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace shell {

namespace {

// A field of /proc/self/mountinfo: space, tab, line break and backslash are written as a
// backslash and three octal digits there.
std::string unescape_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits one byte. For \040 the sum is 0 * 64 +
        // 4 * 8 + 0 = 32, a space; a backslash without three such digits after it is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto end = line.find(' ', at);
        const auto stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) {
            fields.push_back(line.substr(at, stop - at));
        }
        at = stop + 1;
    }
    return fields;
}

// Whether a line of mountinfo is our runtime's mount of `image` on `folder`: mount point in the
// fifth field; after the "-" that ends the optional fields, the type and the source.
bool is_our_mount(std::string_view line, const std::string& folder, const std::string& image) {
    const auto fields = fields_of(line);
    // The line is split before its fields are unescaped; the other way round, a space inside a
    // path would cut it in two.
    if (fields.size() < 7 || unescape_field(fields[4]) != folder) {
        return false;
    }
    // There may be no optional fields at all, so index 6 is the first place where the "-" can
    // stand.
    for (std::size_t i = 6; i < fields.size(); ++i) {
        if (fields[i] == "-") {
            return i + 2 < fields.size() && fields[i + 1] == "fuse.mirel" &&
                   unescape_field(fields[i + 2]) == image;
        }
    }
    return false;
}

std::optional<std::string> real_path(const char* path) {
    // A relative path would be resolved against the working folder, so it counts as no clue.
    if (path == nullptr || path[0] != '/') {
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

} // namespace

std::optional<std::string> image_of(const ImageClues& clues) {
    // The slash added to the folder keeps /tmp/a from matching /tmp/ab/program.
    if (clues.image.empty() || clues.image.front() != '/' || clues.folder.empty() ||
        clues.folder.front() != '/' || clues.folder == "/" ||
        !clues.executable.starts_with(clues.folder + "/")) {
        return std::nullopt;
    }
    std::string_view rest = clues.mounts;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (is_our_mount(line, clues.folder, clues.image)) {
            return clues.image;
        }
        // Without this break the last line would loop for ever: npos + 1 wraps to 0 and removes
        // nothing.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> running_image() {
    const auto image = real_path(std::getenv("APPIMAGE"));
    const auto folder = real_path(std::getenv("APPDIR"));
    const auto executable = real_path("/proc/self/exe");
    if (!image || !folder || !executable) {
        return std::nullopt;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream mounts;
    mounts << in.rdbuf();
    return image_of({*image, *folder, *executable, mounts.str()});
}

} // namespace shell
