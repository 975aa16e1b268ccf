#pragma once

// The program's four windows, described once: the main window, the Quick Calc panel, the
// Settings window and the Cheatsheet window, each with its label, page, title, size and
// attributes, who creates it, whether the window-state service remembers it, and which host
// commands its page may call. The shell creates the main window from the configuration record
// (which takes its row from here), the core creates the others from their rows, and the
// access lists and the window-state service's exceptions are made from the table.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/window_access.h"

namespace config {

// The windows' labels: unique among the open windows, matched exactly by the access lists.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view QUICK_WINDOW = "quick";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr std::string_view CHEATSHEET_WINDOW = "cheatsheet";

struct Size {
    double width = 0; // logical pixels
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    double x = 0; // logical pixels
    double y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// macOS title bar styles. Without effect on Linux, where the window keeps the system's frame.
enum class TitleBarStyle { Visible, Transparent, Overlay };

// Who creates a window: the shell from the configuration record when its event loop is ready,
// or the core when it needs the window.
enum class CreatedBy { shell, core };

// One window of the program. Every attribute is the window's own at creation; the theme is
// not here, as it comes from the settings at that moment.
struct WindowConfig {
    std::string label = {}; // one of the labels above
    std::string page = {};  // asset path of its page: "index.html"
    std::string title = {}; // "Mirel"
    // The native title follows the page's own title (shown while the page has one); otherwise
    // the window keeps `title` for good.
    bool title_from_page = false;
    Size size = {};                        // 1100 × 720
    std::optional<Size> min_size = {};     // 560 × 360
    std::optional<Size> max_size = {};     // none
    std::optional<Position> position = {}; // none: centred on the screen
    bool center = true;
    bool visible = false; // shown at creation
    bool focus = true;    // takes the focus when first shown
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool decorations = true; // the system's frame and title bar
    bool fullscreen = false;
    bool transparent = false; // window and page background
    // What a transparent window shows through its page where the screen does not composite:
    // the page's own background colour in the light and in the dark theme, as CSS colours.
    std::string backdrop_light = {};
    std::string backdrop_dark = {};
    // Where the screen does not composite, the window covers only this element of its page (a
    // CSS selector) and follows its box as it changes, so that nothing of the window stands
    // beside the element over what lies behind. Empty: the whole window.
    std::string shape_element = {};
    bool always_on_top = false;
    bool all_workspaces = false; // shown on every workspace
    bool skip_taskbar = false;   // no taskbar button
    CreatedBy created_by = CreatedBy::core;
    // Whether the window-state service restores its last size, position and maximised state.
    bool remembered = true;
    // The host commands its page may call besides the default set (DEFAULT_HOST_COMMANDS).
    std::vector<HostCommand> host_commands = {};
    // macOS only (no effect on Linux):
    TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
    bool hidden_title = true;
    Position traffic_light_position{16, 28};
};

// The host commands every window's page may call.
inline constexpr std::array DEFAULT_HOST_COMMANDS = {
    HostCommand::AppVersion,           HostCommand::HomeDir,
    HostCommand::EventListen,          HostCommand::EventUnlisten,
    HostCommand::WindowToggleMaximize,
};

struct WindowTable {
    WindowConfig main;
    WindowConfig quick;
    WindowConfig settings;
    WindowConfig cheatsheet;

    // The four rows in this order.
    std::array<const WindowConfig*, 4> rows() const {
        return {&main, &quick, &settings, &cheatsheet};
    }
};

// The table of this program. Built once, on first use; read-only after.
const WindowTable& window_table();

// The row with this label, or null.
const WindowConfig* find_window(std::string_view label);

// The labels of the windows the window-state service leaves out, in the table's order.
std::vector<std::string> windows_not_remembered();

} // namespace config
