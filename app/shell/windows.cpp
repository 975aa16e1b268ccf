// Windows with web views: creation from a description, requests and queries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/bridge.h"
#include "app/shell/gtk_host.h"
#include "app/shell/host_script.h"
#include "app/shell/window_state_gtk.h"

namespace shell {

namespace {

std::string missing(std::string_view label) {
    return fmt::format("no window labelled {}", label);
}

// Infinities and NaN become 0. Other values are rounded, then clamped before the cast, since
// casting a double outside the target's range is undefined: 10.5 gives 11 and 3e9 gives
// 2147483647.
std::int32_t to_i32(double value) {
    if (!std::isfinite(value))
        return 0;
    value = std::round(value);
    return static_cast<std::int32_t>(std::clamp<double>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// GDK reports monitors in logical pixels; each is turned into physical ones by its own scale. A
// monitor at 1920, 0 of 1280 by 720 with scale 2 becomes 3840, 0 of 2560 by 1440.
host::Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return host::Monitor{
        area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
        static_cast<std::uint32_t>(area.height * scale), static_cast<double>(scale)};
}

} // namespace

// The pointer stays good while the list grows, because the list owns the records through unique
// pointers. It ends when on_destroy erases the record, so do not keep it across anything that may
// close the window.
GtkHost::Window* GtkHost::find(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label == label)
            return window.get();
    }
    return nullptr;
}

host::Result<void> GtkHost::create_window(const host::WindowDescription& description) {
    // The lambda holds its own copy of the description, so it does not depend on the caller's
    // reference.
    return ask<void>([this, description] { return create_window_now(description); });
}

