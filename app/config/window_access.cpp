/*
 * Maps host commands to the names pages use and decides which window may call which command. The
 * access lists are derived from the window table, one entry per command, and a query searches them
 * by command and label. What is not listed is refused, so an unknown label gets nothing.
 */
#include "app/config/window_access.h"

#include <algorithm>

#include "app/config/window_table.h"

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
    // Reached only for a value that is none of the enumerators. No command has an empty name, so
    // looking up "" finds nothing.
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
    WindowAccess access;
    for (HostCommand command : kAllHostCommands) {
        AccessEntry entry{command, {}};
        const bool for_all =
            std::ranges::find(DEFAULT_HOST_COMMANDS, command) != DEFAULT_HOST_COMMANDS.end();
        for (const WindowConfig* window : window_table().rows()) {
            // One condition covers both sources, so a label is added once even if the window also
            // lists a default command itself.
            if (for_all ||
                std::ranges::find(window->host_commands, command) != window->host_commands.end()) {
                entry.labels.push_back(window->label);
            }
        }
        // A command that no window may call still gets an entry, with no labels, and allows() then
        // refuses it.
        access.entries.push_back(std::move(entry));
    }
    return access;
}

bool WindowAccess::allows(std::string_view window_label, HostCommand command) const {
    return std::any_of(entries.begin(), entries.end(), [&](const AccessEntry& e) {
        return e.command == command &&
               std::find(e.labels.begin(), e.labels.end(), window_label) != e.labels.end();
    });
}

std::vector<HostCommand> WindowAccess::allowed_for(std::string_view window_label) const {
    std::vector<HostCommand> out;
    // Walks the fixed command list and not the entries, so the result has a stable order and no
    // duplicates.
    for (HostCommand c : kAllHostCommands) {
        if (allows(window_label, c)) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace config
