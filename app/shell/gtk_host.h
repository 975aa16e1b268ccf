// The GTK implementation of Host: one GtkApplication, one WebKitWebContext serving the
// program's scheme, one GtkWindow with a WebKitWebView per window. Private to app/shell.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/host/host.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"
#include "app/shell/app.h"
#include "app/shell/autostart.h"
#include "app/shell/color_scheme.h"
#include "app/shell/file_manager.h"
#include "app/shell/folder_chooser.h"
#include "app/shell/folder_watch.h"
#include "app/shell/hotkeys.h"
#include "app/shell/portal_shortcuts.h"
#include "app/shell/rounded_region.h"
#include "app/shell/trash.h"
#include "app/shell/tray.h"
#include "app/shell/window_state.h"

namespace shell {

class GtkHost final : public host::Host {
public:
    GtkHost(Context context, Handlers handlers);
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    int run();

    host::Result<void> create_window(const host::WindowDescription& description) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    host::Result<void> show(std::string_view label) override;
    host::Result<void> hide(std::string_view label) override;
    host::Result<void> focus(std::string_view label) override;
    host::Result<void> minimize(std::string_view label) override;
    host::Result<void> unminimize(std::string_view label) override;
    host::Result<void> move(std::string_view label, host::PhysicalPosition position) override;
    host::Result<void> close(std::string_view label) override;
    host::Result<bool> is_visible(std::string_view label) override;
    host::Result<bool> is_focused(std::string_view label) override;
    host::Result<host::PhysicalPosition> cursor_position() override;
    host::Result<std::optional<host::Monitor>>
    monitor_from_point(host::PhysicalPosition point) override;
    host::Result<std::optional<host::Monitor>> primary_monitor() override;
    host::Result<void> set_always_on_top(std::string_view label, bool on) override;
    host::Result<void> set_skip_taskbar(std::string_view label, bool skip) override;
    host::Result<void> set_theme(std::string_view label, host::WindowTheme theme) override;
    bool has_tray_icon(std::string_view id) override;
    host::Result<void> add_tray_icon(const host::TrayIcon& icon) override;
    host::Result<void> remove_tray_icon(std::string_view id) override;
    host::Result<void> unregister_hotkey(const host::HotKey& hotkey) override;
    std::vector<std::expected<void, host::HotKeyFailure>>
    register_hotkeys(const std::vector<host::HotKey>& hotkeys) override;
    void register_hotkeys_then(
        const std::vector<host::HotKey>& hotkeys,
        std::function<void(std::vector<std::expected<void, host::HotKeyFailure>>)> done) override;
    host::Result<bool> autostart_enabled() override;
    host::Result<void> set_autostart(bool on) override;
    void emit_json(const host::EventTarget& target, std::string_view event,
                   std::string payload_json) override;
    void hand_over(std::string_view label) override;
    void run_on_main(std::function<void()> function) override;
    void exit(int status) override;
    host::Runtime& runtime() override { return *runtime_; }
    host::StateRegistry& state() override { return state_; }
    host::UpdateResult<std::shared_ptr<host::Updater>> updater() override; // app.cpp

    // Dialogs (dialogs.cpp): handed to the event loop.
    void show_message_dialog(host::MessageDialog dialog,
                             std::function<void(bool)> on_answer) override;
    host::Result<std::optional<std::filesystem::path>>
    choose_folder(std::string_view parent, std::string_view title,
                  const std::filesystem::path& start) override;

    // Files: the services need no display, nor the event loop.
    host::Result<void> move_to_trash(const std::filesystem::path& path) override {
        return shell::move_to_trash(path);
    }
    host::Result<void> reveal(const std::filesystem::path& path) override {
        return reveal_in_file_manager(path);
    }
    host::Result<std::unique_ptr<host::FolderWatcher>>
    create_folder_watcher(std::chrono::milliseconds debounce,
                          host::FolderHandler handler) override {
        return create_inotify_watcher(debounce, std::move(handler));
    }

