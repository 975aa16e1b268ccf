#include "app/core/effects.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/config/window_icon.h"
#include "app/core/menu.h"
#include "app/core/updates.h"
#include "app/core/windows.h"
#include "app/host/diagnostics.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"
#include "expected/try.h"

namespace effects {

namespace {

void print_line(std::string_view line) {
    host::diagnose(line);
}

std::shared_ptr<AppState> state_of(host::Host& app) {
    return app.state().try_get<AppState>();
}

const std::string NO_STATE = "the application state does not exist yet";

// The shortcut setting parsed, paired with its text as stored; none for an empty text.
std::expected<std::optional<ShortcutState::Configured>, std::string>
configured(const std::string& text) {
    const auto parsed = TRY(settings::parse_shortcut(text));
    if (!parsed) {
        return std::nullopt;
    }
    return ShortcutState::Configured{*parsed, text};
}

void unregister_all(host::GlobalShortcuts& shortcuts,
                    const std::vector<settings::HotKey>& hotkeys) {
    for (const auto& hotkey : hotkeys) {
        (void)shortcuts.unregister_hotkey(to_host(hotkey));
    }
}

bool shortcuts_changed(const Settings& a, const Settings& b) {
    return a.shortcut_show != b.shortcut_show || a.shortcut_quick != b.shortcut_quick;
}
bool autostart_changed(const Settings& a, const Settings& b) {
    return a.open_at_login != b.open_at_login;
}
bool show_in_changed(const Settings& a, const Settings& b) {
    return a.show_in != b.show_in;
}
bool keep_on_top_changed(const Settings& a, const Settings& b) {
    return a.keep_on_top != b.keep_on_top;
}
bool theme_changed(const Settings& a, const Settings& b) {
    return a.theme != b.theme;
}
bool update_schedule_changed(const Settings& a, const Settings& b) {
    return a.check_updates != b.check_updates;
}

} // namespace

const std::array<Step, 6> STEPS = {{
    {shortcuts_changed, set_shortcuts},
    {autostart_changed, set_autostart},
    {show_in_changed, set_show_in},
    {keep_on_top_changed, set_keep_on_top},
    {theme_changed, set_theme},
    {update_schedule_changed, set_update_schedule},
}};

host::HotKey to_host(const settings::HotKey& hotkey) {
    return host::HotKey{
        hotkey.modifiers, std::string(settings::key_name(hotkey.key)), hotkey.id(), {}, {}};
}

host::HotKey to_host(const settings::HotKey& hotkey, ShortcutState::Purpose purpose) {
    host::HotKey out = to_host(hotkey);
    if (purpose == ShortcutState::Purpose::show) {
        out.name = "show-main";
        out.description = "Show or hide the Mirel window";
    } else {
        out.name = "quick-panel";
        out.description = "Show or hide the Quick Calc panel";
    }
    return out;
}

namespace {

// The configured shortcuts after a settings record's texts are stored in `ShortcutState`, and
// whether they are to stay registered (not while suspended).
struct Configured {
    std::vector<ShortcutState::Wanted> list;
    bool active = true;
};

std::expected<Configured, std::string> configure_shortcuts(host::Host& app,
                                                           const Settings& settings) {
    auto show = TRY(configured(settings.shortcut_show));
    auto quick = TRY(configured(settings.shortcut_quick));
    const auto state = state_of(app);
    if (!state) {
        return std::unexpected(NO_STATE);
    }
    Configured out;
    {
        auto shortcuts = state::lock(state->shortcut_state);
        shortcuts->show = std::move(show);
        shortcuts->quick = std::move(quick);
        out.list = shortcuts->configured();
        out.active = !shortcuts->suspended;
    }
    return out;
}

// The first half of a registration: the hot keys registered before are unregistered, and the
// list is turned into what the service is asked for.
std::vector<host::HotKey> begin_registration(host::Host& app, AppState& state,
                                             const std::vector<ShortcutState::Wanted>& list) {
    std::vector<settings::HotKey> previous;
    {
        auto shortcuts = state::lock(state.shortcut_state);
        previous = std::exchange(shortcuts->registered, {});
    }
    unregister_all(app, previous);
    std::vector<host::HotKey> wanted;
    for (const auto& [purpose, shortcut] : list) {
        wanted.push_back(to_host(shortcut.first, purpose));
    }
    return wanted;
}

// Why the hot key of `text` could not be registered: `outcome` is its failure, or none when the
// service gave no answer for it.
std::string failure_message(const std::string& text, const host::HotKeyFailure* outcome) {
    if (!outcome) {
        return fmt::format("Couldn't use {} as a shortcut: the shortcut service did not answer "
                           "for it",
                           text);
    }
    if (outcome->kind == host::HotKeyFailure::Kind::refused) {
        return fmt::format("Couldn't use {} as a shortcut; another app may be using it ({})", text,
                           outcome->text);
    }
    // Nothing suggests that another program holds the keys: say what happened.
    return fmt::format("Couldn't use {} as a shortcut: {}", text, outcome->text);
}

// The shortcuts that can't be used after a registration of `list` that failed for `failed`:
// those tried now as it went, the others as they were, none that is not configured.
std::vector<ShortcutState::Purpose>
still_unavailable(const ShortcutState& shortcuts, const std::vector<ShortcutState::Wanted>& list,
                  const std::vector<ShortcutState::Purpose>& failed) {
    using Purpose = ShortcutState::Purpose;
    const auto has = [](const auto& purposes, Purpose purpose) {
        return std::ranges::find(purposes, purpose) != purposes.end();
    };
    std::vector<Purpose> out;
    for (const Purpose purpose : {Purpose::show, Purpose::quick}) {
        const bool configured =
            purpose == Purpose::show ? shortcuts.show.has_value() : shortcuts.quick.has_value();
        const bool tried = std::ranges::any_of(
            list, [purpose](const auto& wanted) { return wanted.purpose == purpose; });
        if (configured && (tried ? has(failed, purpose) : has(shortcuts.unavailable, purpose))) {
            out.push_back(purpose);
        }
    }
    return out;
}

// The second half, once the service has answered: the registered hot keys are recorded (or
// let go again when only tested), so are the shortcuts that can't be used (the main window
// hears of a change), and each failure gives a message, in list order.
std::vector<std::string> finish_registration(
    host::Host& app, AppState& state, const std::vector<ShortcutState::Wanted>& list,
    const std::vector<std::expected<void, host::HotKeyFailure>>& outcomes, bool active) {
    std::vector<settings::HotKey> registered;
    std::vector<std::string> failures;
    std::vector<ShortcutState::Purpose> failed;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& [hotkey, text] = list[i].shortcut;
        if (i < outcomes.size() && outcomes[i]) {
            registered.push_back(hotkey);
            continue;
        }
        failed.push_back(list[i].purpose);
        failures.push_back(
            failure_message(text, i < outcomes.size() ? &outcomes[i].error() : nullptr));
    }
    if (!active) {
        // The registration only tested that the hot keys can be had.
        unregister_all(app, registered);
        registered.clear();
    }
    std::optional<nlohmann::json> changed;
    {
        auto shortcuts = state::lock(state.shortcut_state);
        shortcuts->registered = std::move(registered);
        auto unavailable = still_unavailable(*shortcuts, list, failed);
        if (unavailable != shortcuts->unavailable) {
            shortcuts->unavailable = std::move(unavailable);
            changed = status_json(*shortcuts);
        }
    }
    if (changed) {
        app.emit(host::EventTarget::window(std::string(windows::MAIN)), SHORTCUT_STATUS_EVENT,
                 *changed);
    }
    return failures;
}

// The first of the failures, as the one message a settings change gives back.
Outcome first_failure(const std::vector<std::string>& failures) {
    if (!failures.empty()) {
        return std::unexpected(failures.front());
    }
    return {};
}

// set_shortcuts for the event loop's thread at start-up: a desktop that asks the user to
// confirm the shortcuts may answer minutes later, and the windows must not freeze meanwhile.
// `done` gets the outcome when the service answers (at once for a service that answers at
// once). A registration asked for later (a settings change) is carried out after this one has
// been recorded, so the last one asked for is the one that stays.
void start_shortcuts(host::Host& app, const Settings& settings,
                     std::function<void(const std::vector<std::string>&)> done) {
    auto configured = configure_shortcuts(app, settings);
    if (!configured) {
        done({std::move(configured.error())});
        return;
    }
    const auto state = state_of(app);
    auto wanted = begin_registration(app, *state, configured->list);
    app.register_hotkeys_then(
        wanted,
        [&app, state, list = std::move(configured->list), active = configured->active,
         done = std::move(done)](std::vector<std::expected<void, host::HotKeyFailure>> outcomes) {
            done(finish_registration(app, *state, list, outcomes, active));
        });
}

} // namespace

