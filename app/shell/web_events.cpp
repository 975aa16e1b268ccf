// Core events to pages: each event goes to the windows whose page listens to it, as a call of
// the page's delivery function with the name and the payload passed as arguments.
#include "app/host/diagnostics.h"
#include "app/shell/gtk_host.h"
#include "app/shell/host_script.h"

namespace shell {

// May be called from a thread other than the main one. An event or payload that is not valid UTF-8
// is dropped with a diagnostic, and the caller is not told.
void GtkHost::emit_json(const host::EventTarget& target, std::string_view event,
                        std::string payload_json) {
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr) ||
        !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
        host::diagnose("dropped event " + std::string(event) + ": not UTF-8");
        return;
    }
    // Target, event and payload travel by value, so the caller need not keep them alive.
    run_on_main([this, target, event = std::string(event), payload = std::move(payload_json)] {
        emit_now(target, event, payload);
    });
}

// Belongs on the main thread. With a label set, say "main", windows with other labels are skipped;
// a matching window still gets nothing unless its page listens.
void GtkHost::emit_now(const host::EventTarget& target, const std::string& event,
                       const std::string& payload) {
    for (const auto& w : windows_) {
        if (target.label && *target.label != w->label)
            continue;
        if (!w->listening.contains(event))
            continue;
        // Built anew for each window, since ending the builder gives a floating variant that the
        // script call takes over.
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        // The call returns before the script has run. The callback only cleans up, so a failed
        // delivery goes unreported and does not hold up the other windows.
        webkit_web_view_call_async_javascript_function(
            w->view, std::string(deliver_event_script).c_str(), -1,
            g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) { finish_script_call(view, result); },
            nullptr);
    }
}

// Has to be called once per script call, from its callback, to collect the result; the caller may
// ignore the returned success.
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