    // One window with its web view; lives from creation until its GtkWindow is destroyed.
    struct Window {
        GtkHost* host = nullptr;
        std::string label;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        // The title the window was created with, shown while the page has none.
        std::string title;
        bool title_from_page = false;
        // Whether the window is to stay above the others. The window manager forgets it when the
        // window is withdrawn, and GTK then forgets it too; it is asked for again each time the
        // window comes back.
        bool keep_above = false;
        bool transparent = false;
        // Painted under a transparent page where the screen does not composite.
        std::optional<GdkRGBA> backdrop_light;
        std::optional<GdkRGBA> backdrop_dark;
        // Where the screen does not composite, the window covers only this element of its page
        // (a CSS selector; empty: the whole window), whose box the page last reported.
        std::string shape_element;
        std::optional<RoundedBox> shape_box;
        // Core events the page listens to, with the number of listeners of each.
        std::map<std::string, int, std::less<>> listening;
        // The page of a window created hidden while the first window's page still loads: it
        // loads once that page has, or when the window is shown, whichever comes first.
        std::string deferred_uri;
    };

private:
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Queues the function to the event loop; false once the loop has ended.
    bool post(std::function<void()> function);
    // Runs the function on the event loop and waits for its answer.
    template <class T> host::Result<T> ask(std::function<host::Result<T>()> function);
    // A window request: at once on the main thread, queued from others.
    host::Result<void> request(std::string_view label,
                               std::function<host::Result<void>(Window&)> action);
    template <class T>
    host::Result<T> query(std::string_view label, std::function<host::Result<T>(Window&)> action);

    Window* find(std::string_view label);
    void on_ready();
    // After setup: the core's start-up work that follows the main window's first frame is
    // run once the window has drawn its page's first content (the first frame after the page
    // has loaded; first_frame_done), or when the window is out of view.
    void follow_first_frame();
    void first_frame_done();
    // The end of the run (quit.cpp): the windows are hidden, every page hands over its pending
    // work, then the loop ends; a second request, or pages that do not answer in time, end it
    // at once.
    void hand_over_then_quit();
    void quit_loop();
    void finish_run();
    void create_web_context();
    host::Result<void> create_window_now(const host::WindowDescription& description);
    void emit_now(const host::EventTarget& target, const std::string& event,
                  const std::string& payload);
    void window_event(Window& window, host::WindowEventKind kind, bool* prevent = nullptr);

    // Desktop effects (desktop_effects.cpp): the services started when the loop is ready and
    // stopped when it ends, and the theme every window follows.
    void start_desktop_services();
    void stop_desktop_services();
    void apply_theme_now(host::WindowTheme theme);
    // Whether the window has the focus as the window manager sees it (its active window). A
    // keyboard grab, such as a global shortcut's press, takes the focus from GTK's point of view
    // for its length, but the user's window stays the active one.
    bool has_focus(Window& window) const;
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

    // Bridge (web_bridge.cpp).
    void handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_host_command(Window& window, config::HostCommand command,
                             const nlohmann::json& args, host::Reply reply);
    host::Reply make_reply(JSCContext* js, WebKitScriptMessageReply* reply);
    // Test mode (automation.cpp): a command named "mirel:automation:…" that the shell answers
    // itself; false for any other name, which goes on to the core.
    bool handle_automation_command(Window& window, const std::string& name,
                                   const nlohmann::json& args, host::Reply& reply);
    // Page serving (web_scheme.cpp).
    void serve(WebKitURISchemeRequest* request);

