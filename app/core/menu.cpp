/*
 * Builds the tray menu and carries out its clicks. The id constants tie the two halves together:
 * items() makes an entry with one, and on_menu_event compares the clicked id with the same
 * constant, so a new entry needs a line in both.
 */
#include "app/core/menu.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/core/updates.h"
#include "app/core/windows.h"
#include "app/host/diagnostics.h"
#include "app/host/runtime.h"

namespace menu {

namespace {

// Opens a window on the async run time; a window that cannot be opened is one line on standard
// error.
void open_in_task(host::Host& app, std::expected<void, std::string> (*open)(host::Host&)) {
    // The task may run after this function has returned, so it holds the function pointer by
    // value, while app is held by reference and has to outlive the task.
    app.runtime().spawn([&app, open] {
        if (auto opened = open(app); !opened) {
            host::diagnose(opened.error());
        }
    });
}

host::MenuItem item(std::string_view id, std::string_view label) {
    return host::MenuItem::item(std::string(id), std::string(label));
}

} // namespace

host::MenuItem about_item() {
    return host::MenuItem::about("About Mirel");
}

std::vector<host::MenuItem> items() {
    return {
        item(SHOW, "Show Mirel"),
        item(QUICK, "Quick Calc"),
        item(NEW_SHEET, "New Sheet"),
        host::MenuItem::separator(),
        item(CHEATSHEET, "Cheatsheet"),
        item(SETTINGS, "Settings\u2026"),
        item(CHECK_UPDATES, "Check for Updates\u2026"),
        about_item(),
        host::MenuItem::separator(),
        item(QUIT, "Quit Mirel"),
    };
}

void on_menu_event(host::Host& app, std::string_view id) {
    if (id == SHOW) {
        windows::show_main(app);
    } else if (id == QUIT) {
        app.exit(0);
    } else if (id == QUICK) {
        windows::show_quick(app);
    } else if (id == SETTINGS) {
        open_in_task(app, windows::open_settings);
    } else if (id == NEW_SHEET) {
        // The main window is shown before the event is sent, since that window is the one
        // addressed; the payload is the JSON text null.
        windows::show_main(app);
        app.emit_json(host::EventTarget::window(std::string(windows::MAIN)), "new-sheet-requested",
                      "null");
    } else if (id == CHEATSHEET) {
        open_in_task(app, windows::open_cheatsheet);
    } else if (id == CHECK_UPDATES) {
        windows::show_main(app);
        app.runtime().spawn(updates::check_from_menu(app));
    }
}

} // namespace menu
