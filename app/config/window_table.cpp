#include "app/config/window_table.h"

#include "app/config/shell_config.h"

namespace config {

namespace {

WindowTable make_table() {
    WindowTable t;

    // Created hidden when the event loop is ready; start-up shows or stows it. Its theme
    // follows the settings once they are read.
    t.main = WindowConfig{
        .label = std::string(MAIN_WINDOW),
        .page = "index.html",
        .title = std::string(PRODUCT_NAME),
        // The title names the open sheet, as the page says.
        .title_from_page = true,
        .size = {1100, 720},
        .min_size = Size{560, 360},
        .center = true,
        .visible = false,
        .created_by = CreatedBy::shell,
        .host_commands = {HostCommand::ClipboardWriteText, HostCommand::WindowStartDragging},
    };

    // Created hidden once during setup and never destroyed; only shown and hidden. It hides
    // through the core, not by closing, and has no title bar to drag.
    t.quick = WindowConfig{
        .label = std::string(QUICK_WINDOW),
        .page = "quick.html",
        .title = "Quick Calc",
        .size = {640, 380},
        .center = false,
        .visible = false,
        // Creating the panel must never take the focus from the user's window; showing it
        // focuses it explicitly.
        .focus = false,
        .resizable = false,
        .minimizable = false,
        .maximizable = false,
        .decorations = false,
        .transparent = true,
        // The page's background (its `--bg` colour in either theme) around the card, where no
        // compositor lets the desktop show through the margin.
        .backdrop_light = "#ffffff",
        .backdrop_dark = "#1c1c1e",
        // Without a compositor the margin cannot show what lies behind: the window is cut to
        // the card.
        .shape_element = ".panel",
        .always_on_top = true,
        .all_workspaces = true,
        .skip_taskbar = true,
        .remembered = false,
        .host_commands = {HostCommand::ClipboardWriteText},
    };

    // Created on demand, destroyed when the user closes it. It has nothing to copy.
    t.settings = WindowConfig{
        .label = std::string(SETTINGS_WINDOW),
        .page = "settings.html",
        .title = "Mirel Settings",
        .size = {720, 640},
        .center = true,
        .visible = true,
        .resizable = false,
        .minimizable = false,
        .maximizable = false,
        .remembered = false,
        .host_commands = {HostCommand::WindowClose, HostCommand::WindowStartDragging},
    };

    // Created on demand, destroyed when the user closes it.
    t.cheatsheet = WindowConfig{
        .label = std::string(CHEATSHEET_WINDOW),
        .page = "cheatsheet.html",
        .title = "Mirel Cheatsheet",
        .size = {760, 760},
        .min_size = Size{520, 360},
        .center = true,
        .visible = true,
        .host_commands = {HostCommand::ClipboardWriteText, HostCommand::WindowClose,
                          HostCommand::WindowStartDragging},
    };
    return t;
}

} // namespace

const WindowTable& window_table() {
    static const WindowTable table = make_table();
    return table;
}

const WindowConfig* find_window(std::string_view label) {
    for (const WindowConfig* w : window_table().rows()) {
        if (w->label == label) {
            return w;
        }
    }
    return nullptr;
}

std::vector<std::string> windows_not_remembered() {
    std::vector<std::string> labels;
    for (const WindowConfig* w : window_table().rows()) {
        if (!w->remembered) {
            labels.push_back(w->label);
        }
    }
    return labels;
}

} // namespace config
