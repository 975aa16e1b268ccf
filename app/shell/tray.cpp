#include "app/shell/tray.h"

#include <dlfcn.h>

#include <cerrno>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
// The indicator's class only, for its overridable fallback; the library itself is loaded at run
// time.
#include <libayatana-appindicator/app-indicator.h>

#include "expected/try.h"

namespace shell {

// The few functions of the indicator library the tray uses, looked up when it is loaded.
struct IndicatorLibrary {
    GType (*type)();
    void (*set_status)(GObject* indicator, int status);
    void (*set_menu)(GObject* indicator, GtkMenu* menu);
    void (*set_title)(GObject* indicator, const gchar* title);
    void (*set_icon_theme_path)(GObject* indicator, const gchar* path);
    void (*set_icon_full)(GObject* indicator, const gchar* icon_name, const gchar* description);
};

namespace {

constexpr int STATUS_PASSIVE = 0;
constexpr int STATUS_ACTIVE = 1;

// Loads the library once; the library stays loaded for the rest of the run (the object types it
// registers cannot be unloaded).
host::Result<const IndicatorLibrary*> load_library() {
    static host::Result<const IndicatorLibrary*> loaded =
        []() -> host::Result<const IndicatorLibrary*> {
        void* handle = nullptr;
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
            if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) {
                break;
            }
        }
        if (!handle) {
            return std::unexpected("the tray library (libayatana-appindicator3) is not installed");
        }
        static IndicatorLibrary library;
        auto look_up = [handle](auto& function, const char* symbol) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                dlsym(handle, symbol));
            return function != nullptr;
        };
        if (!look_up(library.type, "app_indicator_get_type") ||
            !look_up(library.set_status, "app_indicator_set_status") ||
            !look_up(library.set_menu, "app_indicator_set_menu") ||
            !look_up(library.set_title, "app_indicator_set_title") ||
            !look_up(library.set_icon_theme_path, "app_indicator_set_icon_theme_path") ||
            !look_up(library.set_icon_full, "app_indicator_set_icon_full")) {
            return std::unexpected("the tray library lacks a function it should have");
        }
        return &library;
    }();
    return loaded;
}

// Whether an XEmbed system tray runs on the screen (where the library's fallback icon goes).
bool system_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection =
        fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
    Display* x = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(
               x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

// Whether a StatusNotifierWatcher owns its name on the session bus now.
bool watcher_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        return false;
    }
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
    }
    g_object_unref(bus);
    return has;
}

// Where no StatusNotifierWatcher takes the icon but an XEmbed system tray runs, the indicator
// shows it through a GtkStatusIcon of its fallback. The library's own fallback names the
// status icon after it has been put into the tray, which makes GTK take the tray window down and
// up again and trips over its own bookkeeping (a Gdk-CRITICAL about thawing a window's updates on
// every start). Ours is the indicator's subclass with a fallback that leaves the name as GTK made
// it and opens the menu on either click.
// Without an X display there is no XEmbed tray to go to (GTK's status icon would only complain
// about its missing tray window): the icon waits for a StatusNotifierWatcher instead.
GtkStatusIcon* fallback_icon(AppIndicator* indicator) {
    auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), "mirel-tray"));
    GdkDisplay* display = gdk_display_get_default();
    if (!tray || !display || !GDK_IS_X11_DISPLAY(display)) {
        return nullptr;
    }
    return tray->make_status_icon();
}

void drop_fallback_icon(AppIndicator*, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&Tray::on_status_icon_click),
                                         nullptr);
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&Tray::on_status_icon_menu),
                                         nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

