#pragma once

// The user's settings record and everything that turns it into JSON and back: the defaults, the
// checks a record must pass, the tolerant reading of settings.json's value, the strict
// application of a patch from a page, and the compact and pretty JSON forms. Every function here
// is pure: it touches no file, lock or window. The shortcut texts the record holds are read by
// shortcut.h; settings.json's text is read into a value by json_read.h.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/styles.h"

// Where the program shows itself: tray icon and taskbar button, tray icon only, taskbar button
// only. Each choice is held as the position of its word ("both", "menubar", "dock").
enum class ShowIn : std::uint8_t { Both, Menubar, Dock };

// "system" follows the desktop; "light" and "dark" are fixed.
enum class Theme : std::uint8_t { System, Light, Dark };

// Editor font of the pages: "jetbrains", "sfmono", "menlo", "system".
enum class EditorFont : std::uint8_t { Jetbrains, Sfmono, Menlo, System };

// Editor row height of the pages: "compact", "comfortable".
enum class LineSpacing : std::uint8_t { Compact, Comfortable };

// Which copy text a click on a result copies: "formatted", "plain".
enum class CopyAs : std::uint8_t { Formatted, Plain };

// The 25 user settings, in the order of their keys in every JSON form. A plain value: it owns its
// texts and is copied whenever it is handed out.
struct Settings {
    bool open_at_login = false;
    bool reopen_last_sheet = true;
    ShowIn show_in = ShowIn::Both;
    std::string shortcut_show = "Control+Alt+Space";
    std::string shortcut_quick = "Control+Alt+Shift+Space";
    bool keep_on_top = false;
    bool hide_on_blur = false;
    bool check_updates = true;
    Theme theme = Theme::System;
    EditorFont font = EditorFont::Jetbrains;
    std::uint8_t font_size = 14;
    LineSpacing line_spacing = LineSpacing::Comfortable;
    bool syntax_highlighting = true;
    bool line_numbers = false;
    bool highlight_current_line = true;
    NumberFormat number_format = NumberFormat::En;
    bool accept_both_separators = true;
    std::uint8_t decimals = 6;
    std::uint16_t kb_bytes = 1000;
    DateFormat date_format = DateFormat::Long;
    CopyAs copy_as = CopyAs::Formatted;
    bool copy_includes_unit = true;
    std::string sheets_folder;
    std::string globals;
    bool new_sheet_date_header = false;

    // Equal when all 25 fields are equal, texts compared byte for byte.
    friend bool operator==(const Settings&, const Settings&) = default;

    // Every default, with `sheets_folder` as the sheets folder (bytes that are not valid UTF-8
    // become U+FFFD).
    static Settings defaults(const std::filesystem::path& sheets_folder);

    // Tolerant reading of settings.json's value: keeps every member that is valid on top of the
    // record built so far, in byte order of the keys, and silently drops the rest. A value that is
    // not an object gives the defaults. Never fails.
    static Settings from_file_value(const nlohmann::json& value, const Settings& defaults);

    // Strict application of a patch from a page: the whole patch is refused at the first foreign
    // key or invalid value (byte order of the keys) or when the merged record fails `validate`.
    // Returns the message for the user.
    std::expected<Settings, std::string> merged(const nlohmann::json& patch) const;

    // The checks a record must pass, in a fixed order; the first failure's message.
    std::expected<void, std::string> validate() const;

    // The record as a JSON object of its 25 keys, in field order, with the values of the compact
    // form.
    nlohmann::ordered_json to_map() const;
};

namespace settings {

// The JSON forms of the record. Compact: no whitespace at all (command replies and events).
// Pretty: settings.json, 27 lines, no final line break.
std::string to_compact_json(const Settings& settings);
std::string to_pretty_json(const Settings& settings);

// The pretty form of any flat JSON object (one member per line, two-space indentation, ": ", no
// final line break); state.json is written with it too.
std::string pretty_object(const nlohmann::ordered_json& object);

} // namespace settings
