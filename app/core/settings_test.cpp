/*
 * Checks the settings record through its public calls: its two written JSON forms, the tolerant
 * reading of a file value, and the strict merging of a patch. Nearly every test starts from a
 * fresh defaults record, edits it into the record it wants, and compares whole records, so a
 * change to an unrelated field fails too. Texts go through json_read first, as settings.json's
 * text does, while two patch tests build their JSON values directly in C++. The file tests expect
 * bad members to vanish silently; the patch tests expect the same kinds of input to be refused
 * with an exact message. The last tests feed random, damaged and very large texts to the reader.
 */
#include "app/core/settings.h"

#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "app/core/json_read.h"
#include "app/core/storage.h"

using nlohmann::json;

namespace {

// The path is absolute, as validate demands. Both byte-for-byte JSON tests spell it out again in
// their expected text, so a change here must be made there too; the size test uses only its
// length.
const char* const FOLDER = "/home/ann/.local/share/app.mirel/sheets";

// Builds a new record on each call, so a test can edit its copy without affecting another test or
// the base it compares against.
Settings defaults() {
    return Settings::defaults(FOLDER);
}

// For texts that must parse. A failed parse is reported here because the null returned in its
// place would read as the plain defaults in from_file_value and could pass for a correct result.
// EXPECT is used since ASSERT cannot return from a function that yields a value.
json parse(std::string_view text) {
    auto value = json_read::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json());
}

// ---------------------------------------------------------------------------------------------
// JSON forms

TEST(SettingsJson, PrettyFormOfTheDefaultsByteForByte) {
    // Pins the key order and the spelling of every default, not just the layout. The 25 members
    // and the two braces make 27 lines, and 26 line breaks mean that none follows the closing
    // brace.
    const std::string expected =
        "{\n"
        "  \"openAtLogin\": false,\n"
        "  \"reopenLastSheet\": true,\n"
        "  \"showIn\": \"both\",\n"
        "  \"shortcutShow\": \"Control+Alt+Space\",\n"
        "  \"shortcutQuick\": \"Control+Alt+Shift+Space\",\n"
        "  \"keepOnTop\": false,\n"
        "  \"hideOnBlur\": false,\n"
        "  \"checkUpdates\": true,\n"
        "  \"theme\": \"system\",\n"
        "  \"font\": \"jetbrains\",\n"
        "  \"fontSize\": 14,\n"
        "  \"lineSpacing\": \"comfortable\",\n"
        "  \"syntaxHighlighting\": true,\n"
        "  \"lineNumbers\": false,\n"
        "  \"highlightCurrentLine\": true,\n"
        "  \"numberFormat\": \"en\",\n"
        "  \"acceptBothSeparators\": true,\n"
        "  \"decimals\": 6,\n"
        "  \"kbBytes\": 1000,\n"
        "  \"dateFormat\": \"long\",\n"
        "  \"copyAs\": \"formatted\",\n"
        "  \"copyIncludesUnit\": true,\n"
        "  \"sheetsFolder\": \"/home/ann/.local/share/app.mirel/sheets\",\n"
        "  \"globals\": \"\",\n"
        "  \"newSheetDateHeader\": false\n"
        "}";
    const auto pretty = settings::to_pretty_json(defaults());
    EXPECT_EQ(pretty, expected);
    EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 26); // 27 lines
}