namespace {

void report(std::string_view label, const Outcome& outcome) {
    if (!outcome) {
        print_line(fmt::format("{}: {}", label, outcome.error()));
    }
}

void start_shortcuts_reported(host::Host& app, const Settings& settings) {
    // Reported when the shortcut service answers, which may be after start-up has finished: one
    // line for each shortcut that could not be had.
    start_shortcuts(app, settings, [](const std::vector<std::string>& failures) {
        for (const auto& failure : failures) {
            print_line(fmt::format("shortcuts: {}", failure));
        }
    });
}

void apply_tray_and_taskbar(host::Host& app, const Settings& settings) {
    Outcome shown = set_tray(app, settings.show_in != ShowIn::Dock);
    if (shown) {
        shown = set_taskbar(app, settings.show_in);
    }
    report("menu bar icon", shown);
}

} // namespace

void apply_startup(host::Host& app, const Settings& settings) {
    start_shortcuts_reported(app, settings);
    report("launch at login", set_autostart(app, settings));
    apply_tray_and_taskbar(app, settings);
    report("keep on top", set_keep_on_top(app, settings));
    report("theme", set_theme(app, settings));
    (void)set_update_schedule(app, settings);
}

void apply_startup(host::Host& app, const Settings& settings, StartupPart part, bool tray_first) {
    if (part == StartupPart::before_first_frame) {
        if (tray_first) {
            apply_tray_and_taskbar(app, settings);
        }
        report("keep on top", set_keep_on_top(app, settings));
        report("theme", set_theme(app, settings));
        return;
    }
    start_shortcuts_reported(app, settings);
    report("launch at login", set_autostart(app, settings));
    if (!tray_first) {
        apply_tray_and_taskbar(app, settings);
    }
    (void)set_update_schedule(app, settings);
}

