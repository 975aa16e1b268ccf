// The test mode (--automation): WebKitWebDriver's session drives the program's own windows, and
// the pages may call a few test-only commands. Without the flag none of this is reached.
#include <unistd.h>

#include <cstdio>

#include "app/shell/gtk_host.h"

namespace shell {

namespace {

// Core command names that exist only with --automation; the colons keep them apart from every
// command the core can ever have.
constexpr std::string_view automation_prefix = "mirel:automation:";

} // namespace

bool GtkHost::handle_automation_command(Window& window, const std::string& name,
                                        const nlohmann::json& args, host::Reply& reply) {
    if (!name.starts_with(automation_prefix))
        return false;
    const std::string_view command = std::string_view(name).substr(automation_prefix.size());
    if (command == "echo") {
        // The bridge's round trip without the core: the arguments come back as they went.
        reply.resolve(args);
        return true;
    }
    if (command == "emit") {
        // An event as the core sends it: {event, payload, window (absent: every window)}.
        const auto event = args.find("event");
        const auto target = args.find("window");
        if (event == args.end() || !event->is_string()) {
            reply.reject("emit needs an event name");
            return true;
        }
        const auto payload = args.contains("payload") ? args["payload"] : nlohmann::json();
        emit(target != args.end() && target->is_string()
                 ? host::EventTarget::window(target->get<std::string>())
                 : host::EventTarget::all(),
             event->get<std::string>(), payload);
        reply.resolve_json("null");
        return true;
    }
    if (command == "pid") {
        reply.resolve(nlohmann::json(static_cast<long>(getpid())));
        return true;
    }
    if (command == "windows") {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& w : windows_)
            labels.push_back(w->label);
        reply.resolve(labels);
        return true;
    }
    if (command == "close") {
        // A window closed as the window manager closes it (its close button, Alt+F4): the
        // request goes to the window-event handler, which may keep the window. {label}
        Window* target = find(args.value("label", ""));
        if (!target) {
            reply.reject("no such window");
            return true;
        }
        gtk_window_close(target->window);
        reply.resolve_json("null");
        return true;
    }
    if (command == "open") {
        // A window opened the way the core opens one from a task: from a worker thread, which
        // waits for the event loop, with the reply completed on that thread.
        host::WindowDescription d;
        d.label = args.value("label", "");
        d.page = args.value("page", "index.html");
        d.title = d.label;
        d.width = 480;
        d.height = 360;
        runtime_->spawn([this, d, reply = std::move(reply)]() mutable {
            auto created = create_window(d);
            if (!created)
                return reply.reject(created.error());
            nlohmann::json answer;
            answer["visible"] = is_visible(d.label).value_or(false);
            answer["windows"] = window_labels();
            reply.resolve(answer);
        });
        return true;
    }
    (void)window;
    return false;
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->context_.name.c_str());
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    std::sscanf(host->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), host);
}

WebKitWebView* GtkHost::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The session drives the program's own windows: it starts on the main window.
    auto* host = static_cast<GtkHost*>(self);
    if (host->automation_view_handed_out_ || host->windows_.empty())
        return nullptr;
    host->automation_view_handed_out_ = true;
    return host->windows_.front()->view;
}

} // namespace shell
