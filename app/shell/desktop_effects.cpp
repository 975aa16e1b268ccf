// The desktop effects of the GTK host: window flags and theme, the tray icon, global shortcuts
// and launch at login.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app/host/diagnostics.h"
#include "app/shell/gtk_host.h"
#include "app/shell/session_type.h"
#include "expected/try.h"

namespace shell {

namespace {

// Neither a desktop portal nor an X server that lets a program take keys from every other one.
constexpr const char* NO_GLOBAL_SHORTCUTS = "this desktop offers no way to register global "
                                            "shortcuts";

} // namespace

void GtkHost::start_desktop_services() {
    gdk_window_add_filter(nullptr, on_x_event, this);
    // Before the first window, which takes its theme from it.
    color_scheme_ =
        color_scheme_reading_.valid() ? color_scheme_reading_.get() : ColorSchemeWatch::connect();
    color_scheme_->follow([this](ColorScheme) {
        if (theme_ == host::WindowTheme::system)
            apply_theme_now(host::WindowTheme::system);
    });
    autostart_.emplace(context_.application_id, context_.name, context_.autostart_argument);
    auto handler = [this](std::uint32_t id, bool pressed) {
        if (handlers_.shortcut) {
            handlers_.shortcut(*this, id, pressed);
        }
    };
    if (wayland_session()) {
        // An X11 key grab under XWayland sees keys only while an X11 window has the focus: of
        // no use for shortcuts meant to work from every other program. Only the portal serves.
        if (auto opened = PortalShortcuts::open(handler); opened) {
            portal_ = std::move(*opened);
        }
    } else if (auto opened = HotKeys::open(handler); opened) {
        hotkeys_ = std::move(*opened);
    }
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        host::diagnose("on this Wayland desktop without an X display, keeping the main window on "
                       "top, leaving it off the taskbar, and showing the Quick Calc panel on "
                       "every workspace and under the pointer are not available");
    }
#endif
}

GdkFilterReturn GtkHost::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(xevent);
    int mode = -1;
    if (event->type == FocusIn || event->type == FocusOut) {
        mode = event->xfocus.mode;
    } else if (event->type == GenericEvent && event->xcookie.data &&
               (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
        // GTK takes focus changes from the X input extension; its data is read by now.
        static int input_extension = [display = event->xcookie.display] {
            int opcode = -1;
            int first_event = 0;
            int first_error = 0;
            return XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)
                       ? opcode
                       : -1;
        }();
        if (event->xcookie.extension == input_extension) {
            mode = static_cast<const XIFocusOutEvent*>(event->xcookie.data)->mode;
        }
    }
    if (mode >= 0) {
        static_cast<GtkHost*>(self)->focus_by_grab_ = mode == NotifyGrab || mode == NotifyUngrab;
    }
    return GDK_FILTER_CONTINUE;
}

bool GtkHost::has_focus(Window& w) const {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (GDK_IS_X11_SCREEN(screen) && own &&
        gdk_x11_screen_supports_net_wm_hint(screen,
                                            gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkWindow* active = gdk_screen_get_active_window(screen);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const bool focused = active == own && gtk_widget_get_visible(GTK_WIDGET(w.window));
        if (active)
            g_object_unref(active);
        return focused;
    }
    return gtk_window_is_active(w.window) != FALSE;
}

void GtkHost::stop_desktop_services() {
    gdk_window_remove_filter(nullptr, on_x_event, this);
    // The shortcut thread may be waiting for the event loop; the loop has ended, so the wait
    // ends too.
    hotkeys_.reset();
    portal_.reset();
    tray_.reset();
    color_scheme_.reset();
}

// GTK 3 keeps the dark variant per screen, not per window, and the web views take their
// `prefers-color-scheme` from the same setting: every window of the program follows the theme
// last set, without reloading its page. "Follow the desktop" takes the desktop portal's colour
// scheme, and the toolkit's own preference when the portal states none.
void GtkHost::apply_theme_now(host::WindowTheme theme) {
    theme_ = theme;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) {
        return;
    }
    if (!desktop_prefers_dark_) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        desktop_prefers_dark_ = dark != FALSE;
    }
    const ColorScheme desktop = color_scheme_ ? color_scheme_->scheme() : ColorScheme::none;
    const bool desktop_dark =
        desktop == ColorScheme::none ? *desktop_prefers_dark_ : desktop == ColorScheme::dark;
    const bool dark =
        theme == host::WindowTheme::system ? desktop_dark : theme == host::WindowTheme::dark;
    if (dark != dark_) {
        dark_ = dark;
        redraw_backdrops();
    }
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if ((now != FALSE) != dark) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
}

