// The web side: the web context with the program's scheme, the bridge from pages (core and host
// commands), events to pages, navigation rules and the test mode for WebDriver.
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "app/host/diagnostics.h"
#include "app/shell/bridge.h"
#include "app/shell/gtk_host.h"
#include "app/shell/host_script.h"
#include "app/shell/sandbox.h"

namespace shell {

namespace {

// Core command names that exist only with --automation; the colons keep them apart from every
// command the core can ever have.
constexpr std::string_view automation_prefix = "mirel:automation:";

} // namespace

// Runs before a web view uses the context: the sandbox can only be switched on while the context
// has not yet started a web process, and a page of the program's scheme can only load once the
// scheme has its handler.
void GtkHost::create_web_context() {
    keep_root_folder_from_sandbox();
    web_context_ = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    // The request callback gets this as a bare pointer without a destroy notifier, so the host
    // must outlive the requests of this context.
    webkit_web_context_register_uri_scheme(web_context_, std::string(page_scheme).c_str(),
                                           on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // Makes pages of the scheme count as a secure origin, so they are not handled like plain http
    // ones, for instance in mixed content checks.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(page_scheme).c_str());
    // Lets the scheme be the target of CORS requests, the mode in which pages load module scripts
    // and fonts, for example.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(page_scheme).c_str());
    if (context_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->serve(request);
}

// Answers one request for a page or asset. Each path finishes the request exactly once, either
// through fail or with the response at the end; a request left unfinished would keep the page
// waiting.
void GtkHost::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [request](const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    // The order matters: the null test guards is_own_page, and an empty context_.serve has to be
    // caught before it is called below.
    if (!uri || !is_own_page(uri) || !context_.serve) {
        fail("not a page of this program");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = context_.serve(path ? path : "");
    if (!response) {
        fail(response.error());
        return;
    }
    // The body moves to the heap because WebKit reads the stream after this method has returned.
    // The GBytes points into the vector without copying it, and its free function deletes the
    // vector when the last reference goes.
    auto* body = new std::vector<std::uint8_t>(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response->mime_type.c_str());
    // Setting headers replaces all of them, Content-Type included: without it here, style
    // sheets are refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response->mime_type.c_str());
    // Replace, not append: a name that occurs twice keeps its last value, and a Content-Type among
    // these headers wins over the mime type set just above.
    for (const auto& [name, value] : response->headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // These drop only the references made here; the request, the answer and the stream keep their
    // own for as long as they still need the body.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Keeps a view on the program's own pages. TRUE tells WebKit that the decision has been made here,
// FALSE leaves it to the default handling.
gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && is_own_page(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            host::diagnose(std::string("refused to navigate to ") + (uri ? uri : "(none)"));
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    // A link with a new-window target or a window.open call opens nothing, whatever its address.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED)
        w->listening.clear();
    // Once the first window's page has loaded, the hidden windows' pages follow.
    GtkHost* host = w->host;
    // The flag makes this happen once per host, so a reload of the first window does not start the
    // others again. It is set before the loop, so a load that finishes meanwhile finds it already
    // true.
    if (event == WEBKIT_LOAD_FINISHED && !host->first_page_loaded_ && !host->windows_.empty() &&
        host->windows_.front().get() == w) {
        host->first_page_loaded_ = true;
        for (const auto& other : host->windows_)
            load_deferred(*other);
    }
}

// Only reports the end of the process; the window stays and its page is not reloaded here. Reasons
// other than the memory limit are all worded as crashed.
void GtkHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* w = static_cast<Window*>(data);
    host::diagnose(
        "the web process of window " + w->label + " ended (" +
        (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed") + ")");
}

// TRUE tells WebKit that the message is handled and that the answer comes through reply, possibly
// long after this handler has returned.
gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->handle_message(*w, value, reply);
    return TRUE;
}

// Wraps WebKit's reply in a host::Reply that may be completed later and from another thread. The
// two references taken here keep the reply and the script context alive until then; answer
// releases them, so it has to run once for each message, no more and no less.
host::Reply GtkHost::make_reply(JSCContext* js, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // Runs on the main thread: WebKit's objects belong to it. Once the event loop has ended
    // there is no page left to answer, and the reply is only released.
    // Both kinds of reply travel as JSON text: a success is the value's JSON, a failure its
    // message as a JSON string, which the page's host script reads back. A success is handed
    // over as bytes with their length: WebKit makes its string from them directly, where from a
    // C string it widens the whole text to UTF-16 first (a third of the reply's time for a list
    // of ten thousand sheets). A failure goes as a C string; JSON never holds a raw NUL, so a
    // message holding one arrives whole.
    auto answer = [this, js, reply](bool ok, const std::string& text) {
        if (!closed_ && ok) {
            // The static bytes borrow text instead of copying it, so text has to live until the
            // script string has been built from them.
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else if (!closed_) {
            // Dumping turns the message no "x" into the JSON string "no \"x\"". The replace
            // handler swaps invalid UTF-8 for the replacement character, where the default handler
            // would throw and leave the page without an answer.
            const std::string message =
                nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            webkit_script_message_reply_return_error_message(reply, message.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    return host::Reply([this, answer](bool ok, std::string text) {
        // On the main thread the page is answered at once. Elsewhere the text moves into a posted
        // task, and the completing thread does not wait for it to run.
        if (on_main_thread()) {
            answer(ok, text);
            return;
        }
        post([answer, ok, text = std::move(text)] { answer(ok, text); });
    });
}

// Takes a page's message through its checks and on to a host command, an automation command or the
// core's dispatcher. The reply is made first so that a refusal at any step reaches the page as an
// error.
void GtkHost::handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* raw) {
    host::Reply reply = make_reply(jsc_value_get_context(value), raw);
    const char* uri = webkit_web_view_get_uri(window.view);
    if (!uri || !is_own_page(uri)) {
        reply.reject("Only the program's own pages may call it");
        return;
    }
    if (!jsc_value_is_string(value)) {
        reply.reject("The message is not JSON text");
        return;
    }
    // The converted text belongs to the caller, so it is freed right after parsing, before success
    // and failure part ways.
    char* text = jsc_value_to_string(value);
    auto message = parse_message(text ? text : "");
    g_free(text);
    if (!message) {
        reply.reject(message.error());
        return;
    }
    if (message->kind == Message::Kind::host) {
        const auto command = config::host_command_from_name(message->name);
        if (!command) {
            // Without a host_access callback every host command is refused: access has to be
            // granted, and a missing rule grants nothing.
            reply.reject(fmt::format("Host command {} not found", message->name));
        } else if (!context_.host_access || !context_.host_access(window.label, *command)) {
            reply.reject(fmt::format("Host command {} is not allowed in window {}", message->name,
                                     window.label));
        } else {
            handle_host_command(window, *command, message->args, std::move(reply));
        }
        return;
    }
    // An automation name that the handler does not know comes back as false with the reply
    // untouched, and goes on to the dispatcher like a core command. Without automation a prefixed
    // name goes there directly.
    if (context_.automation && message->name.starts_with(automation_prefix)) {
        if (handle_automation_command(window, message->name, message->args, reply))
            return;
    }
    // Name, arguments and reply move into the call, so message and reply are spent from here on;
    // the rejection below reads call.command for that reason.
    host::Call call{std::move(message->name), std::move(message->args), window.label, *this,
                    std::move(reply)};
    const bool taken = handlers_.dispatcher(call);
    // A dispatcher that did not take the command may still have answered it; pending keeps the
    // not-found message from becoming a second answer.
    if (!taken && call.reply.pending())
        call.reply.reject(host::not_found_message(call.command));
}

// Runs a command that handle_message has already checked against the window's rights. It owns the
// reply and answers on each path; commands without a result answer with JSON null.
void GtkHost::handle_host_command(Window& window, config::HostCommand command,
                                  const nlohmann::json& args, host::Reply reply) {
    // Gives a pointer into args, valid only as long as args is, or null when the key is missing or
    // its value is not a string. Arguments that are not an object count as a missing key.
    const auto text_arg = [&args](const char* key) -> const std::string* {
        const auto found = args.find(key);
        return found != args.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                         : nullptr;
    };
    switch (command) {
    case config::HostCommand::ClipboardWriteText: {
        const std::string* text = text_arg("text");
        if (!text)
            return reply.reject("clipboard.write_text needs a text");
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                               static_cast<gint>(text->size()));
        return reply.resolve_json("null");
    }
    case config::HostCommand::WindowClose: {
        // Answer first: the page may be gone once the window has closed.
        reply.resolve_json("null");
        (void)close(window.label);
        // Nothing may touch window after the close, since it may no longer exist.
        return;
    }
    case config::HostCommand::WindowStartDragging: {
        // A display without a seat (a headless compositor) has no pointer to drag with.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
            int x = 0;
            int y = 0;
            // The move drag wants root window coordinates, which the device reports directly.
            // Button 1 is the primary one; the time is GDK_CURRENT_TIME when no GTK event is being
            // handled.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(window.window, 1, x, y, gtk_get_current_event_time());
        }
        return reply.resolve_json("null");
    }
    case config::HostCommand::WindowToggleMaximize:
        if (gtk_window_is_maximized(window.window)) {
            gtk_window_unmaximize(window.window);
        } else {
            gtk_window_maximize(window.window);
        }
        return reply.resolve_json("null");
    case config::HostCommand::EventListen:
    // Listeners are counted by event name. Two listens for one name give 2, a first unlisten
    // leaves 1 and events still arrive, a second removes the entry. Unlistening an unknown name
    // changes nothing and still answers null.
    case config::HostCommand::EventUnlisten: {
        const std::string* event = text_arg("event");
        if (!event)
            return reply.reject("listen needs an event name");
        if (command == config::HostCommand::EventListen) {
            ++window.listening[*event];
        } else if (auto found = window.listening.find(*event); found != window.listening.end()) {
            // The entry has to go at zero, because emit_now asks only whether the name is present,
            // not how high its count is.
            if (--found->second <= 0)
                window.listening.erase(found);
        }
        return reply.resolve_json("null");
    }
    case config::HostCommand::AppVersion:
        return reply.resolve(nlohmann::json(context_.version));
    case config::HostCommand::HomeDir:
        // GLib owns the string it returns, so it is copied and not freed.
        return reply.resolve(nlohmann::json(std::string(g_get_home_dir())));
    }
    // Reached only by a value without a case above. As the switch has no default, compiler
    // warnings can point out a newly added command that lacks one.
    reply.reject("unknown host command");
}

// Returns true once it has taken over the reply, even if it rejects it, and false for an unknown
// command, whose reply the caller may still use.
bool GtkHost::handle_automation_command(Window& window, const std::string& name,
                                        const nlohmann::json& args, host::Reply& reply) {
    // The caller must have checked the prefix: substr throws on a name shorter than it.
    // "mirel:automation:pid" leaves "pid". The view points into name.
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
        // A missing payload becomes JSON null, so the page still receives a value.
        const auto payload = args.contains("payload") ? args["payload"] : nlohmann::json();
        emit(target != args.end() && target->is_string()
                 ? host::EventTarget::window(target->get<std::string>())
                 : host::EventTarget::all(),
             event->get<std::string>(), payload);
        reply.resolve_json("null");
        return true;
    }
    if (command == "pid") {
        // The process with the windows, not a web process that runs a page.
        reply.resolve(nlohmann::json(static_cast<long>(getpid())));
        return true;
    }
    if (command == "windows") {
        // Starting from an array makes the answer [] rather than null when there are no windows.
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& w : windows_)
            labels.push_back(w->label);
        reply.resolve(labels);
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
        // The task owns copies of what it needs, since args and window belong to the message and
        // may be gone when it runs. The reply moves in, so the caller must not use it after the
        // true below, which comes back before the window exists.
        runtime_->spawn([this, d, reply = std::move(reply)]() mutable {
            auto created = create_window(d);
            if (!created)
                return reply.reject(created.error());
            nlohmann::json answer;
            // A window whose visibility cannot be told, because it has closed again for instance,
            // is reported as not visible.
            answer["visible"] = is_visible(d.label).value_or(false);
            answer["windows"] = window_labels();
            reply.resolve(answer);
        });
        return true;
    }
    (void)window;
    return false;
}

// Checks here, on the calling thread, and delivers on the main one. GVariant strings must be
// UTF-8, and validation with an explicit length also refuses NUL bytes, so the c_str calls in
// emit_now pass on the whole text.
void GtkHost::emit_json(const host::EventTarget& target, std::string_view event,
                        std::string payload_json) {
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr) ||
        !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
        host::diagnose("dropped event " + std::string(event) + ": not UTF-8");
        return;
    }
    // The lambda holds its own copies, because the caller's target and event may be gone by the
    // time it runs.
    run_on_main([this, target, event = std::string(event), payload = std::move(payload_json)] {
        emit_now(target, event, payload);
    });
}

// Must run on the main thread, as it walks windows_ and calls WebKit. A target without a label
// means every window, but only those whose page listens get a script call.
void GtkHost::emit_now(const host::EventTarget& target, const std::string& event,
                       const std::string& payload) {
    for (const auto& w : windows_) {
        if (target.label && *target.label != w->label)
            continue;
        if (!w->listening.contains(event))
            continue;
        // Event and payload reach the script as named arguments, not as text pasted into its
        // source, so quotes or line breaks in them need no escaping. The payload stays a string of
        // JSON here.
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        webkit_web_view_call_async_javascript_function(
            w->view, std::string(deliver_event_script).c_str(), -1,
            g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) { finish_script_call(view, result); },
            nullptr);
    }
}

// Tells the WebDriver session the program's name and version, then connects the handler that
// supplies its view.
void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->context_.name.c_str());
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    // Parts that cannot be read keep their 0: "1.4" becomes 1.4.0, and "2.3.1-rc" becomes 2.3.1.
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
    // The view is given out once per host, not per session; later requests get null. The empty
    // test also guards front, which is undefined on an empty list.
    if (host->automation_view_handed_out_ || host->windows_.empty())
        return nullptr;
    host->automation_view_handed_out_ = true;
    return host->windows_.front()->view;
}

// Completes an asynchronous script call and frees its result or its error. True means the script
// ran without an error; an exception thrown in the page gives false.
bool finish_script_call(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value)
        g_object_unref(value);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

} // namespace shell
