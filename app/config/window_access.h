#pragma once

// The per-window access lists of the shell's built-in host commands. When a page calls a host
// command, the bridge lets it through only when `WindowAccess::allows` says so for the calling
// window's label. The core's own commands are not host commands: every window may call them and
// they are never looked up here.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The host commands the shell implements. Their names (host_command_name) contain a "." and so
// never collide with a core command name.
enum class HostCommand {
    AppVersion,           // "app.version": the application version text
    HomeDir,              // "path.home_dir": the user's home folder
    EventListen,          // "event.listen": listen to a core event
    EventUnlisten,        // "event.unlisten": stop listening
    WindowToggleMaximize, // "window.toggle_maximize": double click on a drag region
    ClipboardWriteText,   // "clipboard.write_text": write text to the clipboard
    WindowClose,          // "window.close": close the calling window
    WindowStartDragging,  // "window.start_dragging": drag the window from a drag region
};

inline constexpr std::array kAllHostCommands = {
    HostCommand::AppVersion,           HostCommand::HomeDir,
    HostCommand::EventListen,          HostCommand::EventUnlisten,
    HostCommand::WindowToggleMaximize, HostCommand::ClipboardWriteText,
    HostCommand::WindowClose,          HostCommand::WindowStartDragging,
};

// The name a page uses for the command.
std::string_view host_command_name(HostCommand command);

// The command of a name, compared exactly; nothing for any other name (a core command name,
// an unknown host command).
std::optional<HostCommand> host_command_from_name(std::string_view name);

struct AccessEntry {
    HostCommand command;
    std::vector<std::string> labels; // the window labels that may call the command
};

struct WindowAccess {
    std::vector<AccessEntry> entries;

    // The program's lists, made from the window table (window_table.h): the default set
    // (application version, home folder, event listen and unlisten, toggle maximise) for every
    // window, and each window's own further commands.
    static WindowAccess standard();

    // Whether the window with this label may call the command. Labels match exactly (case
    // included); a label no entry names may call nothing.
    bool allows(std::string_view window_label, HostCommand command) const;

    // The host commands the window may call, in the order of kAllHostCommands.
    std::vector<HostCommand> allowed_for(std::string_view window_label) const;
};

} // namespace config
