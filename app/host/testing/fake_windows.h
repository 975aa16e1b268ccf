/*
 * Calls that change an existing window pass through request(), which records the call, decides
 * whether it fails and only then applies the effect handed to it. Questions about visibility and
 * focus go through query(), which records nothing. create_window() has its own path because it
 * needs the label to be absent, not present. All of them hold the journal's one lock while they
 * work, so the recorded order matches the order in which state changed.
 */
#pragma once

// A stand-in for the program's windows: records every request and creation in order ("create
// main", "show quick", "set_theme 2 quick") and answers queries from the sets a test fills.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/testing/journal.h"
#include "app/host/windows.h"

namespace host::testing {

class FakeWindows : public virtual Windows, public virtual Journal {
public:
    // ----- What the test sets up, before the code under test runs -----
    std::set<std::string> windows; // also grown by create_window, shrunk by close
    // A label here or in `focused` counts only if it is also in `windows`; otherwise is_visible()
    // and is_focused() fail instead of answering true.
    std::set<std::string> visible;
    std::set<std::string> focused;

    // ----- What the test reads -----
    std::vector<WindowDescription> created() {
        std::lock_guard lock(mutex_);
        return created_;
    }
    std::vector<PhysicalPosition> moves() {
        std::lock_guard lock(mutex_);
        return moves_;
    }
    // Each window's flags and theme as last set.
    std::optional<bool> always_on_top(const std::string& label) {
        // Nothing means that no call to set the flag has succeeded for this label, which differs
        // from a flag set to false.
        std::lock_guard lock(mutex_);
        return found(always_on_top_, label);
    }
    std::optional<bool> skip_taskbar(const std::string& label) {
        std::lock_guard lock(mutex_);
        return found(skip_taskbar_, label);
    }
    std::optional<WindowTheme> theme(const std::string& label) {
        std::lock_guard lock(mutex_);
        return found(themes_, label);
    }

    // ----- The role -----
    Result<void> create_window(const WindowDescription& d) override {
        std::lock_guard lock(mutex_);
        // Recorded before the checks, so a refused or duplicate creation still shows in
        // requests(), while created() lists successes only.
        record("create " + d.label);
        if (fails("create_window")) {
            return std::unexpected("refused");
        }
        // One step both tests and claims the label: insert() reports false when it was already
        // there, and the set is then unchanged.
        if (!windows.insert(d.label).second) {
            return std::unexpected("a window labelled " + d.label + " exists");
        }
        created_.push_back(d);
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
        // The labels come out in the set's sorted order, not in order of creation.
        return {windows.begin(), windows.end()};
    }
    Result<void> show(std::string_view label) override {
        return request("show", label, [&] { visible.insert(std::string(label)); });
    }
    Result<void> hide(std::string_view label) override {
        return request("hide", label, [&] { visible.erase(std::string(label)); });
    }
    Result<void> focus(std::string_view label) override {
        // Assigning the whole set takes the focus from any other window, as one window at most has
        // it after this call.
        return request("focus", label, [&] { focused = {std::string(label)}; });
    }
    Result<void> minimize(std::string_view label) override {
        return request("minimize", label, [] {});
    }
    Result<void> unminimize(std::string_view label) override {
        return request("unminimize", label, [] {});
    }
    Result<void> move(std::string_view label, PhysicalPosition p) override {
        // Only the position is kept; which window moved is found in the journal, which also holds
        // the failed moves.
        return request("move", label, [&] { moves_.push_back(p); });
    }
    Result<void> close(std::string_view label) override {
        return request("close", label, [&] { windows.erase(std::string(label)); });
    }
    Result<bool> is_visible(std::string_view label) override {
        return query("is_visible", label, visible);
    }
    Result<bool> is_focused(std::string_view label) override {
        return query("is_focused", label, focused);
    }
    // Recorded as "set_always_on_top true main", "set_theme 2 quick".
    Result<void> set_always_on_top(std::string_view label, bool on) override {
        // With the value in the name, a test can refuse one direction by listing
        // "set_always_on_top false" in `failing`, or both by listing "set_always_on_top".
        return request(on ? "set_always_on_top true" : "set_always_on_top false", label,
                       [&] { always_on_top_[std::string(label)] = on; });
    }
    Result<void> set_skip_taskbar(std::string_view label, bool skip) override {
        return request(skip ? "set_skip_taskbar true" : "set_skip_taskbar false", label,
                       [&] { skip_taskbar_[std::string(label)] = skip; });
    }
    Result<void> set_theme(std::string_view label, WindowTheme theme) override {
        return request("set_theme " + std::to_string(int(theme)), label,
                       [&] { themes_[std::string(label)] = theme; });
    }

private:
    // For a name without a space, find() gives npos and substr() the whole name, so the second
    // look into `failing` merely repeats the first.
    template <class Effect>
    Result<void> request(const std::string& name, std::string_view label, const Effect& effect) {
        std::lock_guard lock(mutex_);
        record(name + " " + std::string(label));
        // "set_theme 2" fails when "set_theme" does.
        if (fails(name) || fails(name.substr(0, name.find(' ')))) {
            return std::unexpected("refused");
        }
        if (!windows.contains(std::string(label))) {
            return std::unexpected("no window labelled " + std::string(label));
        }
        // Runs with mutex_ held, which is not recursive: an effect must touch the fields directly
        // and never call a method that locks.
        effect();
        return {};
    }
    Result<bool> query(const std::string& name, std::string_view label,
                       const std::set<std::string>& set) {
        std::lock_guard lock(mutex_);
        // An unknown window gives the same "refused" as a forced failure here, whereas request()
        // names the missing label.
        if (fails(name) || !windows.contains(std::string(label))) {
            return std::unexpected("refused");
        }
        return set.contains(std::string(label));
    }
    // Call with mutex_ held. The value is returned as a copy, so it stays valid once the lock is
    // released.
    template <class T>
    static std::optional<T> found(const std::map<std::string, T>& map, const std::string& key) {
        const auto at = map.find(key);
        return at == map.end() ? std::nullopt : std::optional<T>(at->second);
    }

    std::vector<WindowDescription> created_;
    std::vector<PhysicalPosition> moves_;
    std::map<std::string, bool> always_on_top_;
    std::map<std::string, bool> skip_taskbar_;
    std::map<std::string, WindowTheme> themes_;
};

} // namespace host::testing
