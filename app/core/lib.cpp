#include "app/core/lib.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/core/effects.h"
#include "app/core/sheet_listing.h"
#include "app/core/storage.h"
#include "app/core/watch.h"
#include "app/core/windows.h"
#include "app/host/diagnostics.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"
#include "expected/try.h"

namespace lib {

namespace {

void print_line(const std::string& line) {
    host::diagnose(line);
}

} // namespace

bool has_autostart(const std::vector<std::string>& arguments) {
    return std::ranges::find(arguments, AUTOSTART_ARGUMENT) != arguments.end();
}

namespace {

// Whether the tray icon comes before the main window's first frame: with `--autostart` its
// existence decides whether the window stays hidden, and without a taskbar button the button
// must be gone before the window shows.
bool tray_first(const Settings& settings, const Launch& launch) {
    return has_autostart(launch.arguments) || settings.show_in == ShowIn::Menubar;
}

} // namespace

host::Result<void> setup(host::Host& app, const Launch& launch) {
    std::shared_ptr<AppState> state = TRY(AppState::init(launch.app_id, launch.env));
    const Settings settings = state->settings();
    const std::filesystem::path folder = settings.sheets_folder;
    // The sheets folder is listed once while the windows are made and their pages load: a
    // folder of thousands of sheets takes longer to read the first time than the page takes to
    // ask, and every later listing reads only what changed.
    auto listed = std::make_shared<std::promise<void>>();
    state->start_listing = listed->get_future().share();
    app.state().manage(state);
    app.runtime().spawn_blocking([state, folder, listed] {
        (void)sheets::list(folder, &state->line_counts);
        listed->set_value();
    });

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        print_line(fmt::format("could not create {}: {}", folder.string(),
                               IoError::from_os(error.value()).to_string()));
    }
    // A write cut short by a crash or a kill leaves its hidden temporary file behind; nothing
    // of this process writes into these folders yet.
    storage::remove_stale_temporaries(folder);
    storage::remove_stale_temporaries(state->config_dir);

    // What shows on the main window comes before it is shown; the folder watcher, the Quick
    // Calc panel and the effects that show elsewhere follow its first frame (after_first_frame).
    effects::apply_startup(app, settings, effects::StartupPart::before_first_frame,
                           tray_first(settings, launch));

    // The tray icon exists only once the effects are applied, so the arguments are looked at
    // after them: with the tray icon the main window can stay hidden.
    if (has_autostart(launch.arguments)) {
        windows::stow_main_if_hidden(app);
        return {};
    }
    windows::show_main(app);
    // Opened after the main window is shown, so it ends up in front of it.
    if (state->first_run) {
        if (auto opened = windows::open_cheatsheet(app); !opened) {
            print_line(opened.error());
        }
    }
    return {};
}

void after_first_frame(host::Host& app, const Launch& launch) {
    const auto state = app.state().try_get<AppState>();
    if (!state) {
        return;
    }
    const Settings settings = state->settings();
    watch::watch(app, *state, settings.sheets_folder);
    if (auto quick = windows::create_quick(app); !quick) {
        print_line(fmt::format("could not create the quick panel: {}", quick.error()));
    }
    effects::apply_startup(app, settings, effects::StartupPart::after_first_frame,
                           tray_first(settings, launch));
}

void on_second_instance(host::Host& app, const std::vector<std::string>&, std::string_view) {
    windows::show_main(app);
}

} // namespace lib
