#include "app/config/window_access.h"

#include <algorithm>

namespace config {

std::string_view host_command_name(HostCommand command) {
    switch (command) {
    case HostCommand::AppVersion:
        return "app.version";
    case HostCommand::HomeDir:
        return "path.home_dir";
    case HostCommand::EventListen:
        return "event.listen";
    case HostCommand::EventUnlisten:
        return "event.unlisten";
    case HostCommand::WindowToggleMaximize:
        return "window.toggle_maximize";
    case HostCommand::ClipboardWriteText:
        return "clipboard.write_text";
    case HostCommand::WindowClose:
        return "window.close";
    case HostCommand::WindowStartDragging:
        return "window.start_dragging";
    }
    return "";
}

std::optional<HostCommand> host_command_from_name(std::string_view name) {
    for (HostCommand c : kAllHostCommands) {
        if (host_command_name(c) == name) {
            return c;
        }
    }
    return std::nullopt;
}

WindowAccess WindowAccess::standard() {
    const std::vector<std::string> all = {"main", "quick", "settings", "cheatsheet"};
    return WindowAccess{{
        // The default set, open to every window of the program.
        {HostCommand::AppVersion, all},
        {HostCommand::HomeDir, all},
        {HostCommand::EventListen, all},
        {HostCommand::EventUnlisten, all},
        {HostCommand::WindowToggleMaximize, all},
        // The Settings window has nothing to copy.
        {HostCommand::ClipboardWriteText, {"main", "quick", "cheatsheet"}},
        // The main window hides through the core; the Quick Calc panel too.
        {HostCommand::WindowClose, {"settings", "cheatsheet"}},
        // The Quick Calc panel has no title bar to drag.
        {HostCommand::WindowStartDragging, {"main", "settings", "cheatsheet"}},
    }};
}

bool WindowAccess::allows(std::string_view window_label, HostCommand command) const {
    return std::any_of(entries.begin(), entries.end(), [&](const AccessEntry& e) {
        return e.command == command &&
               std::find(e.labels.begin(), e.labels.end(), window_label) != e.labels.end();
    });
}

std::vector<HostCommand> WindowAccess::allowed_for(std::string_view window_label) const {
    std::vector<HostCommand> out;
    for (HostCommand c : kAllHostCommands) {
        if (allows(window_label, c)) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace config
