#pragma once

// A stand-in for the launch-at-login service: asking is not recorded, switching is
// ("set_autostart true").

#include <optional>

#include "app/host/launch_at_login.h"
#include "app/host/testing/journal.h"

namespace host::testing {

class FakeLaunchAtLogin : public virtual LaunchAtLogin, public virtual Journal {
public:
    // What the service answers; none: asking fails.
    std::optional<bool> autostart = false;

    Result<bool> autostart_enabled() override {
        std::lock_guard lock(mutex_);
        if (!autostart) {
            return std::unexpected("refused");
        }
        return *autostart;
    }
    Result<void> set_autostart(bool on) override {
        std::lock_guard lock(mutex_);
        record(on ? "set_autostart true" : "set_autostart false");
        if (fails("set_autostart")) {
            return std::unexpected("refused");
        }
        autostart = on;
        return {};
    }
};

} // namespace host::testing
