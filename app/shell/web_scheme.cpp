// The web context and the program's scheme: one context for every window, its pages served from
// the configuration context's asset store, navigation kept to those pages, and each window's page
// followed from its first commit to the end of its web process.
#include <libsoup/soup.h>

#include "app/host/diagnostics.h"
#include "app/shell/bridge.h"
#include "app/shell/gtk_host.h"
#include "app/shell/sandbox.h"

namespace shell {

namespace {

constexpr double MEMORY_POLL_SECONDS = 600;

} // namespace

void GtkHost::create_web_context() {
    keep_root_folder_from_sandbox();
    // The web process measures its own memory (reading /proc/self/smaps, over a thousand system
    // calls) to free caches when it nears its limit; by default every 30 s, idle or not. The
    // program's pages stay far below that limit, so a look every ten minutes is enough.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, MEMORY_POLL_SECONDS);
    web_context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    webkit_web_context_register_uri_scheme(web_context_, std::string(page_scheme).c_str(),
                                           on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(page_scheme).c_str());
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

void GtkHost::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [request](const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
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
    for (const auto& [name, value] : response->headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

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
    if (event == WEBKIT_LOAD_FINISHED && !host->first_page_loaded_ && !host->windows_.empty() &&
        host->windows_.front().get() == w) {
        host->first_page_loaded_ = true;
        for (const auto& other : host->windows_)
            load_deferred(*other);
    }
}

void GtkHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* w = static_cast<Window*>(data);
    host::diagnose(
        "the web process of window " + w->label + " ended (" +
        (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed") + ")");
}

} // namespace shell
