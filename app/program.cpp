// The assembly of the program: the core's handlers and dispatcher, the compiled-in pages and the
// configuration record, handed to the GTK shell.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/assets/embedded.h"
#include "app/assets/serve.h"
#include "app/config/shell_config.h"
#include "app/core/commands.h"
#include "app/core/effects.h"
#include "app/core/exit_save.h"
#include "app/core/lib.h"
#include "app/core/menu.h"
#include "app/core/windows.h"
#include "app/host/diagnostics.h"
#include "app/host/runtime.h"
#include "app/program.h"
#include "app/shell/app.h"
#include "app/shell/app_image.h"

namespace program {

using namespace lib;

namespace {

// The updater service's settings from the configuration record. The program updates itself only
// when it runs from an application image of ours; APPIMAGE alone may be inherited from another.
shell::UpdaterSettings updater_settings(const config::ShellConfig& record) {
    shell::UpdaterSettings settings;
    settings.endpoint = record.updater.endpoint;
    settings.public_key = record.updater.public_key;
    settings.require_signed_version = record.updater.require_signed_version;
    settings.running_version = record.identity.version;
    settings.platform_keys = shell::default_platform_keys();
    settings.image_path = shell::running_image();
    return settings;
}

// Under test automation the end-to-end tests point the updater at their own server and key.
// Without a server of theirs, checks go to a closed port on this machine (and fail as
// unreachable), so that no test run ever reaches the real update server.
void use_test_update_server(shell::UpdaterSettings& settings) {
    const char* endpoint = std::getenv("MIREL_TEST_UPDATE_ENDPOINT");
    settings.endpoint = endpoint != nullptr ? endpoint : "https://127.0.0.1:1/mirel/latest.json";
    if (const char* key = std::getenv("MIREL_TEST_UPDATE_PUBKEY")) {
        settings.public_key = key;
    }
}

// The stack of the thread that builds the configuration context.
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
// The window-state service's file in the configuration folder.
constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// Pages served only to test automation: the typing benchmark's floors.
constexpr std::string_view automation_page_prefix = "/automation-";

// The shell's configuration context: the configuration record with the embedded pages.
std::expected<shell::Context, std::string> build_context(bool automation) {
    config::ShellConfig record = config::build_config();
    const config::WindowConfig* main_window = config::find_window(record, windows::MAIN);
    if (!main_window) {
        return std::unexpected("the configuration has no main window");
    }
    shell::Context context;
    context.application_id = record.identity.identifier;
    context.name = record.identity.product_name;
    context.version = record.identity.version.to_string();
    context.main_window = windows::describe(*main_window, host::WindowTheme::system);
    context.serve = [store = assets::embedded_store(), policy = record.policy,
                     automation](std::string_view path) -> host::Result<shell::SchemeResponse> {
        auto served = assets::serve(store, policy, path);
        if (!served) {
            return std::unexpected(served.error().message());
        }
        if (!automation && served->key.starts_with(automation_page_prefix)) {
            return std::unexpected(assets::ServeError{std::string(path)}.message());
        }
        shell::SchemeResponse response;
        response.status = served->status;
        response.mime_type = std::move(served->mime_type);
        for (auto& header : served->headers) {
            response.headers.emplace_back(std::move(header.name), std::move(header.value));
        }
        response.body = std::move(served->body);
        return response;
    };
    context.updater = updater_settings(record);
    context.host_access = [access = std::move(record.access)](std::string_view label,
                                                              config::HostCommand command) {
        return access.allows(label, command);
    };
    return context;
}

// The dispatcher under test automation: one more command, which lets the end-to-end tests reach
// a window operation that no page command offers (the tray and the shortcut do in use).
bool dispatch_with_automation(host::Call& call) {
    if (call.command == "mirel:automation:show_quick") {
        windows::show_quick(call.host);
        call.reply.resolve_json("null");
        return true;
    }
    return commands::dispatch(call);
}

// What --help prints: every option the program takes.
constexpr std::string_view USAGE = R"(Usage: mirel [--autostart]
       mirel --help | --version

Mirel is a notepad calculator: write one calculation per line and see its result beside it.
Starting it again while it runs brings its main window forward.

Options:
  --autostart   start out of the way, as launch at login does: hidden while the tray icon
                shows, otherwise minimised
  --automation  let WebKitWebDriver drive the program (its end-to-end tests)
  --help        print this help and exit
  --version     print the name and version and exit
)";

// --help and --version are answered before anything starts (no display, no session bus, no
// files): the printed text, or nothing for a command line that starts the program.
std::optional<std::string> information_asked(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help") {
            return std::string(USAGE);
        }
        if (arguments[i] == "--version") {
            const config::ShellConfig record = config::build_config();
            return fmt::format("{} {}\n", record.identity.product_name,
                               record.identity.version.to_string());
        }
    }
    return std::nullopt;
}

} // namespace