    static void on_registered(GObject* app, GParamSpec* property, gpointer self);
    static void on_activate(GApplication* app, gpointer self);
    static int on_command_line(GApplication* app, GApplicationCommandLine* command_line,
                               gpointer self);
    static gboolean on_quit_signal(gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer window);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer window);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
    // No browser menu in the program's pages: a right-click on the page shows nothing (a page
    // that has a menu of its own shows it from the DOM event), and one in a text field keeps
    // only the editing items.
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer window);
    static void on_map_load_deferred(GtkWidget* widget, gpointer window);
    // Starts loading the window's deferred page, if it has one.
    static void load_deferred(Window& window);
    static void on_title_changed(GObject* view, GParamSpec* property, gpointer window);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer window);
    // A transparent window's backdrop, under its page where the screen does not composite: the
    // colour for the theme shown.
    static gboolean on_draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer window);
    static void on_composited_changed(GdkScreen* screen, gpointer window);
    // A window cut to one element of its page (window_shape.cpp): the page reports the element's
    // box once loaded and at each change; the window takes its shape from it while the screen
    // does not composite, and its whole rectangle again while it does.
    static void follow_shape(Window& window);
    static void on_shape_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                 gpointer window);
    static void apply_shape(Window& window);
    // Every transparent window painted again, after the theme changed.
    void redraw_backdrops();
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer window);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer window);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer window);
    static void on_destroy(GtkWidget* widget, gpointer window);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason,
                                          gpointer window);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                        gpointer self);

    Context context_;
    Handlers handlers_;
    std::thread::id main_thread_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_; // creation order; main thread only
    // Whether the first window's page has loaded: until then the pages of windows created hidden
    // wait, so that they don't share the web process with it while it makes its first frame.
    bool first_page_loaded_ = false;
    bool ready_ = false;
    // The work after the main window's first frame is still to come, and the timer that keeps
    // it from waiting for a window that never draws.
    bool first_frame_pending_ = false;
    guint first_frame_limit_ = 0;
    bool exiting_ = false;
    int exit_status_ = 0;
    bool automation_view_handed_out_ = false;
    bool quitting_ = false;    // an exit was requested: the pages are handing over
    bool quit_called_ = false; // the loop has been told to end
    int settling_ = 0;         // pages that have not answered the hand-over yet
    guint settle_limit_ = 0;   // the timer that ends the hand-over
    // Points at this host until it is destroyed; late answers of the pages hold a copy.
    std::shared_ptr<GtkHost*> alive_ = std::make_shared<GtkHost*>(this);

    std::mutex post_mutex_;
    bool closed_ = false; // the event loop has ended; written under post_mutex_

    // Destroyed first in the destructor: work it never ran may hold page replies, which must
    // go before the web context does.
    std::unique_ptr<host::Runtime> runtime_ = std::make_unique<host::Runtime>();
    host::StateRegistry state_;
    std::optional<WindowStateStore> window_state_;

    // Desktop effects; main thread only, but for the portal (below).
    std::unique_ptr<HotKeys> hotkeys_;
    // Global shortcuts on a Wayland desktop, in place of hotkeys_. Set before the setup step
    // and reset after the run time has stopped, so any thread may use it in between. Binding
    // waits for the portal on the portal client's own thread: the event loop only starts a
    // bind (register_hotkeys_then), and a settings change waits on a worker.
    std::unique_ptr<PortalShortcuts> portal_;
    std::unique_ptr<Tray> tray_;
    std::optional<Autostart> autostart_;
    FolderChoosers folder_choosers_;
    // The toolkit's own dark preference, which "follow the desktop" goes back to when the
    // desktop portal states none.
    std::optional<bool> desktop_prefers_dark_;
    // The desktop portal's colour scheme, followed while the theme is the desktop's.
    std::unique_ptr<ColorSchemeWatch> color_scheme_;
    // The portal being asked, from when the program knows it is the running instance until the
    // desktop services start.
    std::future<std::unique_ptr<ColorSchemeWatch>> color_scheme_reading_;
    host::WindowTheme theme_ = host::WindowTheme::system; // the theme last applied
    bool dark_ = false;                                   // whether it shows dark
    // The focus event being handled comes from a keyboard grab starting or ending, not from the
    // user moving the focus; the window events leave it out.
    bool focus_by_grab_ = false;
};

// Ends a script call made with webkit_web_view_call_async_javascript_function whose value is
// not needed. False when the call failed (the page was gone or busy navigating), which callers
// treat as nothing to wait for.
bool finish_script_call(GObject* view, GAsyncResult* result);

template <class T> host::Result<T> GtkHost::ask(std::function<host::Result<T>()> function) {
    if (on_main_thread()) {
        if (closed_)
            return std::unexpected("the event loop has ended");
        return function();
    }
    auto promise = std::make_shared<std::promise<host::Result<T>>>();
    auto answer = promise->get_future();
    const bool queued = post([this, promise, function = std::move(function)] {
        promise->set_value(closed_ ? host::Result<T>(std::unexpected("the event loop has ended"))
                                   : function());
    });
    if (!queued)
        return std::unexpected("the event loop has ended");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected("the event loop has ended");
    }
}

template <class T>
host::Result<T> GtkHost::query(std::string_view label,
                               std::function<host::Result<T>(Window&)> action) {
    return ask<T>(
        [this, label = std::string(label), action = std::move(action)]() -> host::Result<T> {
            Window* window = find(label);
            if (!window)
                return std::unexpected("no window labelled " + label);
            return action(*window);
        });
}

} // namespace shell