GType indicator_type(const IndicatorLibrary& library) {
    static const GType type = [&library] {
        GTypeQuery parent;
        g_type_query(library.type(), &parent);
        return g_type_register_static_simple(
            library.type(), "MirelTrayIndicator", parent.class_size,
            [](gpointer klass, gpointer) {
                auto* indicator = static_cast<AppIndicatorClass*>(klass);
                indicator->fallback = fallback_icon;
                indicator->unfallback = drop_fallback_icon;
            },
            parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
    }();
    return type;
}

// Removes the files write_icon_files writes, and the folders they leave empty.
void remove_icon_files(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove(folder / (name + ".png"), ignored);
    const auto theme = folder / "hicolor";
    for (const auto& size : std::filesystem::directory_iterator(theme, ignored)) {
        std::filesystem::remove(size.path() / "apps" / (name + ".png"), ignored);
        std::filesystem::remove(size.path() / "apps", ignored); // only when empty
        std::filesystem::remove(size.path(), ignored);
    }
    std::filesystem::remove(theme, ignored);
}

host::Result<void> check_image(const std::vector<std::uint8_t>& png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader) {
        gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
        // Closing ends the loader's work after a failed write too; its own error then adds
        // nothing.
        gdk_pixbuf_loader_close(loader, error ? nullptr : &error);
        if (!error && !gdk_pixbuf_loader_get_pixbuf(loader)) {
            g_set_error_literal(&error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                "the image holds no picture");
        }
        g_object_unref(loader);
    }
    if (error) {
        std::string message = fmt::format("the icon image cannot be read: {}", error->message);
        g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return {};
}

// Writes the file, readable by the user only.
host::Result<void> write_file(const std::filesystem::path& file,
                              const std::vector<std::uint8_t>& bytes) {
    GError* error = nullptr;
    if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("could not create {}: {}", file.parent_path().string(), g_strerror(errno)));
    }
    if (!g_file_set_contents_full(file.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                                  static_cast<gssize>(bytes.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return {};
}

// The icon's folder as trays look icons up in it: the image itself, and a hicolor theme
// folder with a file for each size (hicolor/48x48/apps/NAME.png), from which a tray takes the
// size it shows the icon at, times the screen's scale.
host::Result<void> write_icon_files(const host::TrayIcon& icon, const std::filesystem::path& folder,
                                    const std::string& name) {
    TRY(write_file(folder / (name + ".png"), icon.png));
    for (const auto& image : icon.sizes) {
        TRY(check_image(image.png));
        TRY(write_file(folder / "hicolor" / fmt::format("{0}x{0}", image.size) / "apps" /
                           (name + ".png"),
                       image.png));
    }
    return {};
}

} // namespace

host::Result<std::unique_ptr<Tray>> Tray::add(const host::TrayIcon& icon,
                                              const std::filesystem::path& icon_folder, About about,
                                              Click click) {
    const IndicatorLibrary* library = TRY(load_library());
    TRY(check_image(icon.png));
    // The library takes an icon by name from a folder: the images go into a folder of the
    // program's own that only the user can read.
    const std::string icon_name = icon.id + "-tray";
    if (auto written = write_icon_files(icon, icon_folder, icon_name); !written) {
        // Nothing of a half-written icon stays behind.
        remove_icon_files(icon_folder, icon_name);
        return std::unexpected(std::move(written.error()));
    }

    std::unique_ptr<Tray> tray(new Tray());
    tray->library_ = library;
    tray->id_ = icon.id;
    tray->icon_folder_ = icon_folder;
    tray->icon_name_ = icon_name;
    tray->about_ = std::move(about);
    tray->click_ = std::move(click);

    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : icon.menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case host::MenuItem::Kind::separator:
            item = gtk_separator_menu_item_new();
            break;
        case host::MenuItem::Kind::about:
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            g_signal_connect(item, "activate", G_CALLBACK(on_about), tray.get());
            break;
        case host::MenuItem::Kind::item:
            item = gtk_menu_item_new_with_label(entry.label.c_str());
            g_object_set_data_full(G_OBJECT(item), "mirel-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray.get());
            break;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));

    const std::string folder = icon_folder.string();
    tray->tooltip_ = icon.tooltip;
    tray->indicator_ =
        G_OBJECT(g_object_new(indicator_type(*library), "id", icon.id.c_str(), "category",
                              "ApplicationStatus", "icon-name", icon_name.c_str(), nullptr));
    if (!tray->indicator_) {
        return std::unexpected("the tray library could not make the icon");
    }
    g_object_set_data(tray->indicator_, "mirel-tray", tray.get());
    library->set_icon_theme_path(tray->indicator_, folder.c_str());
    library->set_icon_full(tray->indicator_, icon_name.c_str(), icon.tooltip.c_str());
    library->set_title(tray->indicator_, icon.tooltip.c_str());
    g_signal_connect(tray->indicator_, "connection-changed", G_CALLBACK(on_connection_changed),
                     tray.get());
    // A watcher on the bus takes the item as soon as it is registered, which the library does
    // from the event loop; until it reports, its presence says whether the icon will show.
    tray->connected_ = watcher_present();
    library->set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    library->set_status(tray->indicator_, STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_set_data(indicator_, "mirel-tray", nullptr);
        library_->set_status(indicator_, STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (about_dialog_) {
        gtk_widget_destroy(about_dialog_);
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    if (!icon_name_.empty()) {
        remove_icon_files(icon_folder_, icon_name_);
    }
}

bool Tray::shown() const {
    return connected_ || system_tray_present();
}

void Tray::on_connection_changed(GObject*, gboolean connected, gpointer self) {
    static_cast<Tray*>(self)->connected_ = connected != FALSE;
}

GtkStatusIcon* Tray::make_status_icon() {
    // By name from the icon theme, with the icon's own folder among the theme's: GTK takes the
    // image of the size the tray gives the icon at the screen's scale.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gtk_icon_theme_get_search_path(theme, &paths, nullptr);
    const std::string folder = icon_folder_.string();
    if (!paths || !g_strv_contains(paths, folder.c_str())) {
        gtk_icon_theme_append_search_path(theme, folder.c_str());
    }
    g_strfreev(paths);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name(icon_name_.c_str());
    gtk_status_icon_set_title(icon, tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_icon_click), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_menu), this);
    return icon;
}

void Tray::on_status_icon_click(GtkStatusIcon*, gpointer self) {
    gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
}

void Tray::on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer self) {
    gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
}

void Tray::on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "mirel-id"));
    if (id && tray->click_) {
        tray->click_(id);
    }
}

void Tray::on_about(GtkMenuItem*, gpointer self) {
    static_cast<Tray*>(self)->show_about();
}

void Tray::show_about() {
    if (about_dialog_) {
        gtk_window_present(GTK_WINDOW(about_dialog_));
        return;
    }
    // Only the name and the version: no authors, comments, licence, website or logo.
    about_dialog_ = gtk_about_dialog_new();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about_dialog_);
    gtk_about_dialog_set_program_name(dialog, about_.name.c_str());
    gtk_about_dialog_set_version(dialog, about_.version.c_str());
    gtk_about_dialog_set_logo_icon_name(dialog, "");
    g_signal_connect(about_dialog_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(about_dialog_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<Tray*>(self)->about_dialog_ = nullptr;
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(about_dialog_));
}

} // namespace shell