int run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (const auto text = information_asked(arguments)) {
        const bool written = std::fputs(text->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        return written ? 0 : 1;
    }
    const bool automation = shell::wants_automation(argc, argv);

    // The builder: services first, in this order, then the handlers.
    struct Builder {
        // Single instance: the application id on the session bus, and the callback.
        std::function<void(host::Host&, std::vector<std::string>, std::string)> second_instance;
        // Window state: size, position and maximised state, not for every window.
        std::vector<std::string> not_remembered;
        // Launch at login: the argument the program is started with at login.
        std::string_view autostart_argument = AUTOSTART_ARGUMENT;
        // Global shortcuts: no shortcut registered here; one handler for every press.
        std::function<void(host::Host&, std::uint32_t, bool)> shortcut;
        shell::Handlers handlers;
    } builder;
    builder.second_instance = [](host::Host& app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, args, cwd);
    };
    builder.not_remembered = config::windows_not_remembered();

    builder.shortcut = [](host::Host& app, std::uint32_t id, bool pressed) {
        effects::on_shortcut(app, id,
                             pressed ? effects::KeyState::pressed : effects::KeyState::released);
    };

    builder.handlers.window_event = windows::on_window_event;
    builder.handlers.menu_event = menu::on_menu_event;
    // Setup learns the application id once the context is built.
    auto launch = std::make_shared<Launch>();
    launch->arguments = arguments;
    launch->env = Environment::current();
    builder.handlers.setup = [launch](host::Host& app) { return setup(app, *launch); };
    // The rest of start-up, once the main window has drawn its first frame.
    builder.handlers.after_first_frame = [launch](host::Host& app) {
        after_first_frame(app, *launch);
    };
    builder.handlers.dispatcher = automation ? dispatch_with_automation : commands::dispatch;

    std::optional<std::expected<shell::Context, std::string>> built;
    if (auto started = host::run_on_new_thread(
            [&built, automation] { built = build_context(automation); }, CONTEXT_THREAD_STACK);
        !started) {
        std::fputs(
            fmt::format("unable to create thread with 8MiB stack: {}\n", started.error()).c_str(),
            stderr);
        return 101;
    }
    if (!built || !*built) {
        host::diagnose(fmt::format("could not build the configuration context: {}",
                                   built ? built->error() : std::string("no context")));
        return 101;
    }
    shell::Context context = std::move(**built);

    // The application from the builder and the context.
    context.automation = automation;
    context.arguments = arguments;
    if (context.updater) {
        context.updater->arguments = arguments;
        // A restart after an update brings the program back in view, not stowed as at login.
        std::erase(context.updater->arguments, std::string(AUTOSTART_ARGUMENT));
        if (automation) {
            use_test_update_server(*context.updater);
        }
    }
    launch->app_id = context.application_id;
    if (auto folder = launch->env.config_folder(context.application_id)) {
        context.window_state =
            shell::WindowStateOptions{*folder / WINDOW_STATE_FILE, builder.not_remembered};
    }
    shell::Handlers handlers = std::move(builder.handlers);
    handlers.second_instance = std::move(builder.second_instance);
    // Handed to the event loop, not installed with the handlers: the exit save at the final exit.
    handlers.run_event = on_run_event;
    context.autostart_argument = std::string(builder.autostart_argument);
    handlers.shortcut = std::move(builder.shortcut);
    return shell::run(std::move(context), std::move(handlers));
}

} // namespace program
