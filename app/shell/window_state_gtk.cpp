#include "app/shell/window_state_gtk.h"

#include <cstdio>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app/host/diagnostics.h"

namespace shell {

namespace {

struct Tracked {
    WindowStateStore* store;
    std::string label;
};

bool on_some_monitor(GtkWindow* window, const WindowGeometry& g) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        const GdkRectangle wanted{g.x, g.y, g.width, g.height};
        if (gdk_rectangle_intersect(&area, &wanted, nullptr)) {
            return true;
        }
    }
    return false;
}

// Size and position change together; both are taken only from a shown window in its normal
// state, so a maximised or minimised window keeps the bounds it returns to.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* tracked = static_cast<Tracked*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gtk_widget_get_visible(widget) || !gdk) {
        return FALSE;
    }
    const auto state = gdk_window_get_state(gdk);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                 GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) {
        return FALSE;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
#ifdef GDK_WINDOWING_WAYLAND
    // A Wayland compositor places the windows and tells no program where: the position GTK
    // gives is always the top-left corner, which would move the window there at the next
    // start on an X11 desktop.
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) {
        tracked->store->record_size(tracked->label, width, height);
        return FALSE;
    }
#endif
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    tracked->store->record_bounds(tracked->label, x, y, width, height);
    return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* tracked = static_cast<Tracked*>(data);
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        tracked->store->record_maximized(
            tracked->label, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* tracked = static_cast<Tracked*>(data);
    if (auto saved = tracked->store->save(); !saved) {
        host::diagnose(saved.error());
    }
}

} // namespace

void attach_window_state(WindowStateStore& store, const std::string& label, GtkWindow* window) {
    if (!store.tracks(label)) {
        return;
    }
    if (const auto g = store.saved(label)) {
        gtk_window_set_default_size(window, g->width, g->height);
        if (g->placed && on_some_monitor(window, *g)) {
            gtk_window_set_position(window, GTK_WIN_POS_NONE);
            gtk_window_move(window, g->x, g->y);
        }
        if (g->maximized) {
            gtk_window_maximize(window);
        }
    }
    auto* tracked = new Tracked{&store, label};
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), tracked);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(on_destroy), tracked,
        [](gpointer data, GClosure*) { delete static_cast<Tracked*>(data); }, G_CONNECT_DEFAULT);
}

} // namespace shell
