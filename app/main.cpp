// mirel-app: the configuration record and the embedded pages in the shell's application.
#include <cstdio>
#include <utility>

#include "app/assets/embedded.h"
#include "app/assets/serve.h"
#include "app/config/shell_config.h"
#include "app/core/commands.h"
#include "app/core/lib.h"
#include "app/shell/app.h"

namespace {

shell::WindowDescription describe(const config::WindowConfig& window) {
    shell::WindowDescription d;
    d.label = window.label;
    d.page = window.page;
    d.title = window.title;
    d.width = window.size.width;
    d.height = window.size.height;
    if (window.min_size)
        d.min_size = {window.min_size->width, window.min_size->height};
    d.resizable = window.resizable;
    d.decorations = window.decorations;
    d.centered = window.center;
    d.visible = window.visible;
    return d;
}

} // namespace

int main(int argc, char** argv) {
    config::ShellConfig record = config::build_config();
    const config::WindowConfig* main_window = config::find_window(record, "main");
    if (!main_window) {
        std::fprintf(stderr, "mirel: the configuration has no main window\n");
        return 101;
    }

    shell::Context context;
    context.application_id = record.identity.identifier;
    context.name = record.identity.product_name;
    context.version = record.identity.version.to_string();
    context.main_window = describe(*main_window);
    context.automation = shell::wants_automation(argc, argv);
    context.serve = [store = assets::embedded_store(), policy = record.policy](
                        std::string_view path) -> shell::Result<shell::SchemeResponse> {
        auto served = assets::serve(store, policy, path);
        if (!served)
            return std::unexpected(served.error().message());
        shell::SchemeResponse response;
        response.status = served->status;
        response.mime_type = std::move(served->mime_type);
        for (auto& header : served->headers) {
            response.headers.emplace_back(std::move(header.name), std::move(header.value));
        }
        response.body = std::move(served->body);
        return response;
    };
    context.host_access = [access = std::move(record.access)](std::string_view label,
                                                              config::HostCommand command) {
        return access.allows(label, command);
    };

    shell::Handlers handlers;
    const auto show_main = [](shell::Host& host) {
        (void)host.unminimize("main");
        (void)host.show("main");
        (void)host.focus("main");
    };
    handlers.dispatcher = commands::dispatch;
    handlers.setup = [show_main, app_id = record.identity.identifier](shell::Host& host) {
        auto ready = lib::setup(host, app_id);
        if (ready) {
            show_main(host);
        }
        return ready;
    };
    handlers.second_instance = show_main;
    handlers.window_event = [](shell::Host& host, const shell::WindowEvent& event) {
        // Without a tray icon, closing the main window ends the program.
        if (event.label == "main" && event.kind == shell::WindowEventKind::close_requested) {
            host.exit(0);
            return true;
        }
        return false;
    };
    return shell::run(std::move(context), std::move(handlers));
}
