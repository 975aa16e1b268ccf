#pragma once

// Global shortcut texts: the keys and modifiers a shortcut can name, and the parser that turns a
// text such as "Control+Alt+Space" into a hot key. Pure: no file, lock or window.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The modifiers of a hot key, as bits.
enum Modifier : std::uint8_t {
    Alt = 1,
    Control = 2,
    Shift = 4,
    Super = 8,
};

// The keys a shortcut can name, by their W3C UI Events key-code names.
enum class Key : std::uint16_t {
    // clang-format off
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Space, Enter, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Escape,
    Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
    Comma, Period, Slash,
    NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
    NumpadEqual,
    CapsLock, NumLock, ScrollLock, PrintScreen, Pause, ContextMenu,
    AudioVolumeDown, AudioVolumeUp, AudioVolumeMute,
    MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
    // clang-format on
};

// How many keys there are: every `Key` is below it.
inline constexpr std::size_t KEY_COUNT = std::size_t(Key::MediaTrackPrevious) + 1;

// The W3C key-code name of a key ("KeyA", "ArrowUp", "F12"). The key names of the pages and of the
// shell's global-shortcut service are held to these by a test.
std::string_view key_name(Key key);

// A system-wide key combination: a set of modifiers and one key. Two hot keys are the same when
// their modifiers and key are the same, however their texts were written; `id` is the number the
// global-shortcut service knows the pair by, and follows from the pair alone.
struct HotKey {
    std::uint8_t modifiers = 0; // Modifier bits
    Key key = Key::Space;

    std::uint32_t id() const { return std::uint32_t{modifiers} << 16 | std::uint16_t(key); }
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

// Parses a shortcut text ("Control+Alt+Space"): none for a text that is empty after trimming
// white space (the shortcut is switched off), a hot key, or the message for the user.
std::expected<std::optional<HotKey>, std::string> parse_shortcut(std::string_view text);

} // namespace settings
