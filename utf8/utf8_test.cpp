// The one UTF-8 decoder: characters, ill-formed sequences and their replacement.

#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(Utf8, DecodesCharactersAndTheLengthsOfIllFormedSequences) {
    const std::string text = "a\u00E9\u20AC\U0001F600";
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        chars.push_back(d.c);
        i += d.length;
    }
    EXPECT_EQ(chars, (std::vector<char32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
    // An ill-formed sequence is U+FFFD as long as its maximal subpart.
    const std::pair<std::string_view, std::size_t> ill_formed[] = {
        {"\xFF", 1},          {"\x80", 1},         {"\xC0\xAF", 1},
        {"\xE0\x80\x80", 1},  {"\xED\xA0\x80", 1}, {"\xF4\x90\x80\x80", 1},
        {"\xE2\x82", 2},      {"\xE2\x82x", 2},    {"\xF0\x9F\x98", 3},
        {"\xF0\x9F\x98o", 3},
    };
    for (const auto& [text, length] : ill_formed) {
        const auto d = utf8::decode(text, 0);
        EXPECT_EQ(d.c, utf8::REPLACEMENT) << testing::PrintToString(text);
        EXPECT_EQ(d.length, length) << testing::PrintToString(text);
        EXPECT_FALSE(d.well_formed) << testing::PrintToString(text);
    }
    // A U+FFFD that was typed is a well-formed character.
    EXPECT_TRUE(utf8::decode("\xEF\xBF\xBD", 0).well_formed);
}

TEST(Utf8, ValidityAndReplacement) {
    const std::pair<std::string, std::string> cases[] = {
        // input, lossy form (equal to the input when valid)
        {"", ""},
        {"plain ascii text, longer than eight bytes", "plain ascii text, longer than eight bytes"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
        {"x\xE2\x82", "x\xEF\xBF\xBD"}, // cut short: one replacement
        {"\xF0\x9F\x98"
         "ok",
         "\xEF\xBF\xBD"
         "ok"},
    };
    for (const auto& [input, lossy] : cases) {
        EXPECT_EQ(utf8::is_valid(input), input == lossy) << testing::PrintToString(input);
        EXPECT_EQ(utf8::lossy(input), lossy) << testing::PrintToString(input);
    }
}

} // namespace

TEST(Utf8, EncodesWhatItDecodes) {
    // Each length's first and last code point, and the surrogates, which encode but don't decode.
    for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                             U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        const std::string bytes = utf8::encode(c);
        const utf8::Decoded d = utf8::decode(bytes, 0);
        EXPECT_TRUE(d.well_formed) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(d.c, c);
        EXPECT_EQ(d.length, bytes.size());
    }
    EXPECT_EQ(utf8::encode(U'€'), "\u20AC");
    EXPECT_EQ(utf8::encode(0xD800), "\xED\xA0\x80");
    EXPECT_FALSE(utf8::is_valid(utf8::encode(0xDFFF)));
}