// Works in a fixed order: record, GTK window, remembered geometry, web view, signal handlers, then
// the page and last the showing. Both checks come before anything is created, so a refused call
// leaves nothing to undo.
host::Result<void> GtkHost::create_window_now(const host::WindowDescription& d) {
    if (!web_context_)
        return std::unexpected("the event loop is not ready");
    if (find(d.label))
        return std::unexpected(fmt::format("a window labelled {} exists", d.label));

    auto record = std::make_unique<Window>();
    record->host = this;
    record->label = d.label;
    record->title = d.title;
    record->title_from_page = d.title_from_page;
    record->keep_above = d.always_on_top;
    record->transparent = d.transparent;
    record->shape_element = d.shape_element;
    for (auto [text, colour] : {std::pair{&d.backdrop_light, &record->backdrop_light},
                                std::pair{&d.backdrop_dark, &record->backdrop_dark}}) {
        // A colour that is empty or cannot be parsed leaves the record's field unset, and
        // on_draw_backdrop then paints nothing for that theme.
        GdkRGBA parsed;
        if (!text->empty() && gdk_rgba_parse(&parsed, text->c_str()))
            *colour = parsed;
    }
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    record->window = window;
    gtk_window_set_application(window, app_);
    gtk_window_set_title(window, d.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(d.width), static_cast<int>(d.height));
    if (d.min_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(d.min_size->first);
        hints.min_height = static_cast<int>(d.min_size->second);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, d.resizable);
    gtk_window_set_decorated(window, d.decorations);
    gtk_window_set_keep_above(window, d.always_on_top);
    if (d.all_workspaces)
        gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, d.skip_taskbar);
    // Without focus on map, showing the window never takes the focus from the user's current
    // window; an explicit focus request still can.
    gtk_window_set_focus_on_map(window, d.focus);
    // Only when both are off: a window that lacks just one of them keeps the normal type.
    if (!d.minimizable && !d.maximizable) {
        // Window managers offer neither minimise nor maximise on dialogs.
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    // GTK centres a window on the pointer's monitor; a display without a seat has no pointer
    // (and a Wayland compositor places windows itself).
    if (d.centered && gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window))))
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (d.transparent) {
        // The visual must be chosen before the window is realized. Without one that has alpha the
        // window keeps the default visual. Being app-paintable keeps GTK from filling the
        // background with the theme's.
        if (GdkVisual* visual =
                gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    // Comes after the description's size and centring, so that a remembered geometry wins over
    // them, and before the window is shown. Its destroy handler is also connected ahead of
    // on_destroy, so the store is saved before the destroyed event goes out.
    if (window_state_)
        attach_window_state(*window_state_, d.label, window);
    apply_theme_now(d.theme);

    auto* content = webkit_user_content_manager_new();
    record->content = content;
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(script_handler_name).c_str(), nullptr);
    // Runs at the start of each document, before the page's own scripts, which can therefore count
    // on it. Frames inside the page do not get it.
    auto* script = webkit_user_script_new(
        std::string(host_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    // Every window after the first shares the first's web process.
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
    // A related view takes its web context from the other view, so exactly one of the two
    // properties is passed. They can only be set at construction, hence g_object_new.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                     related ? static_cast<gpointer>(related) : static_cast<gpointer>(web_context_),
                     "user-content-manager", content, "settings", settings,
                     "is-controlled-by-automation", context_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content); // the view holds it
    record->view = view;
    // A web view paints an opaque white background by default, which would cover the window's
    // transparency.
    if (d.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }

    // The handlers below keep this raw pointer. It survives the move into the list, since moving a
    // unique pointer leaves the object where it is.
    Window* w = record.get();
    // The part after the double colon limits the handler to messages sent under this name. It is
    // connected before any page loads, so no early message is missed.
    g_signal_connect(
        content,
        ("script-message-with-reply-received::" + std::string(script_handler_name)).c_str(),
        G_CALLBACK(on_script_message), w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), w);
    if (d.title_from_page)
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
    if (d.transparent) {
        // Connected after the default handler, which draws the web view, because the backdrop is
        // laid beneath pixels that must already be there.
        g_signal_connect_after(window, "draw", G_CALLBACK(on_draw_backdrop), w);
        g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window)), "composited-changed",
                         G_CALLBACK(on_composited_changed), w);
    }
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
    // Needs the record's window, view and content already set, and has to come before the load so
    // that it sees the first page commit.
    follow_shape(*w);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Showing a window does not show its children, so the view is made visible on its own here,
    // even if the window stays hidden.
    gtk_widget_show(GTK_WIDGET(view));
    // Decided before the record joins the list. The first window finds the list empty and loads at
    // once even when hidden, as its finished load is what releases the others. Later hidden
    // windows wait until then.
    const bool defer = !d.visible && !windows_.empty() && !first_page_loaded_;
    windows_.push_back(std::move(record));
    const std::string uri = fmt::format("{}/{}", page_origin, d.page);
    if (defer) {
        w->deferred_uri = uri;
        // A window shown before the first page has finished loads its own page at that moment
        // instead of appearing empty.
        g_signal_connect(window, "map", G_CALLBACK(on_map_load_deferred), w);
    } else {
        webkit_web_view_load_uri(view, uri.c_str());
    }
    if (d.visible) {
        // Presenting also raises the window and asks for the focus; plain showing, with focus on
        // map turned off above, does not.
        if (d.focus) {
            gtk_window_present(window);
        } else {
            gtk_widget_show(GTK_WIDGET(window));
        }
    }
    return {};
}

// Returning TRUE keeps the menu from opening, so outside editable text there is none.
gboolean GtkHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit))
        return TRUE;
    // The items of a text field's menu that edit its text; the rest (input methods, Unicode
    // control characters, spelling, emoji) goes, and so do separators left at an end or twice.
    auto editing = [](WebKitContextMenuAction action) {
        switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
        }
    };
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        const bool separator = webkit_context_menu_item_is_separator(entry);
        // A separator is kept only straight after a kept item. Input methods, separator, Cut,
        // Copy, separator, separator, Select All, separator becomes Cut, Copy, separator, Select
        // All, separator; the last one is cut off after the loop.
        if (separator ? !kept.empty() && !webkit_context_menu_item_is_separator(kept.back())
                      : editing(webkit_context_menu_item_get_stock_action(entry))) {
            // Takes a reference of its own, because emptying the menu below drops the menu's and
            // could free the item.
            kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
        }
    }
    if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
        g_object_unref(kept.back());
        kept.pop_back();
    }
    webkit_context_menu_remove_all(menu);
    for (auto* entry : kept) {
        webkit_context_menu_append(menu, entry);
        g_object_unref(entry);
    }
    // With nothing left, the menu is suppressed rather than opened empty.
    return kept.empty() ? TRUE : FALSE;
}

