/*
 * Works out from a D-Bus address alone whether its socket lies directly in the root folder, and
 * unsets the bus variables for which it does. No socket has to exist for the check, but a relative
 * path makes the answer depend on the current working folder.
 */
#include "app/shell/sandbox.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <glib.h>

#include "app/host/diagnostics.h"

namespace shell {

bool bus_exposes_root_folder(std::string_view address) {
    if (!address.starts_with("unix:")) {
        return false;
    }
    // As WebKit reads it: the first "path=" up to the next comma.
    const auto start = address.find("path=");
    if (start == std::string_view::npos) {
        return false;
    }
    const auto value = address.substr(start + 5);
    const std::filesystem::path socket(std::string(value.substr(0, value.find(','))));
    std::error_code error;
    const auto absolute = std::filesystem::absolute(socket, error).lexically_normal();
    // The root is its own parent, so "unix:path=/" would pass the comparison; has_filename rules
    // it out.
    return !error && absolute.has_filename() && absolute.parent_path() == "/";
}

void keep_root_folder_from_sandbox() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
        const char* address = g_getenv(name);
        if (address != nullptr && bus_exposes_root_folder(address)) {
            host::diagnose(std::string("the bus in ") + name +
                           " has its socket in the root folder; the web pages' sandbox gets no "
                           "access to it");
            g_unsetenv(name);
        }
    }
}

} // namespace shell
