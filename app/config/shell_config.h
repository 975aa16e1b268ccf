#pragma once

// The build-time configuration record of the application. Compiled into the program, never
// read from or written to a file; the shell builds its application context from it at start and
// treats it as read-only for the rest of the run. Whatever the user can change lives in the
// settings and state files instead.

#include "app/config/content_policy.h"
#include "app/config/semver.h"
#include "app/config/window_access.h"

#include <optional>
#include <string>
#include <vector>

namespace config {

struct Size {
    double width = 0; // logical pixels
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    double x = 0; // logical pixels
    double y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Identity {
    std::string product_name;         // "Mirel": main window title, package information
    SemVer version;                   // 0.2.0; the updater compares offers with it
    std::string identifier;           // reverse-domain id, fixed at build time; names the
                                      // configuration and data folders and the D-Bus name
    std::string package_name;         // "mirel-app", also the executable's name
    std::vector<std::string> authors; // empty
    std::string description;          // one line, package information only
};

// macOS title bar styles. Without effect on Linux, where the window keeps the system's frame.
enum class TitleBarStyle { Visible, Transparent, Overlay };

// A window the shell creates by itself from the record. Only "main" is such a window; the core
// creates the others.
struct WindowConfig {
    std::string label;                // "main"
    std::string page;                 // asset path of its page: "index.html"
    std::string title;                // "Mirel"
    Size size;                        // 1100 × 720
    std::optional<Size> min_size;     // 560 × 360
    std::optional<Size> max_size;     // none
    std::optional<Position> position; // none: centred on the screen
    bool center = true;
    bool visible = false; // created hidden; start-up shows or stows it
    bool resizable = true;
    bool decorations = true; // the system's frame and title bar
    bool fullscreen = false;
    // macOS only (no effect on Linux):
    TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
    bool hidden_title = true;
    Position traffic_light_position{16, 28};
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
    std::vector<WindowConfig> windows; // the windows the shell creates itself: just "main"
    ContentPolicy policy;              // ContentPolicy::release()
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
