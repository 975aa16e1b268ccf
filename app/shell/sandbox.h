// What the web pages' sandbox is given from the program's environment.
#pragma once

#include <string_view>

namespace shell {

// Whether WebKit's sandbox would bind the host's root folder into the sandbox of its D-Bus proxy
// for this bus address. WebKit binds the folder that holds the bus's socket ("unix:path=…",
// a relative path taken from the working folder); when that is the root folder, bubblewrap, run
// as root, creates the sandbox's /.flatpak-info in the host's own root folder and leaves it
// there empty, and from then on GLib in every process believes it runs inside Flatpak.
bool bus_exposes_root_folder(std::string_view address);

// Keeps such buses from the sandbox: a bus named in DBUS_SESSION_BUS_ADDRESS or
// AT_SPI_BUS_ADDRESS whose socket lies in the root folder is removed from the environment
// before the first web process starts (the program's own connection, made earlier, stays).
// Prints one line on standard error for each.
void keep_root_folder_from_sandbox();

} // namespace shell
