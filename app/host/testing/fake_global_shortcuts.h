#pragma once

// A stand-in for the global-shortcut service: registrations recorded as "register <id>" and
// "unregister <id>", keys another program holds, a desktop without the service, and a service
// that answers only when the test says so.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/host/global_shortcuts.h"
#include "app/host/testing/journal.h"

namespace host::testing {

class FakeGlobalShortcuts : public virtual GlobalShortcuts, public virtual Journal {
public:
    // Hot keys (by id) that another program holds: registering them fails with "BadAccess".
    std::set<std::uint32_t> taken_hotkeys;
    // A desktop with no way to register global shortcuts: every registration fails with this
    // text, not as a refusal of its keys.
    std::optional<std::string> no_global_shortcuts;
    // A shortcut service that answers later (a desktop asking the user first): a registration
    // started with register_hotkeys_then waits until answer_hotkeys.
    bool hotkeys_answer_later = false;

    // The hot keys registered now, by id, in registration order.
    std::vector<std::uint32_t> hotkeys() {
        std::lock_guard lock(mutex_);
        return hotkeys_;
    }

    // Answers the registrations started with register_hotkeys_then, in order; false when none
    // waits.
    bool answer_hotkeys() {
        decltype(waiting_) waiting;
        {
            std::lock_guard lock(mutex_);
            waiting = std::exchange(waiting_, {});
        }
        for (auto& [hotkeys, done] : waiting) {
            done(register_hotkeys(hotkeys));
        }
        return !waiting.empty();
    }

    HotKeyOutcomes register_hotkeys(const std::vector<HotKey>& hotkeys) override {
        std::lock_guard lock(mutex_);
        HotKeyOutcomes outcomes;
        for (const auto& hotkey : hotkeys) {
            record("register " + std::to_string(hotkey.id));
            outcomes.push_back(register_one(hotkey));
        }
        return outcomes;
    }
    void register_hotkeys_then(const std::vector<HotKey>& hotkeys,
                               std::function<void(HotKeyOutcomes)> done) override {
        if (!hotkeys_answer_later) {
            GlobalShortcuts::register_hotkeys_then(hotkeys, std::move(done));
            return;
        }
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(hotkeys, std::move(done));
    }
    Result<void> unregister_hotkey(const HotKey& hotkey) override {
        std::lock_guard lock(mutex_);
        record("unregister " + std::to_string(hotkey.id));
        const auto at = std::find(hotkeys_.begin(), hotkeys_.end(), hotkey.id);
        if (at == hotkeys_.end()) {
            return std::unexpected("not registered");
        }
        hotkeys_.erase(at);
        return {};
    }

private:
    std::expected<void, HotKeyFailure> register_one(const HotKey& hotkey) {
        if (no_global_shortcuts) {
            return std::unexpected(
                HotKeyFailure{HotKeyFailure::Kind::failed, *no_global_shortcuts});
        }
        if (taken_hotkeys.contains(hotkey.id)) {
            return std::unexpected(HotKeyFailure{HotKeyFailure::Kind::refused, "BadAccess"});
        }
        if (std::find(hotkeys_.begin(), hotkeys_.end(), hotkey.id) != hotkeys_.end()) {
            return std::unexpected(
                HotKeyFailure{HotKeyFailure::Kind::refused, "already registered"});
        }
        hotkeys_.push_back(hotkey.id);
        return {};
    }

    std::vector<std::uint32_t> hotkeys_;
    std::vector<std::pair<std::vector<HotKey>, std::function<void(HotKeyOutcomes)>>> waiting_;
};

} // namespace host::testing
