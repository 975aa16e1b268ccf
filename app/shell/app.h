// The application: builds the GTK application from a context and the core's handlers, runs the
// event loop on the calling (main) thread and returns the exit status. This header includes no
// GTK either: the GTK implementation of Host lives behind run().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config/window_access.h"
#include "app/host/host.h"
#include "app/shell/bridge.h"
#include "app/shell/updater.h"
#include "app/shell/window_state.h"

namespace shell {

// What the program's scheme answers for one request path (the path as the request carries it,
// still percent-encoded).
struct SchemeResponse {
    int status = 200;
    std::string mime_type;
    // Every header, Content-Type included (the web view's headers are replaced as a whole).
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};
using SchemeHandler = std::function<host::Result<SchemeResponse>(std::string_view path)>;

// Whether the window with this label may call the host command.
using AccessCheck = std::function<bool(std::string_view label, config::HostCommand command)>;

struct Context {
    std::string application_id; // the GtkApplication's unique name on the session bus
    std::string name;           // product name
    std::string version;
    host::WindowDescription main_window; // created hidden when the event loop is ready
    SchemeHandler serve;
    AccessCheck host_access;
    // Lets WebKitWebDriver drive the program and turns single instance off. Pages may then also
    // invoke the shell's test-only commands, which it answers itself (the program's dispatcher
    // may add test-only commands of its own, such as mirel:automation:show_quick):
    //   mirel:automation:echo {...}      replies with its arguments (the bridge alone)
    //   mirel:automation:emit {event, payload, window?}  sends a core event (to all without window)
    //   mirel:automation:pid             the program's process id
    //   mirel:automation:windows         the labels of the open windows
    //   mirel:automation:open {label, page}  opens a window from a worker thread
    //   mirel:automation:close {label}   closes a window as the window manager does
    // Off unless the program was started with --automation.
    bool automation = false;
    // The program's command line, its own path first. A second launch hands it over to the
    // running instance.
    std::vector<std::string> arguments;
    // The window-state service; none: windows are not remembered.
    std::optional<WindowStateOptions> window_state;
    // The updater service's settings; none: the program has no updates.
    std::optional<UpdaterSettings> updater;
    // The launch-at-login service: the argument the program gets when the desktop starts it at
    // login.
    std::string autostart_argument;
};

using RunEvent = host::RunEvent;

struct Handlers {
    // Core commands from every page. Default: knows no command.
    host::Dispatcher dispatcher = host::reject_every_command;
    // Every event of every window; returns true to prevent a close_requested. Default: nothing
    // prevented.
    std::function<bool(host::Host&, const host::WindowEvent&)> window_event;
    // Called once on the main thread when the loop is ready, after the main window was
    // created; an error stops start-up.
    std::function<host::Result<void>(host::Host&)> setup;
    // Called once on the main thread after setup, when the main window has drawn the first
    // frame of its loaded page (at the latest a second after setup), or as soon as the loop is
    // idle when setup left that window out of view: the start-up work that need not come before
    // the first content. Not called when the program ends first. Default: nothing.
    std::function<void(host::Host&)> after_first_frame;
    // Ready after setup; exit when the loop has ended, before the run time stops.
    std::function<void(host::Host&, RunEvent)> run_event;
    // Called in the running instance, on the main thread, each time a further copy of the
    // program is launched, with that launch's arguments and working folder. The further copy
    // ends itself after the hand-over. Default: nothing happens.
    std::function<void(host::Host&, std::vector<std::string> arguments, std::string cwd)>
        second_instance;
    // Every press (true) and release (false) of a registered global shortcut, with the hot
    // key's id, on the global-shortcut service's own thread. Default: ignored.
    std::function<void(host::Host&, std::uint32_t id, bool pressed)> shortcut;
    // Every click on an item of a tray menu, with the item's id, on the main thread (the About
    // item is the shell's own and never comes here). Default: ignored.
    std::function<void(host::Host&, std::string_view id)> menu_event;
};

// Runs the application until it exits; returns the exit status. SIGTERM and SIGINT end it
// through the normal exit (status 0).
int run(Context context, Handlers handlers);

// Whether the command line asks for --automation (matched exactly).
bool wants_automation(int argc, char** argv);

} // namespace shell
