/*
 * Holds window geometries in a map keyed by label and moves them between memory and one JSON file.
 * Loading reads leniently, keeping the entries that make sense; the record methods then change the
 * map in memory and raise one dirty flag when a value differs. Saving writes the whole map, and
 * only while that flag is set, so callers can record on each small change and save rarely. The
 * store takes no lock, so calls on one store must not overlap.
 */
#include "app/shell/window_state.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace shell {

namespace {

// Reads 64 bits first and narrows after the range check, so 3000000000 gives nothing instead of a
// wrapped number. A fraction such as 1.5 is no integer to the JSON library and gives nothing too.
std::optional<int> int_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<WindowGeometry> geometry_from(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto x = int_member(value, "x");
    const auto y = int_member(value, "y");
    const auto width = int_member(value, "width");
    const auto height = int_member(value, "height");
    const auto maximized = value.find("maximized");
    // A position is both coordinates or none.
    const bool placed = value.contains("x") || value.contains("y");
    // With "x" alone, placed is true but y is empty, so the entry is dropped. With neither, it is
    // kept as a size at 0, 0 with placed false.
    if ((placed && (!x || !y)) || !width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    WindowGeometry g{x.value_or(0), y.value_or(0), *width, *height, false, placed};
    // A "maximized" that is missing or not a boolean counts as false and does not cost the entry
    // its bounds.
    if (maximized != value.end() && maximized->is_boolean()) {
        g.maximized = maximized->get<bool>();
    }
    return g;
}

} // namespace

WindowStateStore WindowStateStore::load(WindowStateOptions options) {
    WindowStateStore store(std::move(options));
    std::ifstream in(store.options_.file, std::ios::binary);
    if (!in) {
        return store;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, text that does not parse gives a discarded value, which is no object,
    // so it takes the same way out as a valid array or number.
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object()) {
        return store;
    }
    for (const auto& [label, value] : document.items()) {
        // An entry for a skipped label stays out of the map, so the next write drops it from the
        // file.
        if (!store.tracks(label)) {
            continue;
        }
        if (auto geometry = geometry_from(value)) {
            store.windows_.emplace(label, *geometry);
        }
    }
    return store;
}

bool WindowStateStore::tracks(std::string_view label) const {
    return std::find(options_.skipped.begin(), options_.skipped.end(), label) ==
           options_.skipped.end();
}

std::optional<WindowGeometry> WindowStateStore::saved(std::string_view label) const {
    const auto found = windows_.find(label);
    if (found == windows_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void WindowStateStore::record_bounds(std::string_view label, int x, int y, int width, int height) {
    if (!tracks(label) || width <= 0 || height <= 0) {
        return;
    }
    // Leaves the maximised flag of an existing entry alone. Recording the same bounds twice sets
    // nothing dirty the second time.
    auto [entry, added] = windows_.try_emplace(std::string(label));
    WindowGeometry& g = entry->second;
    const WindowGeometry before = g;
    g.x = x;
    g.y = y;
    g.width = width;
    g.height = height;
    g.placed = true;
    dirty_ = dirty_ || added || g != before;
}

void WindowStateStore::record_size(std::string_view label, int width, int height) {
    if (!tracks(label) || width <= 0 || height <= 0) {
        return;
    }
    auto [entry, added] = windows_.try_emplace(std::string(label));
    WindowGeometry& g = entry->second;
    // A fresh geometry starts as placed; left so, its 0, 0 would be written out as a real
    // position.
    if (added) {
        g.placed = false;
    }
    // Compared before the new size is stored; afterwards the two would always be equal.
    dirty_ = dirty_ || added || g.width != width || g.height != height;
    g.width = width;
    g.height = height;
}

void WindowStateStore::record_maximized(std::string_view label, bool maximized) {
    if (!tracks(label)) {
        return;
    }
    const auto found = windows_.find(label);
    // A window never seen with a size of its own has nothing to return to yet.
    if (found == windows_.end() || found->second.maximized == maximized) {
        return;
    }
    found->second.maximized = maximized;
    dirty_ = true;
}

std::string
WindowStateStore::to_json(const std::map<std::string, WindowGeometry, std::less<>>& windows) {
    // The ordered type keeps the fields as inserted here, while the labels come sorted from the
    // map, so equal geometries give equal text.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, g] : windows) {
        auto& entry = document[label];
        if (g.placed) {
            entry["x"] = g.x;
            entry["y"] = g.y;
        }
        entry["width"] = g.width;
        entry["height"] = g.height;
        entry["maximized"] = g.maximized;
    }
    return document.dump(2);
}

host::Result<void> WindowStateStore::save() {
    if (!dirty_) {
        return {};
    }
    const auto& file = options_.file;
    const std::string folder = file.parent_path().string();
    // The parent path is empty for a bare file name, which needs no folder. Folders made here are
    // open to their owner only.
    if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("could not save {}: {}", file.string(), g_strerror(errno)));
    }
    const std::string text = to_json(windows_);
    GError* error = nullptr;
    // Written to a temporary file and renamed over the old one: never half a file.
    if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string message = fmt::format("could not save {}: {}", file.string(),
                                          error ? error->message : "unknown error");
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    // Reached only after a successful write: a failed save stays dirty and the next call tries
    // again.
    dirty_ = false;
    return {};
}

} // namespace shell
