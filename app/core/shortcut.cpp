/*
 * Turns the text of a shortcut into a set of modifiers and one key, and gives a key's canonical
 * name back. parse_shortcut trims the text, leaves the grammar to parse_accelerator, then refuses
 * a combination that would take ordinary typing away. The grammar looks each part up first as a
 * modifier, then as a key, ignoring ASCII case. The lookups rest on constant tables, so there is
 * no shared state and no order of calls to keep.
 */
#include "app/core/shortcut.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "engine/sheet.h"

namespace {

// Folds only A to Z, whatever the locale; other bytes, such as those of a UTF-8 sequence, must
// match exactly. The sizes are compared first because std::equal would otherwise read past the end
// of a shorter `b`.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

struct Name {
    std::string_view name;
    settings::Key key;
};

using settings::Key;

// Canonical names, indexed by the Key's value.
constexpr std::array<std::string_view, settings::KEY_COUNT> KEY_NAMES{
    // clang-format off
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK",
    "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV",
    "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Space", "Enter", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Escape",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",
    "Backquote", "Comma", "Period", "Slash",
    "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal",
    "NumpadEnter", "NumpadEqual",
    "CapsLock", "NumLock", "ScrollLock", "PrintScreen", "Pause", "ContextMenu",
    "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute",
    "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
    // clang-format on
};

// Short forms and single characters accepted besides the canonical names.
constexpr std::array<Name, 34> KEY_ALIASES{{
    {"Up", Key::ArrowUp},
    {"Down", Key::ArrowDown},
    {"Left", Key::ArrowLeft},
    {"Right", Key::ArrowRight},
    {"Esc", Key::Escape},
    {"Return", Key::Enter},
    {"Num0", Key::Numpad0},
    {"Num1", Key::Numpad1},
    {"Num2", Key::Numpad2},
    {"Num3", Key::Numpad3},
    {"Num4", Key::Numpad4},
    {"Num5", Key::Numpad5},
    {"Num6", Key::Numpad6},
    {"Num7", Key::Numpad7},
    {"Num8", Key::Numpad8},
    {"Num9", Key::Numpad9},
    {"NumAdd", Key::NumpadAdd},
    {"NumSubtract", Key::NumpadSubtract},
    {"NumMultiply", Key::NumpadMultiply},
    {"NumDivide", Key::NumpadDivide},
    {"NumDecimal", Key::NumpadDecimal},
    {"NumEnter", Key::NumpadEnter},
    {"NumEqual", Key::NumpadEqual},
    {"-", Key::Minus},
    {"=", Key::Equal},
    {"[", Key::BracketLeft},
    {"]", Key::BracketRight},
    {"\\", Key::Backslash},
    {";", Key::Semicolon},
    {"'", Key::Quote},
    {"`", Key::Backquote},
    {",", Key::Comma},
    {".", Key::Period},
    {"/", Key::Slash},
}};

// A single letter or digit is computed from its offset, so KeyA to KeyZ and Digit0 to Digit9 must
// stay consecutive in the enum: "c" gives KeyA + 2, which is KeyC. Other single characters, such
// as "/", go on to the aliases.
std::optional<Key> find_key(std::string_view part) {
    if (part.size() == 1) {
        const char c = part[0];
        if (c >= 'a' && c <= 'z') {
            return Key(std::size_t(Key::KeyA) + std::size_t(c - 'a'));
        }
        if (c >= 'A' && c <= 'Z') {
            return Key(std::size_t(Key::KeyA) + std::size_t(c - 'A'));
        }
        if (c >= '0' && c <= '9') {
            return Key(std::size_t(Key::Digit0) + std::size_t(c - '0'));
        }
    }
    // The index of the match becomes the key, so KEY_NAMES must follow the order of the enum. The
    // array's size stops a surplus name from compiling, but not two swapped ones.
    for (std::size_t i = 0; i < KEY_NAMES.size(); ++i) {
        if (equals_ignoring_case(part, KEY_NAMES[i])) {
            return Key(i);
        }
    }
    for (const auto& alias : KEY_ALIASES) {
        if (equals_ignoring_case(part, alias.name)) {
            return alias.key;
        }
    }
    return std::nullopt;
}

// Several words share a bit: "CmdOrCtrl" means Control, while "Cmd" alone means Super.
std::optional<std::uint8_t> find_modifier(std::string_view part) {
    struct Word {
        std::string_view word;
        std::uint8_t modifier;
    };
    static constexpr std::array<Word, 12> MODIFIERS{{
        {"Alt", settings::Alt},
        {"Option", settings::Alt},
        {"Ctrl", settings::Control},
        {"Control", settings::Control},
        {"CmdOrCtrl", settings::Control},
        {"CmdOrControl", settings::Control},
        {"CommandOrCtrl", settings::Control},
        {"CommandOrControl", settings::Control},
        {"Shift", settings::Shift},
        {"Super", settings::Super},
        {"Cmd", settings::Super},
        {"Command", settings::Super},
    }};
    for (const auto& m : MODIFIERS) {
        if (equals_ignoring_case(part, m.word)) {
            return m.modifier;
        }
    }
    return std::nullopt;
}

// The accelerator grammar of the global-shortcut service: modifiers joined by "+", the key last.
std::optional<settings::HotKey> parse_accelerator(std::string_view text) {
    // Without a "+" the text must be a key by itself; "Control" fails here because find_key knows
    // no modifier words.
    if (text.find('+') == std::string_view::npos) {
        const auto key = find_key(trim_white_space(text));
        if (!key) {
            return std::nullopt;
        }
        return settings::HotKey{0, *key};
    }
    std::uint8_t modifiers = 0;
    std::optional<Key> key;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        // For the last part `plus` is npos, and substr cuts the oversized length down to the end
        // of the text.
        const auto part = trim_white_space(text.substr(start, plus - start));
        // A leading, trailing or doubled "+" leaves an empty part. A key that is already set means
        // something follows it, which refuses both "KeyA+Control" and "Control+A+B".
        if (part.empty() || key) {
            return std::nullopt;
        }
        if (const auto modifier = find_modifier(part)) {
            // Setting bits makes order and repeats irrelevant: "Ctrl+Ctrl+Alt" gives 2 | 2 | 1 =
            // 3.
            modifiers |= *modifier;
        } else if (const auto k = find_key(part)) {
            key = *k;
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) {
            break;
        }
        // After a trailing "+" this equals the text's length, which substr still accepts; the next
        // round then meets the empty part.
        start = plus + 1;
    }
    // Reached when all parts were modifiers, as in "Control+Alt".
    if (!key) {
        return std::nullopt;
    }
    return settings::HotKey{modifiers, *key};
}