host::Result<void> GtkHost::set_always_on_top(std::string_view label, bool on) {
    return request(label, [on](Window& w) -> host::Result<void> {
        w.keep_above = on;
        gtk_window_set_keep_above(w.window, on);
        return {};
    });
}

host::Result<void> GtkHost::set_skip_taskbar(std::string_view label, bool skip) {
    return request(label, [skip](Window& w) -> host::Result<void> {
        gtk_window_set_skip_taskbar_hint(w.window, skip);
        return {};
    });
}

host::Result<void> GtkHost::set_theme(std::string_view label, host::WindowTheme theme) {
    return request(label, [this, theme](Window&) -> host::Result<void> {
        apply_theme_now(theme);
        return {};
    });
}

bool GtkHost::has_tray_icon(std::string_view id) {
    return ask<bool>([this, id = std::string(id)]() -> host::Result<bool> {
               return tray_ && tray_->id() == id && tray_->shown();
           })
        .value_or(false);
}

host::Result<void> GtkHost::add_tray_icon(const host::TrayIcon& icon) {
    return ask<void>([this, &icon]() -> host::Result<void> {
        // An icon of this id that no tray shows yet is replaced.
        if (tray_ && tray_->id() == icon.id) {
            tray_.reset();
        } else if (tray_) {
            return std::unexpected(fmt::format("the program has a tray icon already"));
        }
        const std::filesystem::path folder =
            std::filesystem::path(g_get_user_runtime_dir()) / context_.application_id;
        tray_ = TRY(Tray::add(icon, folder, Tray::About{context_.name, context_.version},
                              [this](const std::string& id) {
                                  if (handlers_.menu_event) {
                                      handlers_.menu_event(*this, id);
                                  }
                              }));
        return {};
    });
}

host::Result<void> GtkHost::remove_tray_icon(std::string_view id) {
    return ask<void>([this, id = std::string(id)]() -> host::Result<void> {
        if (tray_ && tray_->id() == id) {
            tray_.reset();
        }
        return {};
    });
}

std::vector<std::expected<void, host::HotKeyFailure>>
GtkHost::register_hotkeys(const std::vector<host::HotKey>& hotkeys) {
    using Outcomes = std::vector<std::expected<void, host::HotKeyFailure>>;
    if (portal_) {
        return portal_->bind(hotkeys);
    }
    auto done = ask<Outcomes>([this, &hotkeys]() -> host::Result<Outcomes> {
        if (!hotkeys_) {
            return Outcomes(hotkeys.size(),
                            std::unexpected(host::HotKeyFailure{host::HotKeyFailure::Kind::failed,
                                                                NO_GLOBAL_SHORTCUTS}));
        }
        Outcomes outcomes;
        for (const auto& hotkey : hotkeys) {
            if (auto grabbed = hotkeys_->grab(hotkey); grabbed) {
                outcomes.emplace_back();
            } else {
                outcomes.emplace_back(std::unexpected(host::HotKeyFailure{
                    host::HotKeyFailure::Kind::refused, std::move(grabbed.error())}));
            }
        }
        return outcomes;
    });
    if (!done) {
        return Outcomes(hotkeys.size(),
                        std::unexpected(host::HotKeyFailure{host::HotKeyFailure::Kind::failed,
                                                            std::move(done.error())}));
    }
    return std::move(*done);
}

void GtkHost::register_hotkeys_then(
    const std::vector<host::HotKey>& hotkeys,
    std::function<void(std::vector<std::expected<void, host::HotKeyFailure>>)> done) {
    if (portal_) {
        portal_->bind_then(hotkeys, std::move(done));
        return;
    }
    done(register_hotkeys(hotkeys));
}

host::Result<void> GtkHost::unregister_hotkey(const host::HotKey& hotkey) {
    if (portal_) {
        return portal_->remove(hotkey);
    }
    return ask<void>([this, &hotkey]() -> host::Result<void> {
        if (!hotkeys_) {
            return std::unexpected(NO_GLOBAL_SHORTCUTS);
        }
        return hotkeys_->ungrab(hotkey);
    });
}

host::Result<bool> GtkHost::autostart_enabled() {
    if (!autostart_) {
        return std::unexpected("launch at login is not ready");
    }
    return autostart_->enabled();
}

host::Result<void> GtkHost::set_autostart(bool on) {
    if (!autostart_) {
        return std::unexpected("launch at login is not ready");
    }
    return autostart_->set(on);
}

} // namespace shell
