/*
 * Implements host::Host in memory, so code that drives windows can be checked without a desktop.
 * Requests on an existing window pass through request, which records, may refuse, and only then
 * changes the sets; is_visible and is_focused pass through query, which reads those sets and
 * records nothing. One mutex guards the fields inside the methods, because tasks on runtime_ may
 * call in from other threads. Tests reach the public fields without that lock, so they should do
 * so only while no task is using the host.
 */
#pragma once

// A stand-in for the desktop that records every window request in order and answers queries from
// fields a test sets: which windows exist, which are visible or focused, whether the tray icon
// exists, where the pointer is, which monitors there are, and which calls fail.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/host/host.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"

namespace fake {

class RecordingHost final : public host::Host {
public:
    RecordingHost() : runtime_(2, 2) {}
    // Stopped in the destructor body, while the members are still alive: state_ is declared after
    // runtime_ and so is destroyed before it.
    ~RecordingHost() override { runtime_.stop(); }

    // ----- What the test sets up -----
    std::set<std::string> windows;
    // A label here counts only while it is also in windows, because query refuses labels without a
    // window.
    std::set<std::string> visible;
    std::set<std::string> focused;
    bool tray_icon = false;
    // Holds a result, so a test can also store an error of its own here; failing is looked at
    // first.
    host::Result<host::PhysicalPosition> cursor = host::PhysicalPosition{0, 0};
    std::vector<host::Monitor> monitors;
    std::optional<host::Monitor> primary;
    // Names of calls that fail with the error "refused" ("move", "cursor_position",
    // "monitor_from_point", "primary_monitor", "create_window", "is_visible", "is_focused", ...).
    std::set<std::string> failing;

    // ----- What the test reads -----
    // Every request and creation in order, as "<request> <label>".
    std::vector<std::string> calls;
    // Only windows that were really made; calls also lists the refused attempts.
    std::vector<host::WindowDescription> created;
    std::vector<host::PhysicalPosition> moves;
    struct Event {
        std::optional<std::string> target;
        std::string name;
        std::string payload;
    };
    std::vector<Event> events;
    // Empty until exit is called, which records the status and lets the test go on.
    std::optional<int> exit_status;

    host::Result<void> create_window(const host::WindowDescription& d) override {
        std::lock_guard lock(mutex_);
        calls.push_back("create " + d.label);
        if (failing.contains("create_window")) {
            return std::unexpected("refused");
        }
        if (!windows.insert(d.label).second) {
            return std::unexpected("a window labelled " + d.label + " exists");
        }
        created.push_back(d);
        if (d.visible) {
            visible.insert(d.label);
        }
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows.contains(std::string(label));
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        // Sorted by label, not by creation, as the set keeps them.
        return {windows.begin(), windows.end()};
    }
    host::Result<void> show(std::string_view label) override {
        return request("show", label, [&] { visible.insert(std::string(label)); });
    }
    host::Result<void> hide(std::string_view label) override {
        return request("hide", label, [&] { visible.erase(std::string(label)); });
    }
    host::Result<void> focus(std::string_view label) override {
        // Replaces the whole set, so focusing one window takes the focus from the others.
        return request("focus", label, [&] { focused = {std::string(label)}; });
    }
    host::Result<void> minimize(std::string_view label) override {
        return request("minimize", label, [] {});
    }
    host::Result<void> unminimize(std::string_view label) override {
        return request("unminimize", label, [] {});
    }
    host::Result<void> move(std::string_view label, host::PhysicalPosition p) override {
        return request("move", label, [&] { moves.push_back(p); });
    }
    host::Result<void> close(std::string_view label) override {
        return request("close", label, [&] { windows.erase(std::string(label)); });
    }
    host::Result<bool> is_visible(std::string_view label) override {
        return query("is_visible", label, visible);
    }
    host::Result<bool> is_focused(std::string_view label) override {
        return query("is_focused", label, focused);
    }
    // The same answer for each label, with no look at windows or failing.
    host::Result<host::PhysicalPosition> outer_position(std::string_view) override {
        return host::PhysicalPosition{};
    }
    host::Result<double> scale_factor(std::string_view) override { return 1.0; }
    host::Result<host::PhysicalPosition> cursor_position() override {
        std::lock_guard lock(mutex_);
        if (failing.contains("cursor_position")) {
            return std::unexpected("refused");
        }
        return cursor;
    }
    host::Result<std::optional<host::Monitor>>
    monitor_from_point(host::PhysicalPosition p) override {
        std::lock_guard lock(mutex_);
        if (failing.contains("monitor_from_point")) {
            return std::unexpected("refused");
        }
        for (const auto& m : monitors) {
            // The left and top edges belong to a monitor, the right and bottom ones do not: with x
            // -1920 and width 1920, p.x -1 gives 1919 and is inside, while 0 gives 1920 and is
            // outside. Subtracting in 64 bits keeps far-apart coordinates from overflowing.
            if (p.x >= m.x && p.y >= m.y && p.x - std::int64_t{m.x} < m.width &&
                p.y - std::int64_t{m.y} < m.height) {
                return m;
            }
        }
        // No monitor at the point is a success holding nothing, unlike the refused error above.
        return std::optional<host::Monitor>{};
    }
    host::Result<std::optional<host::Monitor>> primary_monitor() override {
        std::lock_guard lock(mutex_);
        if (failing.contains("primary_monitor")) {
            return std::unexpected("refused");
        }
        return primary;
    }
    bool has_tray_icon(std::string_view id) override {
        std::lock_guard lock(mutex_);
        return tray_icon && id == "mirel";
    }
    void emit_json(const host::EventTarget& target, std::string_view event,
                   std::string payload) override {
        std::lock_guard lock(mutex_);
        events.push_back({target.label, std::string(event), std::move(payload)});
    }
    // Runs at once on the calling thread and without the mutex, so the function may call the host
    // again.
    void run_on_main(std::function<void()> function) override { function(); }
    void exit(int status) override {
        std::lock_guard lock(mutex_);
        calls.push_back("exit");
        exit_status = status;
    }
    host::Runtime& runtime() override { return runtime_; }
    host::StateRegistry& state() override { return state_; }

    // The recorded calls without the queries, for comparing sequences.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return calls;
    }

private:
    // Recording comes first, so a failed request still shows in calls. The effect runs with mutex_
    // held and must touch the fields directly; calling a method that locks again would deadlock.
    host::Result<void> request(const std::string& name, std::string_view label,
                               const std::function<void()>& effect) {
        std::lock_guard lock(mutex_);
        calls.push_back(name + " " + std::string(label));
        if (failing.contains(name)) {
            return std::unexpected("refused");
        }
        if (!windows.contains(std::string(label))) {
            return std::unexpected("no window labelled " + std::string(label));
        }
        effect();
        return {};
    }
    host::Result<bool> query(const std::string& name, std::string_view label,
                             const std::set<std::string>& set) {
        std::lock_guard lock(mutex_);
        // A missing window gives the same error as a planned failure, where request names the
        // label.
        if (failing.contains(name) || !windows.contains(std::string(label))) {
            return std::unexpected("refused");
        }
        return set.contains(std::string(label));
    }

    std::mutex mutex_;
    host::Runtime runtime_;
    host::StateRegistry state_;
};

} // namespace fake