Outcome apply_change(host::Host& app, const Settings& old_settings, const Settings& new_settings) {
    std::vector<const Step*> attempted;
    for (const Step& step : STEPS) {
        if (!step.changed(old_settings, new_settings)) {
            continue;
        }
        attempted.push_back(&step);
        Outcome applied = step.apply(app, new_settings);
        if (applied) {
            continue;
        }
        for (auto it = attempted.rbegin(); it != attempted.rend(); ++it) {
            if (auto restored = (*it)->apply(app, old_settings); !restored) {
                print_line(fmt::format("could not restore a setting: {}", restored.error()));
            }
        }
        return applied;
    }
    return {};
}

void revert_change(host::Host& app, const Settings& old_settings, const Settings& new_settings) {
    for (auto it = STEPS.rbegin(); it != STEPS.rend(); ++it) {
        if (!it->changed(old_settings, new_settings)) {
            continue;
        }
        if (auto restored = it->apply(app, old_settings); !restored) {
            print_line(fmt::format("could not restore a setting: {}", restored.error()));
        }
    }
}

Outcome set_shortcuts(host::Host& app, const Settings& settings) {
    const auto configured = TRY(configure_shortcuts(app, settings));
    return register_shortcuts(app, configured.list, configured.active);
}

Outcome register_shortcuts(host::Host& app, const std::vector<ShortcutState::Wanted>& list,
                           bool active) {
    const auto state = state_of(app);
    if (!state) {
        return std::unexpected(NO_STATE);
    }
    const auto wanted = begin_registration(app, *state, list);
    return first_failure(
        finish_registration(app, *state, list, app.register_hotkeys(wanted), active));
}

nlohmann::json status_json(const ShortcutState& shortcuts) {
    auto unavailable = nlohmann::json::array();
    for (const auto purpose : shortcuts.unavailable) {
        unavailable.push_back(purpose == ShortcutState::Purpose::show ? "shortcutShow"
                                                                      : "shortcutQuick");
    }
    return nlohmann::json{{"unavailable", std::move(unavailable)}};
}

nlohmann::json shortcut_status(AppState& state) {
    return status_json(*state::lock(state.shortcut_state));
}

Outcome suspend_shortcuts(host::Host& app, bool on) {
    const auto state = state_of(app);
    if (!state) {
        return std::unexpected(NO_STATE);
    }
    auto change = state::lock(state->change_lock);
    std::vector<ShortcutState::Wanted> list;
    {
        auto shortcuts = state::lock(state->shortcut_state);
        shortcuts->suspended = on;
        if (!on) {
            list = shortcuts->configured();
        }
    }
    return register_shortcuts(app, list, true);
}

