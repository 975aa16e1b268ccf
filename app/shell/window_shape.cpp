// A transparent window cut to one element of its page where the screen does not composite: with
// nothing from below showing through the page's clear parts, the window would stand as an
// opaque block around the element over whatever lies behind it.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/shell/bridge.h"
#include "app/shell/gtk_host.h"
#include "app/shell/host_script.h"

namespace shell {

namespace {

constexpr const char* SHAPE_HANDLER = "mirelShape";

std::optional<RoundedBox> box_from(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    RoundedBox box;
    for (auto [key, field] :
         {std::pair{"x", &box.x}, std::pair{"y", &box.y}, std::pair{"width", &box.width},
          std::pair{"height", &box.height}, std::pair{"radius", &box.radius}}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_number()) {
            return std::nullopt;
        }
        *field = found->get<double>();
    }
    return box;
}

} // namespace

void GtkHost::follow_shape(Window& w) {
    if (w.shape_element.empty()) {
        return;
    }
    if (webkit_user_content_manager_register_script_message_handler(w.content, SHAPE_HANDLER)) {
        g_signal_connect(w.content,
                         (std::string("script-message-received::") + SHAPE_HANDLER).c_str(),
                         G_CALLBACK(on_shape_message), &w);
    }
    g_signal_connect(w.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         auto* window = static_cast<Window*>(data);
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             // A new document: the whole window until it reports its box.
                             window->shape_box.reset();
                             apply_shape(*window);
                         }
                         if (event != WEBKIT_LOAD_FINISHED) {
                             return;
                         }
                         GVariantBuilder arguments;
                         g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
                         g_variant_builder_add(&arguments, "{sv}", "selector",
                                               g_variant_new_string(window->shape_element.c_str()));
                         webkit_web_view_call_async_javascript_function(
                             view, std::string(follow_shape_script).c_str(), -1,
                             g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                             [](GObject* source, GAsyncResult* result, gpointer) {
                                 finish_script_call(source, result);
                             },
                             nullptr);
                     }),
                     &w);
    g_signal_connect_after(w.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                               apply_shape(*static_cast<Window*>(data));
                           }),
                           &w);
}

void GtkHost::on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data) {
    auto* w = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_own_page(uri) || !jsc_value_is_string(value)) {
        return;
    }
    gchar* text = jsc_value_to_string(value);
    w->shape_box = box_from(text ? text : "");
    g_free(text);
    apply_shape(*w);
}

void GtkHost::apply_shape(Window& w) {
    if (w.shape_element.empty()) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(w.window);
    cairo_region_t* region = nullptr;
    if (w.shape_box && !gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
        region = rounded_box_region(*w.shape_box);
    }
    // A shape of its own, or none (the whole window) with a compositor or before the page has
    // said where its element is.
    gtk_widget_shape_combine_region(widget, region);
    if (region) {
        cairo_region_destroy(region);
    }
}

} // namespace shell
