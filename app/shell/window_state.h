// The window-state service: remembers the size, position and maximised state of windows across
// runs, in one JSON file, and gives them back when a window with the same label is created.
// Visibility, decorations and full-screen state are not remembered. Some labels are left out
// entirely (they always open with the size and place of their description).
//
// The store itself is plain data and file work, usable without a display; the GTK glue that
// restores a window and follows its changes is private to the shell (window_state_gtk.h).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/result.h"

namespace shell {

// What the service keeps of one window. Positions and sizes are the toolkit's logical pixels:
// the outer top-left corner on the desktop and the size of the window's content. A window seen
// only where the program cannot place its windows (a Wayland desktop, which does not tell a
// program where its windows are) has a size but no position: `placed` is false and x, y are 0.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool placed = true;
    bool operator==(const WindowGeometry&) const = default;
};

// How the program configures the service.
struct WindowStateOptions {
    std::filesystem::path file;       // e.g. <configuration folder>/.window-state.json
    std::vector<std::string> skipped; // labels never remembered
};

class WindowStateStore {
public:
    // Reads the file. A missing, unreadable or malformed file is an empty store; an entry that
    // is not a well-formed geometry is dropped (one without both "x" and "y" has no position).
    static WindowStateStore load(WindowStateOptions options);

    // Whether windows with this label are remembered.
    bool tracks(std::string_view label) const;

    // The remembered geometry of the label, or nothing.
    std::optional<WindowGeometry> saved(std::string_view label) const;

    // Remembers the window's size and position (kept as they were while it is maximised: they
    // are what it returns to) or its maximised state. Ignored for a label that is not tracked.
    void record_bounds(std::string_view label, int x, int y, int width, int height);
    // Remembers only the window's size, where its position cannot be known: a position
    // remembered before stays as it was.
    void record_size(std::string_view label, int width, int height);
    void record_maximized(std::string_view label, bool maximized);

    // Writes the file (creating its folder) when anything changed since it was read or last
    // written. Fails with a message naming the file.
    host::Result<void> save();

    // The JSON text the file holds for these geometries.
    static std::string to_json(const std::map<std::string, WindowGeometry, std::less<>>& windows);

private:
    explicit WindowStateStore(WindowStateOptions options) : options_(std::move(options)) {}

    WindowStateOptions options_;
    std::map<std::string, WindowGeometry, std::less<>> windows_;
    bool dirty_ = false;
};

} // namespace shell
