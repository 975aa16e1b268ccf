/*
 * Opens, shows, hides and places the program's windows through the host. A window's description
 * joins its entry in the configuration table with the theme setting of the moment. Settings and
 * the cheatsheet are created on demand and only brought forward when they exist, while the quick
 * panel must have been created before it can be shown. How the main window is put away depends on
 * the tray icon. Failed creations are returned to the caller, a failed placement of the panel is
 * logged, and results of showing, hiding and focusing are ignored.
 */
#include "app/core/windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "app/core/state.h"
#include "app/host/diagnostics.h"
#include "app/host/state_registry.h"
#include "expected/try.h"

namespace windows {

namespace {

std::int32_t to_physical(double value) {
    // NaN compares false with both bounds, so it would pass through the clamp, and converting it
    // to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // std::round rounds halves away from zero; infinities clamp to the ends of the range.
    const double rounded = std::round(value);
    // Clamps while the value is still a double, since converting one outside the range is
    // undefined too. So 2.5 gives 3, -2.5 gives -3, and 1e12 gives 2147483647.
    return static_cast<std::int32_t>(std::clamp<double>(rounded,
                                                        std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

// The theme setting now; the desktop's own before the application state exists.
Theme current_theme(host::Host& app) {
    const auto state = app.state().try_get<AppState>();
    return state ? state->settings().theme : Theme::System;
}

// Unminimise, show, focus: the way every window of the program is brought forward.
void bring_forward(host::Windows& app_windows, std::string_view label) {
    (void)app_windows.unminimize(label);
    (void)app_windows.show(label);
    (void)app_windows.focus(label);
}

// A failed query counts as no, so a toggle then brings the window forward instead of hiding it.
bool visible_and_focused(host::Windows& app_windows, std::string_view label) {
    return app_windows.is_visible(label).value_or(false) &&
           app_windows.is_focused(label).value_or(false);
}

// Focuses the window when it exists, or creates it focused; `message` wraps the shell's error.
std::expected<void, std::string> open_window(host::Host& app, std::string_view label,
                                             host::WindowDescription (*describe)(Theme),
                                             std::string_view message) {
    // An existing window is not described again, so opening it this way does not apply a theme
    // chosen since.
    if (app.has_window(label)) {
        bring_forward(app, label);
        return {};
    }
    if (auto created = app.create_window(describe(current_theme(app))); !created) {
        // Another caller may have created it in the meantime: then it only comes forward.
        if (app.has_window(label)) {
            bring_forward(app, label);
            return {};
        }
        // The text is known only at run time, so the compiler cannot check it: each caller's
        // message needs a valid placeholder for the error.
        return std::unexpected(fmt::format(fmt::runtime(message), created.error()));
    }
    (void)app.focus(label);
    return {};
}

// The monitor the panel goes to: the one under the pointer, else the primary one; none when the
// desktop has no monitor. Fails with the shell's error when a query fails.
host::Result<std::optional<host::Monitor>> monitor_under_pointer(host::Screen& screen) {
    const auto pointer = TRY(screen.cursor_position());
    auto monitor = TRY(screen.monitor_from_point(pointer));
    if (monitor) {
        return monitor;
    }
    // The pointer may lie on no monitor. An empty result from here is not an error either;
    // show_quick then skips the placement.
    return screen.primary_monitor();
}

} // namespace

// Without a default case, compilers can warn when a theme is added and not handled here.
host::WindowTheme window_theme(Theme theme) {
    switch (theme) {
    case Theme::Light:
        return host::WindowTheme::light;
    case Theme::Dark:
        return host::WindowTheme::dark;
    case Theme::System:
        break;
    }
    return host::WindowTheme::system;
}

// Works in physical pixels, so the panel's width is multiplied by the scale first. The horizontal
// factor divides the free width: with 300 pixels free on a monitor starting at 1920, a factor of
// 0.5 would give 2070. The vertical one is a share of the full height and ignores the panel's own.
// Monitors left of or above the origin simply give negative positions.
host::PhysicalPosition quick_panel_position(const host::Monitor& monitor) {
    const double s = monitor.scale_factor;
    const double x =
        double(monitor.x) + (double(monitor.width) - QUICK_PANEL_WIDTH * s) * QUICK_X_FACTOR;
    const double y = double(monitor.y) + double(monitor.height) * QUICK_Y_FACTOR;
    return {to_physical(x), to_physical(y)};
}

// Copies field by field, so a setting added to the table reaches the host only once it has a line
// here.
host::WindowDescription describe(const config::WindowConfig& window, host::WindowTheme theme) {
    host::WindowDescription d;
    d.label = window.label;
    d.page = window.page;
    d.title = window.title;
    d.title_from_page = window.title_from_page;
    d.width = window.size.width;
    d.height = window.size.height;
    // Without a configured minimum, the description keeps its default.
    if (window.min_size) {
        d.min_size = {window.min_size->width, window.min_size->height};
    }
    d.resizable = window.resizable;
    d.minimizable = window.minimizable;
    d.maximizable = window.maximizable;
    d.decorations = window.decorations;
    d.transparent = window.transparent;
    d.backdrop_light = window.backdrop_light;
    d.backdrop_dark = window.backdrop_dark;
    d.shape_element = window.shape_element;
    d.always_on_top = window.always_on_top;
    d.all_workspaces = window.all_workspaces;
    d.skip_taskbar = window.skip_taskbar;
    d.focus = window.focus;
    d.visible = window.visible;
    d.centered = window.center;
    d.theme = theme;
    return d;
}

host::WindowDescription quick_description(Theme theme) {
    return describe(config::window_table().quick, window_theme(theme));
}

// Handed to open_window as a function, so the description is built only when a window has to be
// created; the cheatsheet's works the same way.
host::WindowDescription settings_description(Theme theme) {
    return describe(config::window_table().settings, window_theme(theme));
}

host::WindowDescription cheatsheet_description(Theme theme) {
    return describe(config::window_table().cheatsheet, window_theme(theme));
}

bool tray_icon_exists(host::TrayIcons& tray) {
    return tray.has_tray_icon(TRAY_ICON_ID);
}

void show_main(host::Windows& app_windows) {
    bring_forward(app_windows, MAIN);
}

// Hiding is only for when a tray icon can bring the window back. Otherwise it is minimised, and
// shown first because it may be hidden at that point, as when stow_main_if_hidden calls this.
void stow_main(host::Host& app) {
    if (tray_icon_exists(app)) {
        (void)app.hide(MAIN);
        return;
    }
    (void)app.show(MAIN);
    (void)app.minimize(MAIN);
}

// Covers a hidden window without a tray icon, which the user could not reach: stow_main then takes
// its minimising branch. A failed visibility query counts as hidden.
void stow_main_if_hidden(host::Host& app) {
    if (!app.is_visible(MAIN).value_or(false) && !tray_icon_exists(app)) {
        stow_main(app);
    }
}

// A window that is visible but behind others is brought forward; only one that also has the focus
// is put away.
void toggle_main(host::Host& app) {
    if (visible_and_focused(app, MAIN)) {
        stow_main(app);
    } else {
        show_main(app);
    }
}

// Unlike open_window, this does not look for an existing panel first and hands the host's error on
// unchanged.
host::Result<void> create_quick(host::Host& app) {
    return app.create_window(quick_description(current_theme(app)));
}

void show_quick(host::Host& app) {
    if (!app.has_window(QUICK)) {
        return;
    }
    // The position is worked out at each showing, so the panel follows the pointer to another
    // monitor, and set before the panel is shown, so it does not appear in its old place first.
    const auto monitor = monitor_under_pointer(app);
    // Starts out as success, which is what remains when there is no monitor.
    host::Result<void> placed;
    if (!monitor) {
        placed = std::unexpected(monitor.error());
    } else if (*monitor) {
        placed = app.move(QUICK, quick_panel_position(**monitor));
    } // without any monitor the panel stays where it is, and nothing is reported
    // A failed placement is only logged; the panel is still shown, wherever it was.
    if (!placed) {
        host::diagnose(fmt::format("could not position the quick panel: {}", placed.error()));
    }
    (void)app.show(QUICK);
    (void)app.focus(QUICK);
    // Sent to the panel's window alone, after the show and focus requests. The payload is JSON
    // text, hence the quoted null.
    app.emit_json(host::EventTarget::window(std::string(QUICK)), "quick-panel-shown", "null");
}

void hide_quick(host::Windows& app_windows) {
    (void)app_windows.hide(QUICK);
}

void toggle_quick(host::Host& app) {
    if (visible_and_focused(app, QUICK)) {
        hide_quick(app);
    } else {
        show_quick(app);
    }
}

// The host's error fills the placeholder: "no display" would give "Couldn't open Settings: no
// display".
std::expected<void, std::string> open_settings(host::Host& app) {
    return open_window(app, SETTINGS, settings_description, "Couldn't open Settings: {}");
}

std::expected<void, std::string> open_cheatsheet(host::Host& app) {
    return open_window(app, CHEATSHEET, cheatsheet_description, "Couldn't open the cheatsheet: {}");
}

} // namespace windows
