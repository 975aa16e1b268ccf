// Tray icons as the core sees them: an icon in the desktop's status area with a menu. Abstract so
// it can be replaced in tests (app/host/testing/fake_tray_icons.h); the real implementation is
// the GTK host on the desktop's status-notifier service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/host/result.h"

namespace host {

// One entry of a native menu: a clickable item with its id, a separator, or the shell's own
// About item (label given; the dialog shows the program's name and version and is handled by
// the shell, never reported as a click).
struct MenuItem {
    enum class Kind { item, separator, about };
    Kind kind = Kind::item;
    std::string id;
    std::string label;
    static MenuItem item(std::string id, std::string label) {
        return {Kind::item, std::move(id), std::move(label)};
    }
    static MenuItem separator() { return {Kind::separator, {}, {}}; }
    static MenuItem about(std::string label) { return {Kind::about, {}, std::move(label)}; }
    bool operator==(const MenuItem&) const = default;
};

// The tray icon's picture at one size: a square PNG of `size` pixels.
struct TrayImage {
    int size = 0;
    std::vector<std::uint8_t> png;
};

// A tray icon: its id, the image as PNG bytes, the tooltip and the menu it carries. Clicks on the
// menu's items reach the shell's one menu handler with the item's id.
struct TrayIcon {
    std::string id;
    std::vector<std::uint8_t> png;
    // The same picture at the sizes a tray may ask for, where it shows the icon larger than
    // `png` or on a scaled screen (a 24 px slot at scale 2 takes 48 pixels); may be empty.
    std::vector<TrayImage> sizes;
    std::string tooltip;
    std::vector<MenuItem> menu;
};

// Callable from any thread. The defaults are those of a shell without tray icons.
class TrayIcons {
public:
    virtual ~TrayIcons() = default;

    // Whether the shell holds a tray icon with this id now, one the desktop can show. A shell
    // without tray icons has none.
    virtual bool has_tray_icon(std::string_view id) {
        (void)id;
        return false;
    }
    // Adds a tray icon with its menu; fails with the shell's error (no tray facility, an image
    // that does not decode, an id that is taken). Carried out on the event loop; a caller on
    // another thread waits for the result.
    virtual Result<void> add_tray_icon(const TrayIcon& icon) {
        (void)icon;
        return std::unexpected("tray icons are not available");
    }
    // Removes the tray icon with this id; removing one that does not exist is no error.
    virtual Result<void> remove_tray_icon(std::string_view id) {
        (void)id;
        return {};
    }
};

} // namespace host
