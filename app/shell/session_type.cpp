#include "app/shell/session_type.h"

#include <cstdlib>
#include <string_view>

#include <gdk/gdk.h>

namespace shell {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type && std::string_view(type) == "wayland") || set("WAYLAND_DISPLAY");
}

void choose_display_backend() {
    if (wayland_session() && set("DISPLAY") && !set("GDK_BACKEND")) {
        // Wayland still, when the X display cannot be opened after all.
        gdk_set_allowed_backends("x11,wayland");
    }
    g_log_set_handler(
        "Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
            // The assertion of a keyboard asked of no seat: only a seat-less display gives it.
            if (message && std::string_view(message) ==
                               "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed") {
                return;
            }
            g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
}

} // namespace shell
