// The message reader takes every text to what nlohmann's parser makes of it.

#include "app/shell/message_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace {

using json = nlohmann::json;

// Reads the text both ways and compares the outcomes. ASSERT_EQ leaves only this function on a
// mismatch, so the calling test goes on with its next text.
void expect_as_nlohmann(std::string_view text) {
    const json ours = shell::message_json::parse(text);
    const json theirs = json::parse(text, nullptr, false);
    ASSERT_EQ(ours.is_discarded(), theirs.is_discarded()) << text;
    if (!theirs.is_discarded()) {
        // Equality alone is too weak, since nlohmann holds the integer 1 and the floating-point
        // 1.0 equal; their dumps, "1" and "1.0", differ.
        EXPECT_EQ(ours, theirs) << text;
        EXPECT_EQ(ours.dump(), theirs.dump()) << text; // the same number types too
    }
}

TEST(MessageJson, ReadsEveryTextAsNlohmannDoes) {
    const std::string_view cases[] = {
        R"({"core":"evaluate","args":{"src":"1 + 1\n2 kg in g","sheetId":null}})",
        R"({"host":"clipboard.write_text","args":{"text":"\"q\" \\ \/ \b\f\n\r\t"}})",
        R"(["\u0041\u00e9\u20ac\ud83d\ude00","\u0000x","caf\u00C9"])",
        "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
        R"({"a":1,"a":2,"b":[true,false,null],"c":{}})",
        R"([0,-0,1,-1,12345678901234567890,-9223372036854775808,1.5,-2.5e-3,1E+2,1e400])",
        " \t\r\n{ \"k\" : [ 1 , { } , [ ] ] } \n",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        // Refused: not JSON in all these ways.
        "",
        "   ",
        "{",
        R"({"a":1,})",
        R"([1,])",
        R"({"a" 1})",
        R"({a:1})",
        "[01]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[+1]",
        R"(["\x"])",
        R"(["\u12"])",
        R"(["\ud83d"])",
        R"(["\ud83d\u0041"])",
        R"(["\ude00"])",
        "[\"tab\there\"]",
        "[\"cut",
        "[\"\xff\"]",
        "[\"\xc0\xaf\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]",
        "{} x",
        "[tru]",
        "nul",
        "[1]/* comment */",
        // nlohmann skips a byte order mark at the start; left to it.
        "\xef\xbb\xbf{\"a\":1}",
    };
    for (const std::string_view text : cases) {
        expect_as_nlohmann(text);
    }
    // Nesting beyond the reader's own depth is read by nlohmann.
    std::string deep(10'000, '[');
    deep += std::string(10'000, ']');
    expect_as_nlohmann(deep);
    // One closing bracket short of the full 20,000 characters, so the text is no longer JSON and
    // both sides must discard it.
    expect_as_nlohmann(deep.substr(0, 19'999));
}

// Random values of every kind, written by nlohmann (compact and pretty, ASCII-only or not) and
// then mangled a byte at a time.
TEST(MessageJson, RandomValuesAndTheirManglingsReadAsNlohmannReadsThem) {
    // The fixed seed makes the generator yield the same numbers on each run, so that a failure can
    // be repeated.
    std::mt19937 rnd(2026);
    // A number from 0 to n - 1; n must be above zero, as it is the divisor.
    const auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    // Each piece is well-formed UTF-8 by itself, so their joins are too. dump() relies on that: by
    // default it throws on a string that is not.
    const std::string pieces[] = {
        "a", "\n",   "\"", "\\",      "\x01", "\xc3\xa9", "\xf0\x9f\x98\x80",
        "/", "\x7f", " ",  "1 + 2 kg"};
    std::function<json(int)> random_value = [&](int depth) -> json {
        // Below depth 3 only the four scalar cases can come up, which ends the recursion: arrays
        // and objects nest at most four deep, well within the reader's own limit.
        switch (depth > 3 ? pick(4) : pick(6)) {
        case 0: {
            std::string s;
            for (int n = pick(12); n > 0; --n) {
                s += pieces[pick(std::size(pieces))];
            }
            return s;
        }
        case 1:
            // The generator gives 0 to 2^32 - 1, so the integer spans -2^31 to 2^31 - 1. Dividing
            // by 7 mostly gives fractions that need many digits.
            return pick(2) ? json(static_cast<std::int64_t>(rnd()) - (1LL << 31))
                           : json(static_cast<double>(rnd()) / 7.0);
        case 2:
            return pick(3) == 0 ? json(nullptr) : json(pick(2) == 0);
        case 3:
            // Two draws fill the 64 bits, so about half of these numbers are too large for a
            // signed integer and must come back as unsigned. The cast comes before the shift to
            // make room for the upper half.
            return json(static_cast<std::uint64_t>(rnd()) << 32 | rnd());
        case 4: {
            json a = json::array();
            for (int n = pick(5); n > 0; --n) {
                a.push_back(random_value(depth + 1));
            }
            return a;
        }
        default: {
            json o = json::object();
            for (int n = pick(5); n > 0; --n) {
                // Only the keys "a" to "e" occur, so a repeated key overwrites its earlier value
                // and the object may end up with fewer entries than the loop has rounds.
                o[std::string(1, static_cast<char>('a' + pick(5)))] = random_value(depth + 1);
            }
            return o;
        }
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const json v = random_value(0);
        std::string text = v.dump(pick(2) ? -1 : 2, ' ', pick(2) == 0);
        expect_as_nlohmann(text);
        // The changes add up: the second text has two bytes overwritten and the third has three,
        // unless a position is hit again.
        for (int n = 0; n < 3 && !text.empty(); ++n) {
            text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
                "{}[]\",:\\0-e.u \xff"[pick(15)];
            expect_as_nlohmann(text);
        }
    }
}

} // namespace
