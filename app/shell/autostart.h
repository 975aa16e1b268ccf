// The launch-at-login service: an XDG autostart entry that starts the program with its extra
// argument when the user logs in. Private to app/shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/host/result.h"

namespace shell {

class Autostart {
public:
    // The entry `<application id>.desktop` in the autostart folder of the user's configuration
    // folder ($XDG_CONFIG_HOME, else ~/.config); `argument` is added to the program's command.
    Autostart(std::string application_id, std::string name, std::string argument);

    // Whether the entry exists and is not hidden.
    host::Result<bool> enabled() const;
    // Writes the entry (atomically) or removes it.
    host::Result<void> set(bool on) const;

    // The entry's path; none without a configuration folder.
    std::optional<std::filesystem::path> entry_path() const;
    // The program the entry starts: the application image when the program runs from one of
    // ours, else the running executable.
    static host::Result<std::string> program_path();
    // The entry's text for a program path: fails for a path no desktop entry can hold.
    host::Result<std::string> entry_text(const std::string& program) const;

private:
    std::string application_id_;
    std::string name_;
    std::string argument_;
};

} // namespace shell