// Moves all seven word-valued fields and kbBytes away from their defaults, so the text also proves
// that each word comes from the current value. The fields are set here in a different order from
// the output, which follows the record.
TEST(SettingsJson, CompactFormHasNoWhitespace) {
    Settings s = defaults();
    s.theme = Theme::Dark;
    s.font = EditorFont::System;
    s.line_spacing = LineSpacing::Compact;
    s.number_format = NumberFormat::Space;
    s.date_format = DateFormat::Iso;
    s.copy_as = CopyAs::Plain;
    s.show_in = ShowIn::Menubar;
    s.kb_bytes = 1024;
    EXPECT_EQ(settings::to_compact_json(s),
              "{\"openAtLogin\":false,\"reopenLastSheet\":true,\"showIn\":\"menubar\","
              "\"shortcutShow\":\"Control+Alt+Space\",\"shortcutQuick\":\"Control+Alt+Shift+"
              "Space\",\"keepOnTop\":false,\"hideOnBlur\":false,\"checkUpdates\":true,"
              "\"theme\":\"dark\",\"font\":\"system\",\"fontSize\":14,\"lineSpacing\":"
              "\"compact\",\"syntaxHighlighting\":true,\"lineNumbers\":false,"
              "\"highlightCurrentLine\":true,\"numberFormat\":\"space\","
              "\"acceptBothSeparators\":true,\"decimals\":6,\"kbBytes\":1024,\"dateFormat\":"
              "\"iso\",\"copyAs\":\"plain\",\"copyIncludesUnit\":true,\"sheetsFolder\":"
              "\"/home/ann/.local/share/app.mirel/sheets\",\"globals\":\"\","
              "\"newSheetDateHeader\":false}");
}

TEST(SettingsJson, StringEscapes) {
    Settings s = defaults();
    // The lengths are given because the second literal begins with a NUL byte, at which a
    // constructor without a length would stop. The first one holds 22 bytes, not 22 characters: é
    // takes two and € takes three in UTF-8. Changing either text means recounting.
    s.globals = std::string("a\nb\tc é € \" \\ / \b\f\r", 22) + std::string("\0\x01\x1f\x7f", 4);
    const auto compact = settings::to_compact_json(s);
    EXPECT_NE(compact.find(R"("globals":"a\nb\tc é € \" \\ / \b\f\r\u0000\u0001\u001f)"
                           "\x7f\""),
              std::string::npos)
        << compact;
    const auto pretty = settings::to_pretty_json(s);
    // The line break inside globals is written as an escape, so the count stays what it is for the
    // defaults.
    EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 26);
}

TEST(SettingsJson, DefaultsReplaceInvalidUtf8InTheFolder) {
    // A Linux path may hold any bytes except NUL, but JSON text must be valid UTF-8. The single
    // byte 0xFF becomes the three bytes of U+FFFD, and the text around it is kept.
    const auto s = Settings::defaults(std::string("/data/\xff/sheets"));
    EXPECT_EQ(s.sheets_folder, "/data/\xEF\xBF\xBD/sheets");
}

// The shortcut with spaces around it must come back with them: the record keeps shortcut texts as
// typed, even though they are also checked for validity. The empty quick shortcut and the escaped
// quotes and line break in globals must survive as well.
TEST(SettingsJson, PrettyFormReadsBackAsTheSameRecord) {
    Settings s = defaults();
    s.open_at_login = true;
    s.shortcut_show = "  Alt+F2 ";
    s.shortcut_quick = "";
    s.theme = Theme::Light;
    s.font_size = 18;
    s.decimals = 2;
    s.kb_bytes = 1024;
    s.date_format = DateFormat::Numeric;
    s.sheets_folder = "/srv/notes";
    s.globals = "rate = 1.2\n\"quoted\" é";
    s.new_sheet_date_header = true;
    // The pretty form is read on top of the defaults, so each changed field has to come from the
    // text. The compact form is then merged into the record it came from, which must accept all 25
    // keys and change nothing.
    EXPECT_EQ(Settings::from_file_value(parse(settings::to_pretty_json(s)), defaults()), s);
    EXPECT_EQ(s.merged(parse(settings::to_compact_json(s))), s);
}

// ---------------------------------------------------------------------------------------------
// Tolerant reading of the file

