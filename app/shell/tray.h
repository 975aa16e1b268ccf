// The tray icon: a StatusNotifierItem with its menu exported over D-Bus, made by the
// libayatana-appindicator3 library, which is loaded when the first icon is added (the program
// runs without it). Private to app/shell; everything here runs on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/host/tray_icons.h"

namespace shell {

struct IndicatorLibrary;

class Tray {
public:
    // A click on a menu item, with the item's id.
    using Click = std::function<void(const std::string& id)>;
    // The About item: the program's name and version.
    struct About {
        std::string name;
        std::string version;
    };

    // Adds the icon: decodes its images, writes them as PNG files into `icon_folder` (the
    // indicator library takes icons by name from a folder; the sizes go into a hicolor theme
    // folder there), builds the menu and hands both to the library.
    // Fails with a text for the user when the library cannot be loaded or the image is broken.
    static host::Result<std::unique_ptr<Tray>> add(const host::TrayIcon& icon,
                                                   const std::filesystem::path& icon_folder,
                                                   About about, Click click);
    ~Tray(); // removes the icon from the desktop
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const { return id_; }
    // Whether the desktop can show the icon now: a StatusNotifierWatcher has taken it, or the
    // library's fallback icon sits in an XEmbed system tray. An icon without either is held,
    // and shows up when a tray appears.
    bool shown() const;

    // The icon in an XEmbed system tray, for the indicator's fallback; its clicks open the menu.
    GtkStatusIcon* make_status_icon();
    static void on_status_icon_click(GtkStatusIcon* icon, gpointer self);
    static void on_status_icon_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);

private:
    Tray() = default;
    static void on_connection_changed(GObject* indicator, gboolean connected, gpointer self);
    static void on_activate(GtkMenuItem* item, gpointer self);
    static void on_about(GtkMenuItem* item, gpointer self);
    void show_about();

    const IndicatorLibrary* library_ = nullptr;
    std::string id_;
    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* about_dialog_ = nullptr;
    std::filesystem::path icon_folder_;
    std::string icon_name_;
    std::string tooltip_;
    About about_;
    Click click_;
    bool connected_ = false;
};

} // namespace shell
