/*
 * Converts settings to and from JSON through one table, `FIELDS`, which pairs each key with a
 * reader and a writer. There are two ways in: `from_file_value` keeps the members it can use and
 * leaves the others at their defaults, while `merged` refuses the whole patch with a message at
 * the first bad member. Both read through the `read_value` overloads, which check types and choice
 * words, and then call `validate` for the rules a type can't express. `to_map` goes the other way,
 * and `merged` also uses its output to check that the result stays within the file size limit.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/core/shortcut.h"
#include "app/core/storage.h"
#include "expected/try.h"
#include "utf8/utf8.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------------------------
// Choice words

template <class T> struct Words;
// In each of these lists a word's position is the numeric value of its choice: `word_of` indexes
// the list with the enum value and `read_value` casts the position back, so "dock" stands for the
// value 2. A list and its enum must change together, or stored words would come to mean other
// choices.
template <> struct Words<ShowIn> {
    static constexpr std::array<std::string_view, 3> list{"both", "menubar", "dock"};
};
template <> struct Words<Theme> {
    static constexpr std::array<std::string_view, 3> list{"system", "light", "dark"};
};
template <> struct Words<EditorFont> {
    static constexpr std::array<std::string_view, 4> list{"jetbrains", "sfmono", "menlo", "system"};
};
template <> struct Words<LineSpacing> {
    static constexpr std::array<std::string_view, 2> list{"compact", "comfortable"};
};
template <> struct Words<NumberFormat> {
    static constexpr std::array<std::string_view, 3> list{"en", "ro", "space"};
};
template <> struct Words<DateFormat> {
    static constexpr std::array<std::string_view, 3> list{"long", "numeric", "iso"};
};
template <> struct Words<CopyAs> {
    static constexpr std::array<std::string_view, 2> list{"formatted", "plain"};
};

template <class T> std::string_view word_of(T choice) {
    return Words<T>::list[static_cast<std::size_t>(choice)];
}

// "`a` or `b`" for two words, "one of `a`, `b`, `c`" for more.
std::string expected_words(std::span<const std::string_view> words) {
    if (words.size() == 2) {
        return fmt::format("`{}` or `{}`", words[0], words[1]);
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Describing a value that was refused

// A floating-point number in plain decimal notation with at least one fractional digit, as in
// "14.0" or "0.0001": the shortest digits that read back as the same number.
std::string describe_float(double value) {
    // NaN is the only value that differs from itself. It and the infinities are dealt with first
    // because their text has no digits and exponent to take apart below.
    if (value != value) {
        return "NaN";
    }
    if (value == std::numeric_limits<double>::infinity()) {
        return "inf";
    }
    if (value == -std::numeric_limits<double>::infinity()) {
        return "-inf";
    }
    // The shortest scientific form of a double takes at most 24 characters, so the buffer always
    // suffices and `ec` needs no look.
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // Takes the number apart: 14.5 arrives as "1.45e+01" and becomes the digits "145" and the
    // exponent 1.
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // `to_chars` writes a plus sign before an exponent that isn't negative, but `from_chars`
    // doesn't accept one and would leave the exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // The point goes after digit number exponent + 1.
    const int point = exponent + 1;
    if (point <= 0) {
        // The number is below 1: 0.0001 is "1e-04", so the point is at -3 and three zeros go
        // between "0." and the "1".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // No digits are left for the fraction: 14 has the digits "14" and the point at 2, giving
        // "14.0"; 100 has the digit "1" and the point at 3, so two zeros are added first.
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // The point falls among the digits: "145" with the point at 2 gives "14.5".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// A string in double quotes with backslash escapes for the quote, the backslash and control
// characters.
std::string describe_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// What kind of value was found, for "invalid type" and "invalid value" reasons.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", describe_float(value.get<double>()));
    case json::value_t::string:
        return "string " + describe_string(value.get_ref<const std::string&>());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::null:
    case json::value_t::discarded:
        break;
    }
    return "null";
}

// The text "14" given for a u8 field reads: invalid type: string "14", expected u8.
std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// ---------------------------------------------------------------------------------------------
// Reading one field's value

using ReadResult = std::expected<void, std::string>;

// Nothing is coerced: 1 and "true" are refused. Like the other overloads, it writes to `out` only
// on success.
ReadResult read_value(bool& out, const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    out = value.get<bool>();
    return {};
}

// Reads a whole number that fits T; `name` is the type's name for the message. A number of the
// right kind but out of range, such as 300 or -1 for a u8, is an invalid value, while a
// floating-point 14.0 is an invalid type even though it is whole.
template <class T> ReadResult read_unsigned(T& out, const json& value, std::string_view name) {
    // A value built in the program rather than parsed may hold a non-negative number as signed.
    const bool non_negative =
        value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (non_negative) {
        // Compared at full width before narrowing: cast straight to 8 bits, 300 would turn into 44
        // and be accepted.
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) {
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected {}", n, name));
        }
        out = static_cast<T>(n);
        return {};
    }
    if (value.is_number_integer()) { // negative
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}",
                                           value.get<std::int64_t>(), name));
    }
    return std::unexpected(invalid_type(value, name));
}

ReadResult read_value(std::uint8_t& out, const json& value) {
    return read_unsigned(out, value, "u8");
}

ReadResult read_value(std::uint16_t& out, const json& value) {
    return read_unsigned(out, value, "u16");
}

ReadResult read_value(std::string& out, const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    out = value.get<std::string>();
    return {};
}

// A choice is its word as a string, or an object whose only member is named by the word and
// holds null.
template <class T>
requires requires {
    // `Words` has no general definition, so this overload exists only for types with a word list;
    // the others are served by the plain overloads above.
    Words<T>::list;
}
ReadResult read_value(T& out, const json& value) {
    const auto& words = Words<T>::list;
    // Refers to the string or key inside `value`, so no copy is made and `value` must outlive it.
    std::string_view word;
    if (value.is_string()) {
        word = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        if (value.size() != 1) {
            return std::unexpected("invalid value: map, expected map with a single key");
        }
        word = value.begin().key();
    } else {
        return std::unexpected(invalid_type(value, "string or map"));
    }
    const auto it = std::find(words.begin(), words.end(), word);
    if (it == words.end()) {
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected {}", word, expected_words(words)));
    }
    // Checked after the word, so an unknown word is what gets reported when both are wrong. "dark"
    // and {"dark": null} give the same theme; {"dark": 1} is refused here.
    if (value.is_object() && !value.begin().value().is_null()) {
        return std::unexpected(invalid_type(value.begin().value(), "unit"));
    }
    out = static_cast<T>(it - words.begin());
    return {};
}

// The counterpart of `read_value`: what it gives for a valid field reads back as the same field
// value. A choice becomes its word, a small integer an unsigned JSON number, and the rest are
// stored as they are.
template <class T> json to_value(const T& field) {
    if constexpr (requires { Words<T>::list; }) {
        return std::string(word_of(field));
    } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
        return static_cast<std::uint64_t>(field);
    } else {
        return field;
    }
}

// ---------------------------------------------------------------------------------------------
// The field table: each key with the reader and writer of its field.

struct Field {
    // One row of the table. Plain function pointers let the whole table be a constant; both must
    // be set, as the callers don't test them for null.
    std::string_view key;
    ReadResult (*read)(Settings&, const json&);
    json (*write)(const Settings&);
};

// The member pointer is a template argument, so each field gets a function of its own whose
// address fits in `Field`. The member's type then picks the `read_value` overload.
template <auto Member> ReadResult read_member(Settings& s, const json& value) {
    return read_value(s.*Member, value);
}

template <auto Member> json write_member(const Settings& s) {
    return to_value(s.*Member);
}

template <auto Member> constexpr Field field(std::string_view key) {
    return {key, &read_member<Member>, &write_member<Member>};
}

// A folder path is handed to the system as a C string, which ends at the first NUL: a path
// holding one would stand for another folder, so it is no path at all.
ReadResult read_folder(Settings& s, const json& value) {
    if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value),
                                           "a path without NUL characters"));
    }
    // A value that isn't a string also ends up here and gets the usual type error.
    return read_value(s.sheets_folder, value);
}

// The order here is the order in which `to_map` writes the members. The count must match the
// entries: a spare slot would hold null functions, which `to_map` would call. A key renamed here
// is unknown in files that carry the old name, so that setting would fall back to its default.
constexpr std::array<Field, 25> FIELDS{{
    field<&Settings::open_at_login>("openAtLogin"),
    field<&Settings::reopen_last_sheet>("reopenLastSheet"),
    field<&Settings::show_in>("showIn"),
    field<&Settings::shortcut_show>("shortcutShow"),
    field<&Settings::shortcut_quick>("shortcutQuick"),
    field<&Settings::keep_on_top>("keepOnTop"),
    field<&Settings::hide_on_blur>("hideOnBlur"),
    field<&Settings::check_updates>("checkUpdates"),
    field<&Settings::theme>("theme"),
    field<&Settings::font>("font"),
    field<&Settings::font_size>("fontSize"),
    field<&Settings::line_spacing>("lineSpacing"),
    field<&Settings::syntax_highlighting>("syntaxHighlighting"),
    field<&Settings::line_numbers>("lineNumbers"),
    field<&Settings::highlight_current_line>("highlightCurrentLine"),
    field<&Settings::number_format>("numberFormat"),
    field<&Settings::accept_both_separators>("acceptBothSeparators"),
    field<&Settings::decimals>("decimals"),
    field<&Settings::kb_bytes>("kbBytes"),
    field<&Settings::date_format>("dateFormat"),
    field<&Settings::copy_as>("copyAs"),
    field<&Settings::copy_includes_unit>("copyIncludesUnit"),
    Field{"sheetsFolder", &read_folder, &write_member<&Settings::sheets_folder>},
    field<&Settings::globals>("globals"),
    field<&Settings::new_sheet_date_header>("newSheetDateHeader"),
}};

const Field* find_field(std::string_view key) {
    const auto it =
        std::find_if(FIELDS.begin(), FIELDS.end(), [&](const Field& f) { return f.key == key; });
    // Points into the constant table, so it stays valid for the whole run; null means an unknown
    // key.
    return it == FIELDS.end() ? nullptr : &*it;
}

// The members of an object in ascending byte order of their keys. (The object type keeps its
// keys sorted already; sorting again keeps the rule true whatever the object type does.)
std::vector<std::pair<std::string_view, const json*>> members_by_key(const json& object) {
    // The keys and values are borrowed from `object`, which must outlive the result and stay
    // unchanged while it is used.
    std::vector<std::pair<std::string_view, const json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        members.emplace_back(it.key(), &it.value());
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Settings

Settings Settings::defaults(const std::filesystem::path& sheets_folder) {
    // A native path may hold bytes that aren't UTF-8, while this field ends up in JSON text, hence
    // the conversion. The path should be absolute, or the record won't pass `validate`.
    Settings s;
    s.sheets_folder = utf8::lossy(sheets_folder.native());
    return s;
}

// Never fails: a value that isn't an object gives the defaults, and a bad member costs only
// itself. `defaults` must pass `validate` on its own, otherwise good members would be refused for
// a fault that isn't theirs.
Settings Settings::from_file_value(const json& value, const Settings& defaults) {
    if (!value.is_object()) {
        return defaults;
    }
    Settings current = defaults;
    for (const auto& [key, member] : members_by_key(value)) {
        const Field* f = find_field(key);
        if (f == nullptr) {
            // A key without a field is skipped here, whereas `merged` refuses it.
            continue;
        }
        // Only this member's field can fail to read: the rest come from a valid record.
        Settings candidate = current;
        // Read into a copy, so a member that reads well but breaks a rule leaves no trace: a
        // fontSize of 17 fits its type, is refused by `validate`, and the size stays as it was.
        if (!f->read(candidate, *member) || !candidate.validate()) {
            continue;
        }
        current = std::move(candidate);
    }
    return current;
}

std::expected<Settings, std::string> Settings::merged(const json& patch) const {
    if (!patch.is_object()) {
        return std::unexpected("The settings patch must be an object");
    }
    // Works on a copy, so this record stays as it was whether the patch is taken or not.
    Settings next = *this;
    for (const auto& [key, member] : members_by_key(patch)) {
        const Field* f = find_field(key);
        if (f == nullptr) {
            return std::unexpected(fmt::format("Unknown setting “{}”", key));
        }
        // Members come in key order, so with both fontSize and theme wrong it is fontSize that
        // gets reported, however the patch was written.
        if (auto read = f->read(next, *member); !read) {
            return std::unexpected(fmt::format("Invalid value for {}: {}", key, read.error()));
        }
    }
    // Checked once after the whole patch rather than after each member: a patch that swaps the two
    // shortcuts passes, though the two would be equal halfway through.
    TRY(next.validate());
    // settings.json must stay small enough for the next start to read it; otherwise every setting
    // would fall back to its default there. The member that weighs most takes the blame.
    if (const std::size_t size = settings::to_pretty_json(next).size();
        size > storage::CONFIG_FILE_LIMIT) {
        std::string_view heaviest;
        std::size_t heaviest_size = 0;
        for (const auto& [key, member] : members_by_key(patch)) {
            // The compact size serves only to compare the members with each other; the limit is
            // judged on the pretty text of the whole record. On a tie the first key in byte order
            // keeps the blame.
            const std::size_t member_size =
                member->dump(-1, ' ', false, json::error_handler_t::replace).size();
            if (heaviest.empty() || member_size > heaviest_size) {
                heaviest = key;
                heaviest_size = member_size;
            }
        }
        return std::unexpected(
            fmt::format("Invalid value for {}: the settings would be too large to read back ({})",
                        heaviest, storage::size_over_limit(size, storage::CONFIG_FILE_LIMIT)));
    }
    return next;
}

// Checks the rules that go beyond a field's type and reports the first one broken. It looks only
// at the record itself, so whether the folder exists isn't asked.
std::expected<void, std::string> Settings::validate() const {
    // The messages below repeat these lists by hand, so a new size or decimal count has to be
    // added in both places.
    static constexpr std::array<unsigned, 5> FONT_SIZES{13, 14, 15, 16, 18};
    static constexpr std::array<unsigned, 3> DECIMALS{2, 4, 6};
    if (std::find(FONT_SIZES.begin(), FONT_SIZES.end(), font_size) == FONT_SIZES.end()) {
        return std::unexpected(fmt::format("fontSize must be one of [13, 14, 15, 16, 18], not {}",
                                           unsigned{font_size}));
    }
    if (std::find(DECIMALS.begin(), DECIMALS.end(), decimals) == DECIMALS.end()) {
        return std::unexpected(
            fmt::format("decimals must be one of [2, 4, 6], not {}", unsigned{decimals}));
    }
    if (kb_bytes != 1000 && kb_bytes != 1024) {
        return std::unexpected(
            fmt::format("kbBytes must be 1000 or 1024, not {}", unsigned{kb_bytes}));
    }
    // Refuses an empty path as well as one like "~/Sheets", which is not expanded.
    if (!sheets_folder.starts_with('/')) {
        return std::unexpected(
            fmt::format("The sheets folder must be an absolute path, not “{}”", sheets_folder));
    }
    // A shortcut that can't be parsed ends the check here with the parser's own message.
    const auto show = TRY(settings::parse_shortcut(shortcut_show));
    const auto quick = TRY(settings::parse_shortcut(shortcut_quick));
    // The parsed forms are compared, not the texts. Two shortcuts that both parse to none don't
    // clash.
    if (show && quick && *show == *quick) {
        return std::unexpected("The show and quick calc shortcuts must be different");
    }
    return {};
}

// The ordered type keeps members as they were inserted, so the output follows `FIELDS`; the plain
// `json` type would sort them by key.
ordered_json Settings::to_map() const {
    ordered_json map = ordered_json::object();
    for (const auto& f : FIELDS) {
        map[std::string(f.key)] = f.write(*this);
    }
    return map;
}

// -------------------------------------------------------------------------------------------------
// settings::

namespace settings {

// The library's writer gives exactly the forms wanted: the standard escapes with lower-case
// \u00xx for the other control characters, the slash and non-ASCII text as themselves. Invalid
// UTF-8 (which no record holds) would become U+FFFD rather than an exception.
std::string to_compact_json(const Settings& settings) {
    // An indent of -1 puts everything on one line, and the `false` leaves non-ASCII text
    // unescaped.
    return settings.to_map().dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_pretty_json(const Settings& settings) {
    return pretty_object(settings.to_map());
}

// Indents by two spaces a level and keeps the object's own member order. `merged` measures the
// settings in this form, so a change of layout also changes how much fits under the limit.
std::string pretty_object(const ordered_json& object) {
    return object.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace settings