TEST(SettingsFile, MembersAreKeptOneByOne) {
    // The function edits a defaults record into the expected one. An empty body therefore means
    // that everything in the file value was dropped.
    struct Case {
        const char* file;
        std::function<void(Settings&)> expect;
    };
    // 66560 is 65536 + 1024: cut to 16 bits it would turn into the valid 1024, so the range must
    // be checked before narrowing. For a repeated key the last value counts, so globals ends as 3
    // and is dropped instead of falling back to "a". Members are applied in byte order,
    // shortcutQuick before shortcutShow. Swapping the two shortcuts therefore fails: the new quick
    // text clashes with the default show text and is dropped, then the new show text clashes with
    // the default quick text.
    const std::vector<Case> cases = {
        {"[1, 2]", [](Settings&) {}},
        {"42", [](Settings&) {}},
        {"\"x\"", [](Settings&) {}},
        {"null", [](Settings&) {}},
        {"{}", [](Settings&) {}},
        {R"({"fontSize": 17, "decimals": 4})", [](Settings& s) { s.decimals = 4; }},
        {R"({"fontSize": "16"})", [](Settings&) {}},
        {R"({"fontSize": 16.0})", [](Settings&) {}},
        {R"({"fontSize": 1.6e1})", [](Settings&) {}},
        {R"({"fontSize": 16})", [](Settings& s) { s.font_size = 16; }},
        {R"({"kbBytes": 1024})", [](Settings& s) { s.kb_bytes = 1024; }},
        {R"({"kbBytes": 66560})", [](Settings&) {}},
        {R"({"theme": "Dark"})", [](Settings&) {}},
        {R"({"theme": {"dark": null}})", [](Settings& s) { s.theme = Theme::Dark; }},
        {R"({"theme": {"dark": 1}})", [](Settings&) {}},
        {R"({"theme": {"dark": null, "light": null}})", [](Settings&) {}},
        {R"({"shortcutQuick": "Control+Alt+Space", "shortcutShow": "Control+Alt+Shift+Space"})",
         [](Settings&) {}},
        {R"({"zoom": 2, "lineNumbers": true})", [](Settings& s) { s.line_numbers = true; }},
        {R"({"lineNumbers": true, "lineNumbers": false, "lineNumbers": true})",
         [](Settings& s) { s.line_numbers = true; }},
        {R"({"globals": "a", "globals": 3})", [](Settings&) {}},
        {R"({"sheetsFolder": "relative"})", [](Settings&) {}},
        {R"({"sheetsFolder": "/x\u0000y"})", [](Settings&) {}},
        {R"({"sheetsFolder": "/x\u0000y", "theme": "dark"})",
         [](Settings& s) { s.theme = Theme::Dark; }},
        {R"({"sheetsFolder": "/x", "shortcutShow": "KeyA"})",
         [](Settings& s) { s.sheets_folder = "/x"; }},
        {R"({"shortcutShow": "", "shortcutQuick": "Control+Alt+Space"})",
         [](Settings& s) { s.shortcut_show = ""; }},
        {R"({"openAtLogin": 1, "checkUpdates": false})",
         [](Settings& s) { s.check_updates = false; }},
        {R"({"decimals": -2, "copyAs": "plain", "showIn": ["dock"]})",
         [](Settings& s) { s.copy_as = CopyAs::Plain; }},
    };
    for (const auto& c : cases) {
        Settings want = defaults();
        c.expect(want);
        EXPECT_EQ(Settings::from_file_value(parse(c.file), defaults()), want) << c.file;
    }
}

// ---------------------------------------------------------------------------------------------
// Strict patching

