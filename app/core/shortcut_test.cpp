/*
 * Checks the shortcut parser's grammar, its messages and the identity of the hot keys it yields.
 * One test runs a table of texts against the expected hot key, the off state or the full message,
 * and another compares the ids of different spellings. The last builds texts from its own lists of
 * names and modifiers, then checks the names and ids that come back. That round trip shows that a
 * name is known; that it belongs to the right enumerator is checked by the table, for the keys
 * listed there.
 */
#include "app/core/shortcut.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Shortcut, Parsing) {
    using settings::Alt;
    using settings::Control;
    using settings::HotKey;
    using settings::Key;
    using settings::Shift;
    using settings::Super;
    // With a null message, `hot_key` is the expected result; with a message, parsing must fail and
    // `hot_key` isn't looked at.
    struct Case {
        const char* text;
        std::optional<HotKey> hot_key; // none with no message: the shortcut is off
        // Compared in full, so a change of wording in parse_shortcut has to be made here too.
        const char* message;
    };
    // The rows with U+2003, U+00A0 and U+3000 require trimming to cover Unicode spaces, not just
    // ASCII ones. "Super+a" takes find_key's single-character path, "Alt+/" its aliases and
    // "Alt+NumpadEqual" its canonical names. "f24" and "Control+F25" sit on either side of the
    // last function key.
    const std::vector<Case> cases = {
        {"", std::nullopt, nullptr},
        {"   ", std::nullopt, nullptr},
        {"\u2003\t", std::nullopt, nullptr},
        {"F5", HotKey{0, Key::F5}, nullptr},
        {"f24", HotKey{0, Key::F24}, nullptr},
        {"Shift+F12", HotKey{Shift, Key::F12}, nullptr},
        {" Control+Alt+KeyK ", HotKey{Control | Alt, Key::KeyK}, nullptr},
        {"\u00a0Control+Alt+KeyK\u3000", HotKey{Control | Alt, Key::KeyK}, nullptr},
        {"Control+Alt+Space", HotKey{Control | Alt, Key::Space}, nullptr},
        {"ctrl+alt+space", HotKey{Control | Alt, Key::Space}, nullptr},
        {"CONTROL + ALT + SPACE", HotKey{Control | Alt, Key::Space}, nullptr},
        {"Option+Command+Up", HotKey{Alt | Super, Key::ArrowUp}, nullptr},
        {"CmdOrCtrl+Shift+Esc", HotKey{Control | Shift, Key::Escape}, nullptr},
        {"CommandOrControl+Num5", HotKey{Control, Key::Numpad5}, nullptr},
        {"Super+a", HotKey{Super, Key::KeyA}, nullptr},
        {"Cmd+7", HotKey{Super, Key::Digit7}, nullptr},
        {"Ctrl+Ctrl+Alt+Digit1", HotKey{Control | Alt, Key::Digit1}, nullptr},
        {"Alt+/", HotKey{Alt, Key::Slash}, nullptr},
        {"Alt+NumpadEqual", HotKey{Alt, Key::NumpadEqual}, nullptr},
        {"Shift+KeyA", std::nullopt,
         "“Shift+KeyA” needs Ctrl, Alt or Super: without one it would block typing in other apps"},
        {"KeyA", std::nullopt,
         "“KeyA” needs Ctrl, Alt or Super: without one it would block typing in other apps"},
        {"  Space ", std::nullopt,
         "“Space” needs Ctrl, Alt or Super: without one it would block typing in other apps"},
        {"KeyA+Control", std::nullopt, "“KeyA+Control” isn't a valid shortcut"},
        {"Control+", std::nullopt, "“Control+” isn't a valid shortcut"},
        {"Control++A", std::nullopt, "“Control++A” isn't a valid shortcut"},
        {"+A", std::nullopt, "“+A” isn't a valid shortcut"},
        {"Control+Alt", std::nullopt, "“Control+Alt” isn't a valid shortcut"},
        {"Control", std::nullopt, "“Control” isn't a valid shortcut"},
        {"Control+A+B", std::nullopt, "“Control+A+B” isn't a valid shortcut"},
        {"Control+Hyper+A", std::nullopt, "“Control+Hyper+A” isn't a valid shortcut"},
        {"Control+F25", std::nullopt, "“Control+F25” isn't a valid shortcut"},
        {"Control+é", std::nullopt, "“Control+é” isn't a valid shortcut"},
    };
    for (const auto& c : cases) {
        const auto result = settings::parse_shortcut(c.text);
        if (c.message != nullptr) {
            // ASSERT leaves the test here, because reading error() from a result that holds a
            // value is undefined.
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error(), c.message) << c.text;
        } else {
            // The streamed error() is evaluated only when the assertion fails, which is when an
            // error exists.
            ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
            // For the off rows both sides are empty optionals, so blank text must succeed without
            // a hot key.
            EXPECT_EQ(*result, c.hot_key) << c.text;
        }
    }
}

