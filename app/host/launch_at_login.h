// Launch at login as the core sees it: whether the desktop starts the program when the user logs
// in. Abstract so it can be replaced in tests (app/host/testing/fake_launch_at_login.h); the real
// implementation is the GTK host on the desktop's autostart entries or the background portal.
#pragma once

#include "app/host/result.h"

namespace host {

// Each call blocks until the service has answered and fails with the service's error text. The
// defaults are those of a shell without the service.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;

    // Whether the desktop starts the program at login.
    virtual Result<bool> autostart_enabled() {
        return std::unexpected("launch at login is not available");
    }
    // Switches it on or off.
    virtual Result<void> set_autostart(bool on) {
        (void)on;
        return std::unexpected("launch at login is not available");
    }
};

} // namespace host