TEST(SettingsPatch, Failures) {
    // A null message marks a patch that must be accepted.
    struct Case {
        const char* patch;
        const char* message;
    };
    // Two stages decide which message wins. Reading goes by key bytes, so with both values of the
    // wrong type decimals is named before fontSize, and "zzz" before "é", whose first byte is
    // 0xC3. Values that read well are then checked by validate in its own order, so 17 and 3
    // report fontSize first. Likewise 300 fails while being read as u8, but 17 fits and fails only
    // in validate. Shortcuts are compared by meaning: "alt+ctrl+shift+space" clashes with the
    // default quick shortcut despite its different spelling.
    const std::vector<Case> cases = {
        {"[]", "The settings patch must be an object"},
        {"null", "The settings patch must be an object"},
        {R"({"fontSize": 17})", "fontSize must be one of [13, 14, 15, 16, 18], not 17"},
        {R"({"decimals": 3})", "decimals must be one of [2, 4, 6], not 3"},
        {R"({"kbBytes": 1023})", "kbBytes must be 1000 or 1024, not 1023"},
        {R"({"fontSize": 300})", "Invalid value for fontSize: invalid value: integer `300`, "
                                 "expected u8"},
        {R"({"decimals": -1})", "Invalid value for decimals: invalid value: integer `-1`, "
                                "expected u8"},
        {R"({"kbBytes": 65536})", "Invalid value for kbBytes: invalid value: integer `65536`, "
                                  "expected u16"},
        {R"({"kbBytes": "1024"})", "Invalid value for kbBytes: invalid type: string \"1024\", "
                                   "expected u16"},
        {R"({"fontSize": 14.0})", "Invalid value for fontSize: invalid type: floating point "
                                  "`14.0`, expected u8"},
        {R"({"fontSize": 1.4e1})", "Invalid value for fontSize: invalid type: floating point "
                                   "`14.0`, expected u8"},
        {R"({"fontSize": 0.5})", "Invalid value for fontSize: invalid type: floating point "
                                 "`0.5`, expected u8"},
        {R"({"fontSize": 1e21})", "Invalid value for fontSize: invalid type: floating point "
                                  "`1000000000000000000000.0`, expected u8"},
        {R"({"fontSize": 0.00012})", "Invalid value for fontSize: invalid type: floating point "
                                     "`0.00012`, expected u8"},
        {R"({"fontSize": -2.5})", "Invalid value for fontSize: invalid type: floating point "
                                  "`-2.5`, expected u8"},
        {R"({"fontSize": null})", "Invalid value for fontSize: invalid type: null, expected u8"},
        {R"({"fontSize": true})", "Invalid value for fontSize: invalid type: boolean `true`, "
                                  "expected u8"},
        {R"({"fontSize": [14]})", "Invalid value for fontSize: invalid type: sequence, "
                                  "expected u8"},
        {R"({"fontSize": {}})", "Invalid value for fontSize: invalid type: map, expected u8"},
        {R"({"lineNumbers": "yes"})", "Invalid value for lineNumbers: invalid type: string "
                                      "\"yes\", expected a boolean"},
        {R"({"lineNumbers": 0})", "Invalid value for lineNumbers: invalid type: integer `0`, "
                                  "expected a boolean"},
        {R"({"globals": false})", "Invalid value for globals: invalid type: boolean `false`, "
                                  "expected a string"},
        {R"({"globals": 12345678901234567890})",
         "Invalid value for globals: invalid type: integer `12345678901234567890`, expected a "
         "string"},
        {R"({"theme": "blue"})", "Invalid value for theme: unknown variant `blue`, expected one "
                                 "of `system`, `light`, `dark`"},
        {R"({"copyAs": "rich"})", "Invalid value for copyAs: unknown variant `rich`, expected "
                                  "`formatted` or `plain`"},
        {R"({"font": "Menlo"})", "Invalid value for font: unknown variant `Menlo`, expected one "
                                 "of `jetbrains`, `sfmono`, `menlo`, `system`"},
        {R"({"theme": 1})", "Invalid value for theme: invalid type: integer `1`, expected string "
                            "or map"},
        {R"({"theme": {}})", "Invalid value for theme: invalid value: map, expected map with a "
                             "single key"},
        {R"({"theme": {"dark": null, "light": null}})",
         "Invalid value for theme: invalid value: map, expected map with a single key"},
        {R"({"theme": {"blue": null}})", "Invalid value for theme: unknown variant `blue`, "
                                         "expected one of `system`, `light`, `dark`"},
        {R"({"showIn": "tray"})", "Invalid value for showIn: unknown variant `tray`, expected "
                                  "one of `both`, `menubar`, `dock`"},
        {R"({"globals": "a\"b\\c\nd"})" /* valid: no failure here */, nullptr},
        {R"({"shortcutShow": 5})", "Invalid value for shortcutShow: invalid type: integer `5`, "
                                   "expected a string"},
        {R"({"shortcutShow": "x\"y\n\u0001"})", "“x\"y\n\x01” isn't a valid shortcut"},
        {R"({"abc": 1, "fontSize": "x"})", "Unknown setting “abc”"},
        {R"({"zzz": 1, "fontSize": "x"})", "Invalid value for fontSize: invalid type: string "
                                           "\"x\", expected u8"},
        {R"({"zzz": 1, "é": 1})", "Unknown setting “zzz”"},
        {R"({"fontSize": "x", "decimals": "y"})", "Invalid value for decimals: invalid type: "
                                                  "string \"y\", expected u8"},
        {R"({"fontSize": 17, "decimals": 3})", "fontSize must be one of [13, 14, 15, 16, 18], "
                                               "not 17"},
        {R"({"sheetsFolder": "sheets"})", "The sheets folder must be an absolute path, not "
                                          "“sheets”"},
        {R"({"sheetsFolder": ""})", "The sheets folder must be an absolute path, not “”"},
        {R"({"sheetsFolder": "/x\u0000y"})", "Invalid value for sheetsFolder: invalid value: "
                                             "string \"/x\\0y\", expected a path without NUL "
                                             "characters"},
        {R"({"shortcutShow": "Control+Alt+Shift+Space"})",
         "The show and quick calc shortcuts must be different"},
        {R"({"shortcutShow": "alt+ctrl+shift+space"})",
         "The show and quick calc shortcuts must be different"},
        {R"({"shortcutQuick": "Shift+KeyA"})",
         "“Shift+KeyA” needs Ctrl, Alt or Super: without one it would block typing in other apps"},
    };
    for (const auto& c : cases) {
        const auto result = defaults().merged(parse(c.patch));
        if (c.message == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.patch;
            continue;
        }
        // Must stop the test on an unexpected success, since error() may only be called on a
        // result that holds no value.
        ASSERT_FALSE(result.has_value()) << c.patch;
        EXPECT_EQ(result.error(), c.message) << c.patch;
    }
}