// Relies on F1 to F24 being consecutive in the enum.
bool is_function_key(Key key) {
    return key >= Key::F1 && key <= Key::F24;
}

} // namespace

namespace settings {

// The index isn't checked, so `key` must be one of the enumerators. The view points into a string
// literal and stays valid for the whole run.
std::string_view key_name(Key key) {
    return KEY_NAMES[static_cast<std::size_t>(key)];
}

std::expected<std::optional<HotKey>, std::string> parse_shortcut(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) {
        // This is a success holding no hot key, not an error: callers must test the outer result
        // and then the inner one.
        return std::nullopt;
    }
    const auto hot_key = parse_accelerator(trimmed);
    if (!hot_key) {
        return std::unexpected(fmt::format("“{}” isn't a valid shortcut", trimmed));
    }
    // Shift doesn't count, since Shift with a letter is plain typing: for "Shift+KeyA" the test is
    // 4 & 11 = 0. Function keys type no text, so they pass with Shift or with no modifier.
    if ((hot_key->modifiers & (Control | Alt | Super)) != 0 || is_function_key(hot_key->key)) {
        return hot_key;
    }
    return std::unexpected(
        fmt::format("“{}” needs {}: without one it would block typing in other apps", trimmed,
                    "Ctrl, Alt or Super"));
}

} // namespace settings
