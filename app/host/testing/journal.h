#pragma once

// What the fakes of the host's roles share: one lock, one record of the requests made to them in
// order, and the names of the calls a test makes fail. Each fake inherits it as a virtual base,
// so fakes put together into one host (fake_host.h) keep one record and one list.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace host::testing {

class Journal {
public:
    // Names of calls that fail with the error "refused" ("create_window", "show", "move",
    // "is_visible", "is_focused", "cursor_position", "monitor_from_point", "primary_monitor",
    // "set_theme", "set_always_on_top", "set_skip_taskbar", "add_tray_icon", "set_autostart", ...).
    // Set before the code under test runs.
    std::set<std::string> failing;

    // Every request made so far, in order, as "<request> <subject>" ("create main",
    // "show quick", "add_tray_icon mirel", "register 3", "set_autostart true", "exit");
    // queries are not recorded.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

protected:
    Journal() = default;
    ~Journal() = default;

    // Both with mutex_ held.
    void record(std::string request) { requests_.push_back(std::move(request)); }
    bool fails(const std::string& name) const { return failing.contains(name); }

    std::mutex mutex_;
    std::vector<std::string> requests_;
};

} // namespace host::testing