TEST(SettingsPatch, Successes) {
    struct Case {
        const char* patch;
        std::function<void(Settings&)> expect;
    };
    // Swapping the shortcuts works here, unlike in the file reader, because the clash is judged on
    // the merged record, after both texts are in place. The shortcut of three spaces is accepted
    // and stored untrimmed.
    const std::vector<Case> cases = {
        {"{}", [](Settings&) {}},
        {R"({"shortcutShow": "Control+Alt+Shift+Space", "shortcutQuick": "Control+Alt+Space"})",
         [](Settings& s) { std::swap(s.shortcut_show, s.shortcut_quick); }},
        {R"({"shortcutShow": ""})", [](Settings& s) { s.shortcut_show = ""; }},
        {R"({"shortcutShow": "   "})", [](Settings& s) { s.shortcut_show = "   "; }},
        {R"({"theme": {"light": null}, "fontSize": 13, "kbBytes": 1024})",
         [](Settings& s) {
             s.theme = Theme::Light;
             s.font_size = 13;
             s.kb_bytes = 1024;
         }},
        {R"({"numberFormat": "ro", "dateFormat": "numeric"})",
         [](Settings& s) {
             s.number_format = NumberFormat::Ro;
             s.date_format = DateFormat::Numeric;
         }},
        {R"({"globals": "x = 2\ny = x * 3"})", [](Settings& s) { s.globals = "x = 2\ny = x * 3"; }},
    };
    for (const auto& c : cases) {
        Settings want = defaults();
        c.expect(want);
        // A result equals a record only when it holds a value and that value matches, so a refused
        // patch fails here without a separate check.
        EXPECT_EQ(defaults().merged(parse(c.patch)), want) << c.patch;
    }
}

TEST(SettingsPatch, NumbersBuiltInTheProgramReadAsParsedOnes) {
    // nlohmann::json keeps a number made from a signed C++ integer as signed, however small.
    Settings want = defaults();
    want.font_size = 16;
    // The plain 16 is stored as a signed number and 16u as an unsigned one, the kind nlohmann's
    // own parser gives for non-negative integers. Both must be accepted, so the reader cannot rely
    // on the unsigned kind alone.
    EXPECT_EQ(defaults().merged(json{{"fontSize", 16}}), want);
    EXPECT_EQ(defaults().merged(json{{"fontSize", 16u}}), want);
    const auto negative = defaults().merged(json{{"fontSize", -1}});
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(),
              "Invalid value for fontSize: invalid value: integer `-1`, expected u8");
}