TEST(Shortcut, SameHotKeySameIdHoweverWritten) {
    const auto a = settings::parse_shortcut("Control+Alt+Space");
    const auto b = settings::parse_shortcut("alt + CTRL + space");
    const auto c = settings::parse_shortcut("CommandOrControl+Option+Space");
    // Each result is tested twice, for an error and for the off state, before the double
    // dereference below.
    ASSERT_TRUE(a && *a && b && *b && c && *c);
    // Control and Alt give 2 | 1 = 3 in any order and under any alias, so these ids are all 3 <<
    // 16 | Space.
    EXPECT_EQ((*a)->id(), (*b)->id());
    EXPECT_EQ((*a)->id(), (*c)->id());
    // Shift adds 4, so the upper half of the id becomes 7 and the ids differ.
    const auto d = settings::parse_shortcut("Control+Alt+Shift+Space");
    ASSERT_TRUE(d && *d);
    EXPECT_NE((*a)->id(), (*d)->id());
    // Both parts are valid keys, but a key must come last, so the second one is refused.
    const auto e = settings::parse_shortcut("Up+X");
    EXPECT_FALSE(e.has_value());
}

// Every text the Settings page can record: modifiers in the order Control, Alt, Shift, Super,
// then one key name. Each parses, names its key back, and distinct pairs get distinct ids.
TEST(Shortcut, EveryRecordableTextParses) {
    // Spelled out apart from the parser's table, so a name missing there fails to parse here.
    // CapsLock and the keys after it in the enum aren't in this list, though the parser knows
    // them.
    const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (char c = 'A'; c <= 'Z'; ++c) {
            out.push_back(std::string("Key") + c);
        }
        for (int i = 0; i <= 9; ++i) {
            out.push_back("Digit" + std::to_string(i));
            out.push_back("Numpad" + std::to_string(i));
        }
        for (int i = 1; i <= 24; ++i) {
            out.push_back("F" + std::to_string(i));
        }
        for (const char* n : {"Space",          "Enter",        "Tab",           "Backspace",
                              "Delete",         "Insert",       "Home",          "End",
                              "PageUp",         "PageDown",     "ArrowUp",       "ArrowDown",
                              "ArrowLeft",      "ArrowRight",   "Escape",        "Minus",
                              "Equal",          "BracketLeft",  "BracketRight",  "Backslash",
                              "Semicolon",      "Quote",        "Backquote",     "Comma",
                              "Period",         "Slash",        "NumpadAdd",     "NumpadSubtract",
                              "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
                              "NumpadEqual"}) {
            out.push_back(n);
        }
        return out;
    }();
    // Bit i of `mask` picks entry i. This numbering is the test's own: Control is bit 0 here,
    // while in settings::Modifier that bit is Alt. Mask 5 with "Space" gives
    // "Control+Shift+Space".
    const std::array<const char*, 4> modifiers{"Control", "Alt", "Shift", "Super"};
    std::set<std::uint32_t> ids;
    int count = 0;
    for (const auto& name : names) {
        // Starts at 1 because most of these keys are refused without a modifier.
        for (unsigned mask = 1; mask < 16; ++mask) {
            // The bits of 0b1011 are Control, Alt and Super, so only mask 4 is skipped and 14
            // masks remain for each name.
            if ((mask & 0b1011) == 0) {
                continue; // Shift alone: refused unless a function key, tested elsewhere
            }
            std::string text;
            for (unsigned i = 0; i < 4; ++i) {
                if ((mask & (1u << i)) != 0) {
                    text += std::string(modifiers[i]) + "+";
                }
            }
            text += name;
            const auto result = settings::parse_shortcut(text);
            ASSERT_TRUE(result.has_value() && result->has_value()) << text;
            EXPECT_EQ(settings::key_name((*result)->key), name);
            ids.insert((*result)->id());
            ++count;
        }
    }
    // The set drops duplicates, so the sizes agree only if no two pairs share an id: 103 names
    // with 14 masks make 1442.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
}

} // namespace
