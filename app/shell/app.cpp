#include "app/shell/app.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glib-unix.h>

#include "app/config/window_icon.h"
#include "app/host/diagnostics.h"
#include "app/shell/gtk_host.h"
#include "app/shell/session_type.h"

namespace shell {
namespace {

// Every window's icon: the icon theme's icon named after the application identifier, which an
// installed program finds there; otherwise (a run from the build folder) the compiled-in one.
void set_default_window_icon(const std::string& application_id) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), application_id.c_str())) {
        gtk_window_set_default_icon_name(application_id.c_str());
        return;
    }
    const auto png = config::window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    // Closing ends the loader's work even after a failed write.
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

} // namespace

bool wants_automation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            return true;
    }
    return false;
}

int run(Context context, Handlers handlers) {
    GtkHost host(std::move(context), std::move(handlers));
    return host.run();
}

GtkHost::GtkHost(Context context, Handlers handlers)
    : context_(std::move(context)), handlers_(std::move(handlers)),
      main_thread_(std::this_thread::get_id()) {
    if (context_.window_state)
        window_state_ = WindowStateStore::load(*context_.window_state);
    if (!handlers_.dispatcher)
        handlers_.dispatcher = host::reject_every_command;
}

GtkHost::~GtkHost() {
    *alive_ = nullptr;
    runtime_.reset();
    if (web_context_)
        g_object_unref(web_context_);
    if (app_)
        g_object_unref(app_);
}

int GtkHost::run() {
    if (!context_.automation) {
        // Remote inspection and WebDriver exist for the end-to-end tests only: without the
        // flag, nothing in the environment may open the program's pages to another process.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // WebKit's system memory monitor wakes the program every five seconds for as long as it
    // runs, reading the system's memory figures a byte per system call: tens of milliseconds of
    // CPU a minute in a program that is mostly left open and untouched. Without it the pages
    // still measure their own memory (create_web_context says how often).
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    choose_display_backend();
    g_set_prgname(context_.application_id.c_str());
    g_set_application_name(context_.name.c_str());
    // Tests run several copies at once, each on its own bus: no single instance there.
    // Otherwise the first copy owns the application id on the session bus, and each further
    // launch hands its command line to it (the command-line signal there) and ends.
    const auto flags = static_cast<GApplicationFlags>(
        G_APPLICATION_HANDLES_COMMAND_LINE |
        (context_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS));
    app_ = gtk_application_new(context_.application_id.c_str(), flags);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app_, "notify::is-registered", G_CALLBACK(on_registered), this);
    const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, this);

    // The program's own arguments (--automation, --autostart) are not GApplication options;
    // without options of its own the application passes them through unparsed.
    std::vector<char*> argv;
    for (auto& argument : context_.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());

    g_source_remove(term);
    g_source_remove(interrupt);
    finish_run();
    return status != 0 ? status : exit_status_;
}

void GtkHost::finish_run() {
    if (ready_ && handlers_.run_event)
        handlers_.run_event(*this, RunEvent::exit);
    {
        std::lock_guard lock(post_mutex_);
        closed_ = true;
    }
    // Answer what other threads queued before the loop ended (queries then report the end),
    // so that no task waits forever while the run time is stopped below.
    for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    // A task waiting for an open folder picker gets its answer (cancelled) and can end.
    folder_choosers_.close_all();
    // A settings change waiting for the desktop portal to bind its shortcuts (the user may
    // never answer the desktop's question) stops waiting, so that its task can end.
    if (portal_)
        portal_->stop_waiting();
    runtime_->stop();
    if (first_frame_limit_) {
        g_source_remove(first_frame_limit_);
        first_frame_limit_ = 0;
    }
    stop_desktop_services();
    exiting_ = true;
    while (!windows_.empty())
        gtk_widget_destroy(GTK_WIDGET(windows_.back()->window));
    state_.clear();
    if (context_.automation)
        host::diagnose("exit with status " + std::to_string(exit_status_));
}

void GtkHost::on_registered(GObject* app, GParamSpec*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    // Known now to be the running instance, before the toolkit starts: the desktop's colour
    // scheme is asked for meanwhile, which the first window needs.
    if (g_application_get_is_registered(G_APPLICATION(app)) &&
        !g_application_get_is_remote(G_APPLICATION(app)) && !host->color_scheme_reading_.valid()) {
        host->color_scheme_reading_ = std::async(std::launch::async, ColorSchemeWatch::connect);
    }
}

void GtkHost::on_activate(GApplication*, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (host->ready_)
        return;
    host->on_ready();
}

int GtkHost::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (!host->ready_ && !g_application_command_line_get_is_remote(command_line)) {
        host->on_ready();
        return 0;
    }
    // A launch while the program ends finds no window to bring forward.
    if (!host->ready_ || host->quitting_ || !host->handlers_.second_instance)
        return 0;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    host->handlers_.second_instance(*host, std::move(arguments), cwd ? cwd : "");
    return 0;
}