void GtkHost::on_map_load_deferred(GtkWidget*, gpointer data) {
    load_deferred(*static_cast<Window*>(data));
}

// Called both when the first page has loaded and when the window is mapped. The address is taken
// out before loading, so whichever comes second finds it empty and a later showing does not reload
// the page.
void GtkHost::load_deferred(Window& w) {
    if (w.deferred_uri.empty())
        return;
    const std::string uri = std::exchange(w.deferred_uri, {});
    webkit_web_view_load_uri(w.view, uri.c_str());
}

// The prevent pointer is given only for events that can be refused; of the callers here, on_delete
// alone passes one. For the others the handler's answer is dropped.
void GtkHost::window_event(Window& window, host::WindowEventKind kind, bool* prevent) {
    // While the program ends, its windows are being put away: their focus losses and the like
    // are no requests of the user's, and a close request leaves the window to the end.
    if (quitting_ && prevent)
        *prevent = true;
    // While quitting, the refusal set above stands. In the other cases prevent keeps the caller's
    // value, so a close request with no handler goes through.
    if (exiting_ || quitting_ || !handlers_.window_event)
        return;
    const bool prevented = handlers_.window_event(*this, host::WindowEvent{window.label, kind});
    if (prevent)
        *prevent = prevented;
}

void GtkHost::on_title_changed(GObject*, GParamSpec*, gpointer data) {
    // The native title bar, the taskbar and the window list follow the page's title (the main
    // window names its sheet); a page without one shows the window's own.
    auto* w = static_cast<Window*>(data);
    const char* title = webkit_web_view_get_title(w->view);
    gtk_window_set_title(w->window, title && *title ? title : w->title.c_str());
}

gboolean GtkHost::on_draw_backdrop(GtkWidget*, cairo_t* cr, gpointer data) {
    // Where the screen does not composite, nothing from below shows through the page's clear
    // parts, which would be black: once the page has been painted, the backdrop colour goes in
    // under it.
    auto* w = static_cast<Window*>(data);
    const auto& colour = w->host->dark_ ? w->backdrop_dark : w->backdrop_light;
    // Compositing is asked at each draw, not remembered, so switching a compositor on or off takes
    // effect with the next one.
    if (!colour || gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(w->window))))
        return FALSE;
    cairo_save(cr);
    gdk_cairo_set_source_rgba(cr, &*colour);
    // Fills only what the page left clear: an opaque pixel stays, a fully clear one becomes the
    // colour, a half-clear one blends with it. The save and restore keep this operator from
    // reaching later drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

// Both the window's shape and its backdrop depend on compositing: the shape is set anew at once,
// the backdrop with the queued draw.
void GtkHost::on_composited_changed(GdkScreen*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    apply_shape(*w);
    gtk_widget_queue_draw(GTK_WIDGET(w->window));
}

