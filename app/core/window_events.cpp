// How the program's windows react to their events: the Quick Calc panel disappears when it loses
// the focus or is asked to close (it is made once and lives for the whole run), the main window's
// close puts it away, the main window hides itself after the program
// lost the focus (with `hideOnBlur`), and the end of the Settings window gives back the global
// shortcuts it switched off.
#include <system_error>
#include <thread>

#include "app/core/effects.h"
#include "app/core/state.h"
#include "app/core/windows.h"
#include "app/host/state_registry.h"

namespace windows {

namespace {

// The Settings window is gone: global shortcuts switched off while its page recorded a shortcut
// come back on. The effects module carries that out on the blocking pool, so this handler never
// waits for the change lock.
void resume_shortcuts_after_settings(host::Host& app) {
    effects::resume_shortcuts_if_suspended(app);
}

} // namespace

bool on_window_event(host::Host& app, const host::WindowEvent& event) {
    using Kind = host::WindowEventKind;
    if (event.label == QUICK && event.kind == Kind::unfocused) {
        // The panel disappears when the user clicks elsewhere.
        hide_quick(app);
        return false;
    }
    if (event.label == QUICK && event.kind == Kind::close_requested) {
        // The panel is created once at start and never again: a close from the window manager
        // (Alt+F4, a task switcher) only hides it, as Escape does, so the quick shortcut and the
        // tray can still call it up.
        hide_quick(app);
        return true;
    }
    if (event.label == MAIN && event.kind == Kind::close_requested) {
        // Closing the main window puts it away while the tray icon can bring it back, and ends
        // the program without one (the exit save follows the end of the event loop).
        if (tray_icon_exists(app)) {
            (void)app.hide(MAIN);
        } else {
            app.exit(0);
        }
        return true;
    }
    if (event.label == MAIN && event.kind == Kind::unfocused) {
        const auto state = app.state().try_get<AppState>();
        if (state && state->settings().hide_on_blur) {
            hide_main_if_app_lost_focus(app);
        }
        return false;
    }
    if (event.label == SETTINGS && event.kind == Kind::destroyed) {
        resume_shortcuts_after_settings(app);
    }
    return false;
}

void hide_main_if_app_lost_focus(host::Host& app) {
    // The focus may be on its way to another window of the program, which has not received it
    // yet when the main window loses it; the wait lets it arrive. The host lives for the whole
    // run, so the thread may hold it.
    try {
        std::thread([&app] {
            std::this_thread::sleep_for(HIDE_ON_BLUR_DELAY);
            stow_main_if_app_unfocused(app);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the main window stays where it is.
    }
}

void stow_main_if_app_unfocused(host::Host& app) {
    const auto state = app.state().try_get<AppState>();
    if (!state || !state->settings().hide_on_blur) {
        return;
    }
    // The folder picker belongs to the program, but it is no window of ours that could answer.
    if (state->dialog_open.load()) {
        return;
    }
    for (const auto& label : app.window_labels()) {
        if (app.is_focused(label).value_or(false)) {
            return;
        }
    }
    stow_main(app);
}

} // namespace windows