void GtkHost::on_ready() {
    g_application_hold(G_APPLICATION(app_));
    create_web_context();
    // The windows' WM_CLASS is the application identifier in both halves, so that the desktop
    // entry's StartupWMClass ties them to the installed program. GTK's start-up has set the
    // class from the program name by now, with a capital first letter.
    gdk_set_program_class(context_.application_id.c_str());
    start_desktop_services();
    auto main_window = context_.main_window;
    main_window.visible = false;
    // The main window's page starts loading as it is created, which starts the web process:
    // the longest wait of the start, so nothing that can come after goes before it.
    auto created = create_window_now(main_window);
    // Before any window is shown: a window takes the default icon when it appears.
    set_default_window_icon(context_.application_id);
    if (created && handlers_.setup)
        created = handlers_.setup(*this);
    if (!created) {
        host::diagnose("Failed to setup app: " + created.error());
        exit(1);
        return;
    }
    ready_ = true;
    if (handlers_.run_event)
        handlers_.run_event(*this, RunEvent::ready);
    follow_first_frame();
}

void GtkHost::follow_first_frame() {
    if (!handlers_.after_first_frame)
        return;
    Window* main = find(context_.main_window.label);
    first_frame_pending_ = true;
    if (!main || !gtk_widget_get_visible(GTK_WIDGET(main->window))) {
        first_frame_done();
        return;
    }
    // A window that the window manager keeps out of view (minimised, or on another workspace)
    // draws nothing, and a page may never load: then the work waits no longer than this.
    constexpr guint LONGEST_WAIT_MS = 1000;
    first_frame_limit_ = g_timeout_add(
        LONGEST_WAIT_MS,
        [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkHost*>(self);
            host->first_frame_limit_ = 0;
            host->first_frame_done();
            return G_SOURCE_REMOVE;
        },
        this);
    // The frame that counts is the first one after the main page has loaded: the page paints
    // its first content then, and until it has, the main thread serves the page's files and
    // passes its frames on, which the work would hold up. The window's own first frame, drawn
    // while the web process still starts, is not it.
    auto drawn = +[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
        auto* host = static_cast<GtkHost*>(self);
        if (host->first_page_loaded_)
            host->first_frame_done();
        return FALSE;
    };
    auto away = +[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
        if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
            static_cast<GtkHost*>(self)->first_frame_done();
        return FALSE;
    };
    g_signal_connect_after(main->window, "draw", G_CALLBACK(drawn), this);
    g_signal_connect(main->window, "window-state-event", G_CALLBACK(away), this);
    g_signal_connect_swapped(main->window, "unmap",
                             G_CALLBACK(+[](GtkHost* host) { host->first_frame_done(); }), this);
}

void GtkHost::first_frame_done() {
    if (Window* main = find(context_.main_window.label))
        g_signal_handlers_disconnect_by_data(main->window, this);
    if (first_frame_limit_) {
        g_source_remove(first_frame_limit_);
        first_frame_limit_ = 0;
    }
    if (!first_frame_pending_)
        return;
    first_frame_pending_ = false;
    // Once the frame is on its way to the screen, when the loop has nothing more urgent.
    g_idle_add(
        [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkHost*>(self);
            gdk_display_flush(gdk_display_get_default());
            if (!host->closed_ && !host->quitting_ && !host->exiting_)
                host->handlers_.after_first_frame(*host);
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean GtkHost::on_quit_signal(gpointer self) {
    static_cast<GtkHost*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

bool GtkHost::post(std::function<void()> function) {
    std::lock_guard lock(post_mutex_);
    if (closed_)
        return false;
    auto* boxed = new std::function<void()>(std::move(function));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

void GtkHost::run_on_main(std::function<void()> function) {
    if (on_main_thread()) {
        if (!closed_)
            function();
        return;
    }
    post([this, function = std::move(function)] {
        if (!closed_)
            function();
    });
}

namespace {

// The updater service with one step of the shell's before the restart: the restart replaces the
// process image, so no window is destroyed and nothing of the windows' state would be written.
class SavingUpdater final : public host::Updater {
public:
    SavingUpdater(std::shared_ptr<host::Updater> inner, std::function<void()> before_restart)
        : inner_(std::move(inner)), before_restart_(std::move(before_restart)) {}
    host::UpdateResult<std::shared_ptr<const host::Release>> query() override {
        return inner_->query();
    }
    host::UpdateResult<std::vector<std::uint8_t>> download(const host::Release& release) override {
        return inner_->download(release);
    }
    std::expected<void, std::string> install(const host::Release& release,
                                             const std::vector<std::uint8_t>& package) override {
        return inner_->install(release, package);
    }
    std::expected<void, std::string> relaunch() override {
        before_restart_();
        return inner_->relaunch();
    }

private:
    std::shared_ptr<host::Updater> inner_;
    std::function<void()> before_restart_;
};

} // namespace

host::UpdateResult<std::shared_ptr<host::Updater>> GtkHost::updater() {
    if (!context_.updater) {
        return std::unexpected(
            host::UpdateFailure{host::UpdateFailureKind::other, "no update server is configured"});
    }
    return std::make_shared<SavingUpdater>(make_updater(*context_.updater), [this] {
        // The sizes and places of this run, written on the main thread that records them.
        (void)ask<void>([this]() -> host::Result<void> {
            if (window_state_) {
                if (auto saved = window_state_->save(); !saved)
                    host::diagnose(saved.error());
            }
            return {};
        });
    });
}

} // namespace shell
