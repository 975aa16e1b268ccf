// The bridge from pages: a script message is checked (the calling page's origin, JSON text, a
// known command the window may call), then handed to the shell's host commands or the core's
// dispatcher; its reply goes back to the page as JSON text from whichever thread completes it.
#include <fmt/format.h>

#include "app/shell/bridge.h"
#include "app/shell/gtk_host.h"

namespace shell {

gboolean GtkHost::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->handle_message(*w, value, reply);
    return TRUE;
}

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
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else if (!closed_) {
            const std::string message =
                nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            webkit_script_message_reply_return_error_message(reply, message.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    };
    return host::Reply([this, answer](bool ok, std::string text) {
        if (on_main_thread()) {
            answer(ok, text);
            return;
        }
        post([answer, ok, text = std::move(text)] { answer(ok, text); });
    });
}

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
            reply.reject(fmt::format("Host command {} not found", message->name));
        } else if (!context_.host_access || !context_.host_access(window.label, *command)) {
            reply.reject(fmt::format("Host command {} is not allowed in window {}", message->name,
                                     window.label));
        } else {
            handle_host_command(window, *command, message->args, std::move(reply));
        }
        return;
    }
    if (context_.automation &&
        handle_automation_command(window, message->name, message->args, reply))
        return;
    host::Call call{std::move(message->name), std::move(message->args), window.label, *this,
                    std::move(reply)};
    const bool taken = handlers_.dispatcher(call);
    if (!taken && call.reply.pending())
        call.reply.reject(host::not_found_message(call.command));
}

void GtkHost::handle_host_command(Window& window, config::HostCommand command,
                                  const nlohmann::json& args, host::Reply reply) {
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
    case config::HostCommand::EventUnlisten: {
        const std::string* event = text_arg("event");
        if (!event)
            return reply.reject("listen needs an event name");
        if (command == config::HostCommand::EventListen) {
            ++window.listening[*event];
        } else if (auto found = window.listening.find(*event); found != window.listening.end()) {
            if (--found->second <= 0)
                window.listening.erase(found);
        }
        return reply.resolve_json("null");
    }
    case config::HostCommand::AppVersion:
        return reply.resolve(nlohmann::json(context_.version));
    case config::HostCommand::HomeDir:
        return reply.resolve(nlohmann::json(std::string(g_get_home_dir())));
    }
    reply.reject("unknown host command");
}

} // namespace shell
