#pragma once

// A stand-in for the tray: one icon at most, recorded as "add_tray_icon mirel" and
// "remove_tray_icon mirel"; an added icon exists at once.

#include <optional>
#include <string>
#include <string_view>

#include "app/host/testing/journal.h"
#include "app/host/tray_icons.h"

namespace host::testing {

class FakeTrayIcons : public virtual TrayIcons, public virtual Journal {
public:
    // Whether the icon "mirel" exists; set by a test for a tray the program did not add.
    bool tray_icon = false;

    // The icon last added, while it exists.
    std::optional<TrayIcon> tray() {
        std::lock_guard lock(mutex_);
        return tray_;
    }

    bool has_tray_icon(std::string_view id) override {
        std::lock_guard lock(mutex_);
        return tray_icon && id == "mirel";
    }
    Result<void> add_tray_icon(const TrayIcon& icon) override {
        std::lock_guard lock(mutex_);
        record("add_tray_icon " + icon.id);
        if (fails("add_tray_icon")) {
            return std::unexpected("refused");
        }
        tray_ = icon;
        tray_icon = true;
        return {};
    }
    Result<void> remove_tray_icon(std::string_view id) override {
        std::lock_guard lock(mutex_);
        record("remove_tray_icon " + std::string(id));
        tray_.reset();
        tray_icon = false;
        return {};
    }

private:
    std::optional<TrayIcon> tray_;
};

} // namespace host::testing