TEST(SettingsPatch, SettingsTooLargeToReadBackAreRefused) {
    // The pretty form of the defaults, and what one more byte of `globals` adds to it.
    const std::size_t base = settings::to_pretty_json(defaults()).size();
    // The defaults already include the two quotes of the empty globals, and each plain character
    // adds exactly one byte. A globals text of this length therefore brings the pretty form
    // exactly to the limit.
    const std::size_t room = storage::CONFIG_FILE_LIMIT - base;
    struct Case {
        std::string name;
        json patch;
        std::string refusal; // empty: accepted
    };
    // Sizes in the messages are rounded up to a tenth: one byte over 1 MiB reads as 1.1, not 1.0,
    // so it never looks equal to the limit. The size is that of the written file: 200,000 control
    // characters become 1,200,000 bytes, about 1.15 MiB, shown as 1.2. In the last case the new
    // folder is room + 1 bytes longer than the old one and globals adds one more, so the file is
    // two bytes over and the folder is blamed.
    const std::vector<Case> cases = {
        {"exactly at the limit", {{"globals", std::string(room, 'x')}}, ""},
        {"one byte over",
         {{"globals", std::string(room + 1, 'x')}},
         "Invalid value for globals: the settings would be too large to read back (1.1 MiB; the "
         "limit is 1 MiB)"},
        {"1.28 MB of text",
         {{"globals", std::string(1'280'000, 'x')}},
         "Invalid value for globals: the settings would be too large to read back (1.3 MiB; the "
         "limit is 1 MiB)"},
        // Control characters take six bytes each in the file: small here, too large there.
        {"escapes that grow in the file",
         {{"globals", std::string(200'000, '\x01')}, {"theme", "dark"}},
         "Invalid value for globals: the settings would be too large to read back (1.2 MiB; the "
         "limit is 1 MiB)"},
        {"the heaviest member is named",
         {{"globals", "x"}, {"sheetsFolder", "/" + std::string(room + std::strlen(FOLDER), 'f')}},
         "Invalid value for sheetsFolder: the settings would be too large to read back (1.1 MiB; "
         "the limit is 1 MiB)"},
    };
    for (const auto& c : cases) {
        const auto merged = defaults().merged(c.patch);
        if (c.refusal.empty()) {
            // The streamed error() is evaluated only when the assertion fails, which is exactly
            // when there is an error to read.
            ASSERT_TRUE(merged.has_value()) << c.name << ": " << merged.error();
            // What was accepted reads back as the same record.
            const std::string file = settings::to_pretty_json(*merged);
            // Holds for the one accepted case, which fills the file to the last byte. A smaller
            // accepted case added to the table would fail here.
            EXPECT_EQ(file.size(), storage::CONFIG_FILE_LIMIT) << c.name;
            EXPECT_EQ(Settings::from_file_value(parse(file), defaults()), *merged) << c.name;
        } else {
            ASSERT_FALSE(merged.has_value()) << c.name;
            EXPECT_EQ(merged.error(), c.refusal) << c.name;
        }
    }
}

TEST(SettingsPatch, AnEmptyShortcutFreesItsHotKey) {
    // With the show shortcut off, its old hot key is free for the quick panel.
    Settings current = defaults();
    // Without this line the patch below would give both shortcuts the same keys and be refused. It
    // also shows that merged builds on the record it is called on, not on the defaults.
    current.shortcut_show = "";
    auto next = current.merged(json{{"shortcutQuick", "Control+Alt+Space"}});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->shortcut_quick, "Control+Alt+Space");
}

// ---------------------------------------------------------------------------------------------
// Reading settings.json

// Whatever bytes the file holds, reading never crashes and always gives a valid record.
TEST(SettingsFile, FuzzedTextsNeverBreakTheTolerantReader) {
    // The seed is fixed and the standard defines this generator's output, so a failing round can
    // be repeated. The numbers are reduced with % because the results of the standard
    // distributions may differ between libraries.
    std::mt19937 random(20261217);
    const std::string valid = settings::to_pretty_json(defaults());
    // Holds the letters of true, false and null, the backslash for escapes, and bytes that are
    // hard to read: a control character, the two halves of é, which are invalid UTF-8 when
    // separated, and 0xFF, which is never valid.
    const std::string alphabet = "{}[]\":,\\ntrufalse0123456789.-+eE \n\t\x01\xc3\xa9\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Each of the three kinds of text gets 1000 of the 3000 rounds.
        switch (round % 3) {
        case 0: { // random bytes
            // Lengths run from 0 to 199, so the empty text can occur too.
            text.resize(random() % 200);
            for (auto& c : text) {
                c = static_cast<char>(random());
            }
            break;
        }
        case 1: { // JSON-ish characters
            text.resize(random() % 300);
            for (auto& c : text) {
                c = alphabet[random() % alphabet.size()];
            }
            break;
        }
        default: { // the real file with a few bytes changed, removed or repeated
            text = valid;
            // Makes one to four edits, each working on the result of the one before.
            for (int edits = 1 + random() % 4; edits > 0; --edits) {
                const auto at = random() % text.size();
                switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    // A count that reaches past the end is cut to what is left, so an edit near
                    // the end needs no check. The same holds for substr below.
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    // Repeats up to 40 bytes in place, which can produce doubled keys, quotes or
                    // commas. substr makes a copy first, so the insertion does not read from the
                    // text it is changing.
                    text.insert(at, text.substr(at, 1 + random() % 40));
                    break;
                }
                // An edit can erase the whole text, and the next one takes a position modulo its
                // size, so it must not stay empty.
                if (text.empty()) {
                    text = "{";
                }
            }
        }
        }
        const auto value = json_read::parse(text);
        // A text that does not parse is passed on as null, which gives the defaults, so every
        // round ends with a record to check.
        const Settings s = Settings::from_file_value(value.value_or(json()), defaults());
        // Dropping bad members must leave a record that passes every check, whatever the text was.
        // The strict merge that follows may accept or refuse; only its returning normally matters.
        EXPECT_TRUE(s.validate().has_value()) << text;
        (void)defaults().merged(value.value_or(json()));
    }
}