void GtkHost::redraw_backdrops() {
    // Only transparent windows have the backdrop handler. The colour is picked when the draw runs,
    // not here, so dark_ must hold its new value by then.
    for (const auto& w : windows_) {
        if (w->transparent)
            gtk_widget_queue_draw(GTK_WIDGET(w->window));
    }
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Back from hidden or minimised: the window manager may have dropped "above" meanwhile (it
    // clears the state of a withdrawn window), and GTK takes its word for it.
    constexpr auto away = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED;
    auto* w = static_cast<Window*>(data);
    // One of the two bits changed and neither is set now. A window that stops being withdrawn but
    // is still minimised has not come back yet.
    const bool came_back =
        (event->changed_mask & away) != 0 && (event->new_window_state & away) == 0;
    const bool above = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
    // Works both ways: it restores a lost "above" and takes away one the window should not have.
    if (came_back && above != w->keep_above)
        gtk_window_set_keep_above(w->window, w->keep_above);
    return FALSE;
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    bool prevent = false;
    w->host->window_event(*w, host::WindowEventKind::close_requested, &prevent);
    // TRUE stops GTK's default, which destroys the window; FALSE lets it go on, and on_destroy
    // follows.
    return prevent ? TRUE : FALSE;
}

gboolean GtkHost::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // While focus_by_grab_ is set, neither this gain nor the matching loss in on_focus_out is
    // reported. FALSE is returned in any case, so GTK's own handler still passes the focus on
    // inside the window.
    if (w->host->focus_by_grab_)
        return FALSE;
    w->host->window_event(*w, host::WindowEventKind::focused);
    return FALSE;
}

gboolean GtkHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->host->focus_by_grab_)
        return FALSE;
    w->host->window_event(*w, host::WindowEventKind::unfocused);
    return FALSE;
}

void GtkHost::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Copied out first, since the record is freed by the erase at the end.
    GtkHost* host = w->host;
    // Replies still pending for this page keep their own references; nothing else refers to
    // the record once it is gone from the list.
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    // The screen outlives the window, so a handler left on it would later be called with a freed
    // record. Matching by data leaves other windows' handlers on the same screen alone.
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(w->window)), w);
    // Sent while the record is still in the list, so the handler can still find the window by its
    // label.
    host->window_event(*w, host::WindowEventKind::destroyed);
    auto& list = host->windows_;
    // Frees the record: w must not be used after this. The iterators are taken only now, after the
    // handler has run, since it may have changed the list.
    list.erase(
        std::remove_if(list.begin(), list.end(), [w](const auto& r) { return r.get() == w; }),
        list.end());
}

// False also stands for a question that could not be asked. The label is copied, because a view
// might not outlive the caller's text.
bool GtkHost::has_window(std::string_view label) {
    return ask<bool>([this, label = std::string(label)]() -> host::Result<bool> {
               return find(label) != nullptr;
           })
        .value_or(false);
}

// Labels come in order of creation; the list is also empty when the question could not be asked.
std::vector<std::string> GtkHost::window_labels() {
    return ask<std::vector<std::string>>([this]() -> host::Result<std::vector<std::string>> {
               std::vector<std::string> labels;
               for (const auto& w : windows_)
                   labels.push_back(w->label);
               return labels;
           })
        .value_or(std::vector<std::string>{});
}

// The result means different things by thread. On the main thread the action runs at once and its
// own result comes back. From another thread success says only that it was queued: an unknown
// label, an error there, goes unreported here.
host::Result<void> GtkHost::request(std::string_view label,
                                    std::function<host::Result<void>(Window&)> action) {
    auto run = [this, label = std::string(label),
                action = std::move(action)]() -> host::Result<void> {
        // Checked when the action runs, not when it is queued, since the loop may end in between.
        if (closed_)
            return std::unexpected("the event loop has ended");
        Window* window = find(label);
        if (!window)
            return std::unexpected(missing(label));
        return action(*window);
    };
    if (on_main_thread())
        return run();
    if (!post([run = std::move(run)] { (void)run(); })) {
        return std::unexpected("the event loop has ended");
    }
    return {};
}

host::Result<void> GtkHost::show(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        // Asked for before the window is mapped, so that it comes back above at once.
        if (!gtk_widget_get_visible(GTK_WIDGET(w.window)))
            gtk_window_set_keep_above(w.window, w.keep_above);
        // Shows without raising or asking for the focus; focus does both.
        gtk_widget_show(GTK_WIDGET(w.window));
        return {};
    });
}

// The window keeps its record and its page, so a later show brings it back without loading again.
host::Result<void> GtkHost::hide(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return {};
    });
}