void resume_shortcuts_if_suspended(host::Host& app) {
    const auto state = state_of(app);
    if (!state || !state::lock(state->shortcut_state)->suspended) {
        return;
    }
    app.runtime().spawn_blocking([&app] {
        if (auto resumed = suspend_shortcuts(app, false); !resumed) {
            print_line(fmt::format("could not restore shortcuts: {}", resumed.error()));
        }
    });
}

void on_shortcut(host::Host& app, std::uint32_t hotkey_id, KeyState key_state) {
    if (key_state != KeyState::pressed) {
        return;
    }
    const auto state = state_of(app);
    if (!state) {
        return;
    }
    std::optional<std::uint32_t> show;
    std::optional<std::uint32_t> quick;
    {
        auto shortcuts = state::lock(state->shortcut_state);
        if (shortcuts->show) {
            show = shortcuts->show->first.id();
        }
        if (shortcuts->quick) {
            quick = shortcuts->quick->first.id();
        }
    }
    if (show == hotkey_id) {
        windows::toggle_main(app);
    } else if (quick == hotkey_id) {
        windows::toggle_quick(app);
    }
}

Outcome set_autostart(host::Host& app, const Settings& settings) {
    // A failure to ask is no reason not to try switching it.
    if (auto enabled = app.autostart_enabled(); enabled && *enabled == settings.open_at_login) {
        return {};
    }
    if (auto switched = app.set_autostart(settings.open_at_login); !switched) {
        return std::unexpected(fmt::format("Couldn't change Open at Login: {}", switched.error()));
    }
    return {};
}

Outcome set_show_in(host::Host& app, const Settings& settings) {
    TRY(set_tray(app, settings.show_in != ShowIn::Dock));
    TRY(set_taskbar(app, settings.show_in));
    windows::stow_main_if_hidden(app);
    return {};
}

Outcome set_tray(host::TrayIcons& tray, bool on) {
    if (windows::tray_icon_exists(tray)) {
        if (!on) {
            (void)tray.remove_tray_icon(windows::TRAY_ICON_ID);
        }
        return {};
    }
    if (!on) {
        // An icon the desktop cannot show (no tray now) may still be held: let it go too.
        (void)tray.remove_tray_icon(windows::TRAY_ICON_ID);
        return {};
    }
    const auto png = config::window_icon_png();
    host::TrayIcon icon;
    icon.id = std::string(windows::TRAY_ICON_ID);
    icon.png.assign(png.begin(), png.end());
    for (const auto& image : config::icon_images()) {
        icon.sizes.push_back({image.size, {image.png.begin(), image.png.end()}});
    }
    icon.tooltip = "Mirel";
    icon.menu = menu::items();
    if (auto added = tray.add_tray_icon(icon); !added) {
        return std::unexpected(fmt::format("Couldn't add the {}: {}", "tray icon", added.error()));
    }
    return {};
}

Outcome set_taskbar(host::Windows& app_windows, ShowIn show_in) {
    if (!app_windows.has_window(windows::MAIN)) {
        return {};
    }
    if (auto set = app_windows.set_skip_taskbar(windows::MAIN, show_in == ShowIn::Menubar); !set) {
        return std::unexpected(fmt::format("Couldn't change the taskbar button: {}", set.error()));
    }
    return {};
}

Outcome set_keep_on_top(host::Host& app, const Settings& settings) {
    if (!app.has_window(windows::MAIN)) {
        return {};
    }
    if (auto set = app.set_always_on_top(windows::MAIN, settings.keep_on_top); !set) {
        return std::unexpected(fmt::format("Couldn't change Keep on Top: {}", set.error()));
    }
    return {};
}

Outcome set_theme(host::Host& app, const Settings& settings) {
    const host::WindowTheme theme = windows::window_theme(settings.theme);
    for (const auto& label : app.window_labels()) {
        if (auto set = app.set_theme(label, theme); !set) {
            return std::unexpected(fmt::format("Couldn't change the theme: {}", set.error()));
        }
    }
    return {};
}

Outcome set_update_schedule(host::Host& app, const Settings& settings) {
    updates::set_schedule(app, settings.check_updates);
    return {};
}

} // namespace effects
