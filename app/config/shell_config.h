#pragma once

// The build-time configuration record of the application. Compiled into the program, never
// read from or written to a file; the shell builds its application context from it at start and
// treats it as read-only for the rest of the run. Whatever the user can change lives in the
// settings and state files instead.

#include "app/config/content_policy.h"
#include "app/config/semver.h"
#include "app/config/window_access.h"
#include "app/config/window_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// The product's name: the main window's title and the name in the package information.
inline constexpr std::string_view PRODUCT_NAME = "Mirel";

struct Identity {
    std::string product_name;         // "Mirel": main window title, package information
    SemVer version;                   // 0.2.0; the updater compares offers with it
    std::string identifier;           // reverse-domain id, fixed at build time; names the
                                      // configuration and data folders and the D-Bus name
    std::string package_name;         // "mirel-app", also the executable's name
    std::vector<std::string> authors; // empty
    std::string description;          // one line, package information only
};

struct UpdaterConfig {
    // The HTTPS release-document address; its path is "/mirel/latest.json".
    std::string endpoint;
    // The base64 text (152 characters) of a minisign public-key file: its untrusted comment
    // line naming the key id, then the key line.
    std::string public_key;
    // A downloaded package's signature must name the version the endpoint announced.
    bool require_signed_version = true;
};

struct ShellConfig {
    Identity identity;
    // The windows the shell creates itself: the rows of the window table created by the
    // shell, just "main".
    std::vector<WindowConfig> windows;
    ContentPolicy policy; // ContentPolicy::release()
    UpdaterConfig updater;
    WindowAccess access;
};

// The record of this build. The endpoint and key come from the build settings
// MIREL_UPDATE_ENDPOINT and MIREL_UPDATE_PUBKEY, the identifier from MIREL_APP_ID.
// Built afresh on every call (cheap); never fails.
ShellConfig build_config();

// The window of the record with this label, or null.
const WindowConfig* find_window(const ShellConfig& config, std::string_view label);

} // namespace config