host::Result<void> GtkHost::focus(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        // Needed as in show, because presenting also maps a hidden window.
        if (!gtk_widget_get_visible(GTK_WIDGET(w.window)))
            gtk_window_set_keep_above(w.window, w.keep_above);
        gtk_window_present_with_time(w.window, gtk_get_current_event_time());
        // Presenting activates the window; this puts the keyboard into the page inside it.
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        return {};
    });
}

host::Result<void> GtkHost::minimize(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        gtk_window_iconify(w.window);
        return {};
    });
}

// Once the window manager reports the window as back, on_window_state puts "above" right again.
host::Result<void> GtkHost::unminimize(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        gtk_window_deiconify(w.window);
        return {};
    });
}

host::Result<void> GtkHost::move(std::string_view label, host::PhysicalPosition position) {
    return request(label, [position](Window& w) -> host::Result<void> {
        // Callers give physical pixels while GTK moves in logical ones. At scale 2, 301 becomes
        // 150 and -301 becomes -150, as integer division cuts toward zero. The lower bound of 1
        // rules out dividing by zero.
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
        gtk_window_move(w.window, position.x / scale, position.y / scale);
        return {};
    });
}

// Asks rather than forces: the request arrives as a delete event, which on_delete may refuse.
// Success therefore does not mean that the window is gone.
host::Result<void> GtkHost::close(std::string_view label) {
    return request(label, [](Window& w) -> host::Result<void> {
        gtk_window_close(w.window);
        return {};
    });
}

// Tells whether the window has been shown, not whether it can be seen: a minimised one still
// counts.
host::Result<bool> GtkHost::is_visible(std::string_view label) {
    return query<bool>(label, [](Window& w) -> host::Result<bool> {
        return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
    });
}

host::Result<bool> GtkHost::is_focused(std::string_view label) {
    return query<bool>(label, [this](Window& w) -> host::Result<bool> { return has_focus(w); });
}

host::Result<host::PhysicalPosition> GtkHost::cursor_position() {
    return ask<host::PhysicalPosition>([]() -> host::Result<host::PhysicalPosition> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        // Each step tolerates a null before it, so a missing display, seat or pointer ends in the
        // same error.
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return std::unexpected("the desktop has no pointer");
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        // Scaled by the monitor under the pointer: 700, 400 at scale 2 gives 1400, 800.
        // Multiplying as doubles lets to_i32 clamp a large value where an int product would
        // overflow.
        return host::PhysicalPosition{to_i32(double(x) * scale), to_i32(double(y) * scale)};
    });
}

// Has three outcomes: an error without a display, an empty value for a point outside every
// monitor, or the first monitor that holds it.
host::Result<std::optional<host::Monitor>>
GtkHost::monitor_from_point(host::PhysicalPosition point) {
    return ask<std::optional<host::Monitor>>(
        [point]() -> host::Result<std::optional<host::Monitor>> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display)
                return std::unexpected("no display");
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                const host::Monitor m = monitor_of(gdk_display_get_monitor(display, i));
                // The left and top edges belong to the monitor, the right and bottom ones do not:
                // at x 1920 and width 1920, 1920 is inside and 3840 is not, so neighbours do not
                // share a column. Subtracting in 64 bits avoids overflow between far-apart
                // coordinates.
                if (point.x >= m.x && point.y >= m.y && point.x - std::int64_t{m.x} < m.width &&
                    point.y - std::int64_t{m.y} < m.height) {
                    return m;
                }
            }
            return std::nullopt;
        });
}

host::Result<std::optional<host::Monitor>> GtkHost::primary_monitor() {
    return ask<std::optional<host::Monitor>>([]() -> host::Result<std::optional<host::Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::unexpected("no display");
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // A desktop may name no primary monitor, as under Wayland; the first one stands in. The
        // result is empty only when there is no monitor at all.
        if (!monitor && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (!monitor)
            return std::nullopt;
        return monitor_of(monitor);
    });
}

} // namespace shell
