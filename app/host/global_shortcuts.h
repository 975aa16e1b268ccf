// System-wide key combinations as the core sees them. Abstract so it can be replaced in tests
// (app/host/testing/fake_global_shortcuts.h); the real implementation is the GTK host, on X11 key
// grabs or the desktop portal's global-shortcut service.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/host/result.h"

namespace host {

// A system-wide key combination as the global-shortcut service registers it: modifier bits, one
// key by its W3C UI Events key-code name ("KeyA", "Space", "F12"), and the number presses of it
// are reported with. A desktop that lets the user review or change the program's global
// shortcuts shows them by what they are for: a name that stays the same whatever the keys
// ("show-main") and a description for the user.
struct HotKey {
    enum Modifier : std::uint8_t { alt = 1, control = 2, shift = 4, super = 8 };
    std::uint8_t modifiers = 0;
    std::string key;
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    bool operator==(const HotKey&) const = default;
};

// Why a hot key could not be registered.
struct HotKeyFailure {
    enum class Kind {
        refused, // the service refused this key combination; another program may hold it
        failed,  // the service could not register shortcuts at all; the text says why
    };
    Kind kind = Kind::refused;
    std::string text;
};

using HotKeyOutcomes = std::vector<std::expected<void, HotKeyFailure>>;

// Registering and unregistering are carried out on the thread of the service that takes the keys
// (the event loop's for X11 key grabs, the portal client's own on a Wayland desktop; a caller on
// another thread waits for the result, and the event loop never waits for a portal) and fail with
// the service's error text, for instance when another program holds the key. Presses and
// releases of registered hot keys reach the shell's one shortcut handler with the hot key's id,
// on the service's own thread. The defaults are those of a shell without global shortcuts.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Registers several hot keys in one go (a desktop that asks the user to confirm the
    // program's shortcuts asks once for all of them); one outcome for each, in order. Those
    // that succeed stay registered whatever happens to the others.
    virtual HotKeyOutcomes register_hotkeys(const std::vector<HotKey>& hotkeys) {
        return HotKeyOutcomes(hotkeys.size(),
                              std::unexpected(HotKeyFailure{HotKeyFailure::Kind::refused,
                                                            "global shortcuts are not available"}));
    }
    // Registers several hot keys as register_hotkeys does, without making the caller wait for
    // a service that answers only later (a desktop that first asks the user to confirm the
    // shortcuts): `done` gets the outcomes, once. A service that answers at once calls it on
    // the calling thread before returning (the default: register_hotkeys); one that answers
    // later calls it on a thread of its own, before it carries out any registration asked for
    // after this one. For the event loop's thread, which never waits for such an answer.
    virtual void register_hotkeys_then(const std::vector<HotKey>& hotkeys,
                                       std::function<void(HotKeyOutcomes)> done) {
        done(register_hotkeys(hotkeys));
    }
    // Fails when the hot key is not registered, or with the service's error text.
    virtual Result<void> unregister_hotkey(const HotKey& hotkey) {
        (void)hotkey;
        return std::unexpected("global shortcuts are not available");
    }
};

} // namespace host
