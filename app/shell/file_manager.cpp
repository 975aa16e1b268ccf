#include "app/shell/file_manager.h"

#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "app/shell/trash.h"

namespace shell {

namespace {

// The text of a GLib error, without the D-Bus error name a remote error carries in front; frees
// the error.
std::string take_message(GError* error) {
    if (g_dbus_error_is_remote_error(error)) {
        g_dbus_error_strip_remote_error(error);
    }
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// ShowItems of the file manager on the session bus, with the entry's URI.
host::Result<void> show_items(const char* uri, int timeout_ms, GCancellable* cancellable) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!bus) {
        return std::unexpected(take_message(error));
    }
    const char* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable, &error);
    g_object_unref(bus);
    if (!reply) {
        return std::unexpected(take_message(error));
    }
    g_variant_unref(reply);
    return {};
}

} // namespace

host::Result<void> reveal_in_file_manager(const std::filesystem::path& path,
                                          std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // The file manager gets half the time, so that the default handler still has its turn.
    const int timeout_ms = static_cast<int>(std::max<std::int64_t>(limit.count() / 2, 1));
    return run_bounded(
        [path, timeout_ms](GCancellable* cancellable) -> host::Result<void> {
            GError* error = nullptr;
            gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
            if (!uri) {
                return std::unexpected(take_message(error));
            }
            host::Result<void> shown = show_items(uri, timeout_ms, cancellable);
            if (!shown && !g_cancellable_is_cancelled(cancellable)) {
                // No file manager on the bus takes the request: the folder opens in whatever
                // the desktop opens folders with.
                if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
                    shown = {};
                } else {
                    shown = std::unexpected(take_message(error));
                }
            }
            g_free(uri);
            return shown;
        },
        limit,
        seconds > 0 ? fmt::format("the file manager did not answer within {} seconds", seconds)
                    : "the file manager did not answer in time");
}

} // namespace shell
