#include "app/shell/color_scheme.h"

#include <cstring>
#include <optional>
#include <string>

#include <dbus/dbus.h>
#include <glib-unix.h>
#include <glib.h>

namespace shell {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* NAMESPACE = "org.freedesktop.appearance";
constexpr const char* KEY = "color-scheme";
// A portal that is started on demand answers within this time or is not waited for: the
// windows then start with the toolkit's own preference.
constexpr int READ_TIMEOUT_MS = 1000;

// The unsigned number inside a value, which the portal wraps in one variant (ReadOne) or two
// (the older Read); none for any other value.
std::optional<unsigned> number_in(DBusMessageIter* iter) {
    DBusMessageIter inner = *iter;
    for (int depth = 0; depth < 4; ++depth) {
        const int type = dbus_message_iter_get_arg_type(&inner);
        if (type == DBUS_TYPE_UINT32) {
            dbus_uint32_t value = 0;
            dbus_message_iter_get_basic(&inner, &value);
            return value;
        }
        if (type != DBUS_TYPE_VARIANT)
            return std::nullopt;
        DBusMessageIter next;
        dbus_message_iter_recurse(&inner, &next);
        inner = next;
    }
    return std::nullopt;
}

// One call of the portal's method: the preference it answers, or none when it has none or
// answers with an error; `unknown_method` tells that the portal lacks the method.
ColorScheme read(DBusConnection* connection, const char* method, bool* unknown_method) {
    DBusMessage* call = dbus_message_new_method_call(PORTAL, PORTAL_PATH, SETTINGS, method);
    if (!call)
        return ColorScheme::none;
    const char* name_space = NAMESPACE;
    const char* key = KEY;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                             DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, call, READ_TIMEOUT_MS, &error);
    dbus_message_unref(call);
    if (!reply) {
        if (unknown_method)
            *unknown_method = dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_METHOD);
        dbus_error_free(&error);
        return ColorScheme::none;
    }
    ColorScheme scheme = ColorScheme::none;
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter)) {
        if (const auto value = number_in(&iter))
            scheme = color_scheme_from_portal(*value);
    }
    dbus_message_unref(reply);
    return scheme;
}

} // namespace

struct ColorSchemeWatch::Connection {
    DBusConnection* bus = nullptr;
    ~Connection() {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }
};

ColorScheme color_scheme_from_portal(unsigned value) {
    switch (value) {
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return ColorScheme::none;
    }
}

std::unique_ptr<ColorSchemeWatch> ColorSchemeWatch::connect() {
    std::unique_ptr<ColorSchemeWatch> watch(new ColorSchemeWatch());
    DBusError error;
    dbus_error_init(&error);
    // A connection of its own, so that nothing else in the process shares its messages.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        dbus_error_free(&error);
        return watch;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    watch->connection_ = std::make_unique<Connection>();
    watch->connection_->bus = bus;

    // Listening first, so that a change made while the preference is read is not missed.
    const std::string rule = std::string("type='signal',interface='") + SETTINGS +
                             "',member='SettingChanged',path='" + PORTAL_PATH + "',arg0='" +
                             NAMESPACE + "',arg1='" + KEY + "'";
    dbus_bus_add_match(bus, rule.c_str(), &error);
    const bool listening = !dbus_error_is_set(&error);
    dbus_error_free(&error);

    bool unknown_method = false;
    watch->scheme_ = read(bus, "ReadOne", &unknown_method);
    if (unknown_method)
        watch->scheme_ = read(bus, "Read", nullptr);
    if (!listening)
        watch->connection_.reset();
    return watch;
}

void ColorSchemeWatch::follow(Changed changed) {
    changed_ = std::move(changed);
    int fd = -1;
    if (!connection_ || !dbus_connection_get_unix_fd(connection_->bus, &fd)) {
        connection_.reset();
        return;
    }
    // Signals that came with the answers, or since, wait in the connection's queue already.
    if (!receive()) {
        connection_.reset();
        return;
    }
    source_ = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer self) -> gboolean {
            auto* w = static_cast<ColorSchemeWatch*>(self);
            if (w->receive())
                return G_SOURCE_CONTINUE;
            w->source_ = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

ColorSchemeWatch::~ColorSchemeWatch() {
    if (source_)
        g_source_remove(source_);
}

bool ColorSchemeWatch::receive() {
    DBusConnection* bus = connection_->bus;
    dbus_connection_read_write(bus, 0);
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
        if (dbus_message_is_signal(message, SETTINGS, "SettingChanged")) {
            DBusMessageIter iter;
            const char* name_space = nullptr;
            const char* key = nullptr;
            if (dbus_message_iter_init(message, &iter) &&
                dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&iter, &name_space);
                if (dbus_message_iter_next(&iter) &&
                    dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&iter, &key);
                    if (dbus_message_iter_next(&iter) && std::strcmp(name_space, NAMESPACE) == 0 &&
                        std::strcmp(key, KEY) == 0) {
                        const auto value = number_in(&iter);
                        const ColorScheme scheme =
                            value ? color_scheme_from_portal(*value) : ColorScheme::none;
                        if (scheme != scheme_) {
                            scheme_ = scheme;
                            if (changed_)
                                changed_(scheme);
                        }
                    }
                }
            }
        }
        dbus_message_unref(message);
    }
    return dbus_connection_get_is_connected(bus) != FALSE;
}

} // namespace shell