TEST(SettingsFile, LargeAndExtremeTexts) {
    // 10 MB of one string value: read whole, kept as globals.
    const std::string big(10 * 1024 * 1024, 'x');
    const auto value = json_read::parse("{\"globals\": \"" + big + "\"}");
    ASSERT_TRUE(value.has_value());
    // The text is ten times the size limit that merged applies, yet the tolerant reader keeps it
    // whole: that limit guards patches, not this reading.
    EXPECT_EQ(Settings::from_file_value(*value, defaults()).globals, big);

    // 10 MB of numbers in an array, and huge numbers where integers are wanted.
    std::string numbers = "[";
    while (numbers.size() < 10 * 1024 * 1024) {
        numbers += "123456789,";
    }
    // The loop leaves a trailing comma, which JSON does not allow, so one last number closes the
    // array.
    numbers += "0]";
    EXPECT_TRUE(json_read::parse(numbers).has_value());
    // These numbers are far outside the fields' ranges but still fit a double, so the text parses
    // and each member is dropped by itself.
    const auto huge = json_read::parse(
        R"({"fontSize": 1e308, "decimals": 99999999999999999999999999, "kbBytes": -1e308})");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(Settings::from_file_value(*huge, defaults()), defaults());
    // 1 followed by 400 zeros exceeds the largest double, about 1.8e308, so the parse itself
    // fails. The 1 stands in column 14 and the last zero in column 414, the position the message
    // gives.
    const auto digits = json_read::parse("{\"fontSize\": 1" + std::string(400, '0') + "}");
    ASSERT_FALSE(digits.has_value());
    EXPECT_EQ(digits.error(), "number out of range at line 1 column 414");
}

} // namespace
