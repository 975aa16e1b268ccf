/*
 * Runs the lexer on short texts and compares the outcome with tokens built by num, date and word,
 * or with the one-line rendering that show makes of tokens and errors alike. Tables cover the
 * reading of numbers by style, by the option for both decimal marks and by kind of space; "_" in
 * their texts is a placeholder that replace_all fills in. Further tests cover dates, words,
 * operators and rejected characters, and the last two feed in random and very long text.
 */
#include "engine/lexer.h"
#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using lexer::lex;
using lexer::Token;

// The order matters: the index into this array also picks the name in STYLE_NAMES and the column
// in the rows of NumberInterpretationTable.
constexpr NumberFormat STYLES[] = {NumberFormat::En, NumberFormat::Ro, NumberFormat::Space};
constexpr const char* STYLE_NAMES[] = {"en", "ro", "space"};
// The three spaces that group digits in the style space.
constexpr const char* SPACES[] = {" ", "\u00A0", "\u202F"};

// The text has to be one Decimal::parse accepts, with "." as the decimal mark whatever the style
// under test, because the result is dereferenced unchecked.
Token num(std::string_view text) {
    return Token{Token::Number{*Decimal::parse(text)}};
}
Token date(std::int32_t y, std::uint32_t m, std::uint32_t d) {
    return Token{Token::Date{y, m, d}};
}
// The token holds only a view, so the text must outlive it; the tests pass string literals.
Token word(std::string_view text) {
    return Token{Token::Ident{text}};
}
const Token MINUS{Token::Minus{}};

// The tokens as one text: numbers by their decimal text, other tokens by their description,
// separated by "|"; a failure as "error: " and its message.
std::string show(std::string_view text, NumberFormat style, bool both = true) {
    auto tokens = lex(text, both, style);
    if (!tokens) {
        return "error: " + tokens.error().to_string();
    }
    std::string out;
    for (const Token& t : *tokens) {
        if (!out.empty()) {
            out += "|";
        }
        // Numbers are shown by their decimal text, which tells "1.50" from "1.5"; comparing tokens
        // would not, as numbers are equal by value.
        out += t.is<Token::Number>() ? t.get<Token::Number>()->value.to_string() : t.describe();
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` isn't
    // replaced again. `from` must not be empty, since an empty text is found at every position and
    // the loop would not end.
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
        s.replace(i, from.size(), to);
    }
    return s;
}

// The interpretation of number literals: every row in every style, with the option to accept
// both decimal separators on and off. "_" stands for each of the three spaces in turn; "!"
// means the literal is rejected (the error quotes it as typed); "|" separates two tokens.
TEST(Lexer, NumberInterpretationTable) {
    struct Row {
        const char* text;
        const char* on[3];  // en, ro, space
        const char* off[3]; // en, ro, space
    };
    // The marks change meaning by column. "1,234" is grouped in en but a fraction in ro and space,
    // and "1.234" in space is valid only with the option on. In "1_234,5" the space doesn't join
    // in en, so 1 is already a token when "234,5" is rejected with the option off; the row
    // therefore names that part after "!".
    const Row rows[] = {
        {"1,234", {"1234", "1.234", "1.234"}, {"1234", "1.234", "1.234"}},
        {"1.234", {"1.234", "1234", "1.234"}, {"1.234", "1234", "!"}},
        {"1,5", {"1.5", "1.5", "1.5"}, {"!", "1.5", "1.5"}},
        {"1,234.5", {"1234.5", "!", "!"}, {"1234.5", "!", "!"}},
        {"1.234,5", {"!", "1234.5", "!"}, {"!", "1234.5", "!"}},
        {"1_234,5", {"1|234.5", "1|234.5", "1234.5"}, {"!234,5", "1|234.5", "1234.5"}},
        {"1_234.5", {"1|234.5", "1|234.5", "1234.5"}, {"1|234.5", "!234.5", "!"}},
        {"0,123", {"0.123", "0.123", "0.123"}, {"!", "0.123", "0.123"}},
        {".5", {"0.5", "0.5", "0.5"}, {"0.5", "!", "!"}},
        {",5", {"0.5", "0.5", "0.5"}, {"!", "0.5", "0.5"}},
        {"1,23,4", {"!", "!", "!"}, {"!", "!", "!"}},
        {"1.5", {"1.5", "1.5", "1.5"}, {"1.5", "!", "!"}},
    };
    for (const Row& row : rows) {
        for (const char* space : SPACES) {
            // A row without "_" gives the same text for each of the three spaces.
            const std::string text = replace_all(row.text, "_", space);
            for (int s = 0; s < 3; ++s) {
                for (bool both : {true, false}) {
                    std::string want = both ? row.on[s] : row.off[s];
                    if (want.starts_with("!")) {
                        // The literal as typed: the whole text unless the row names it.
                        const std::string literal = want.size() > 1 ? want.substr(1) : text;
                        want = "error: invalid number '" + literal + "'";
                    }
                    EXPECT_EQ(show(text, STYLES[s], both), want)
                        << "text \"" << text << "\" style " << STYLE_NAMES[s] << " option "
                        << (both ? "on" : "off");
                }
            }
        }
    }
}

// Checks where grouping stops. A space joins only exactly three digits, so "12_34" and "1_2345"
// split in two, and it can't follow a mark, so "1.234_567" splits as well. A misplaced "," never
// splits a literal: "12,34,567" is rejected whole.
TEST(Lexer, GroupedNumbers) {
    struct Case {
        const char* text;
        NumberFormat style;
        const char* want;
    };
    const Case cases[] = {
        {"1_234_567", NumberFormat::Space, "1234567"},
        {"12_34", NumberFormat::Space, "12|34"},
        {"1_2345", NumberFormat::Space, "1|2345"},
        {"0_123", NumberFormat::Space, "0|123"},
        {"1_234_567,25", NumberFormat::Space, "1234567.25"},
        {"1.234_567", NumberFormat::Space, "1.234|567"},
        {"1,234,5", NumberFormat::En, "error: invalid number '1,234,5'"},
        {"12,34,567", NumberFormat::En, "error: invalid number '12,34,567'"},
        {"1,234,567.5", NumberFormat::En, "1234567.5"},
        {"0,234,567", NumberFormat::En, "error: invalid number '0,234,567'"},
        {"1234,5", NumberFormat::En, "1234.5"},
        {"12.345.678", NumberFormat::Ro, "12345678"},
        {"1.234.567,5", NumberFormat::Ro, "1234567.5"},
        {"007", NumberFormat::En, "7"},
        {"1.50", NumberFormat::En, "1.50"},
    };
    for (const Case& c : cases) {
        for (const char* space : SPACES) {
            const std::string text = replace_all(c.text, "_", space);
            const std::string want = replace_all(c.want, "_", space);
            EXPECT_EQ(show(text, c.style), want) << text;
        }
    }
    // Without the option a lone other mark is no decimal mark.
    EXPECT_EQ(show("1234,5", NumberFormat::En, false), "error: invalid number '1234,5'");
}

TEST(Lexer, NumberTooLargeQuotesTheLiteral) {
    // With 29 digits it is beyond the 18 that simple_number takes, so Decimal::parse decides
    // whether the value fits.
    const std::string big = "79228162514264337593543950336"; // MAX + 1
    EXPECT_EQ(show(big, NumberFormat::En), "error: invalid number '" + big + "'");
    // The same value grouped: the message has to keep the commas, although the digits are joined
    // before parsing.
    EXPECT_EQ(show("79,228,162,514,264,337,593,543,950,336", NumberFormat::En),
              "error: invalid number '79,228,162,514,264,337,593,543,950,336'");
    // The largest value itself must still be accepted.
    EXPECT_EQ(show("79228162514264337593543950335", NumberFormat::En),
              "79228162514264337593543950335");
    // Fraction digits beyond the type's precision are rounded, not rejected.
    EXPECT_EQ(show("0.12345678901234567890123456789", NumberFormat::En),
              "0.1234567890123456789012345679");
}

// Most checks run in all three styles, because the shape of a date doesn't depend on the number
// style.
TEST(Lexer, Dates) {
    for (NumberFormat style : STYLES) {
        auto tokens = lex("2026-12-25", true, style);
        ASSERT_TRUE(tokens);
        EXPECT_EQ(*tokens, std::vector{date(2026, 12, 25)});
        EXPECT_EQ(lex("25.12.2026", true, style).value(), std::vector{date(2026, 12, 25)});
        EXPECT_EQ(lex("1.5.2026", false, style).value(), std::vector{date(2026, 5, 1)});
        // Only digit counts decide what a date is; month 13 and day 45 reach the token unchanged.
        EXPECT_EQ(lex("2026-13-45", true, style).value(), std::vector{date(2026, 13, 45)});
        EXPECT_EQ(lex("(2026-1-5)", true, style).value().at(1), date(2026, 1, 5));
        EXPECT_EQ(lex("2026-12-25+1", true, style).value().at(0), date(2026, 12, 25));
        // A word, a numeric character or "_" right after the literal: no date.
        const std::vector not_date{num("2026"), MINUS, num("1"), MINUS, num("5"), word("x")};
        // The text has "01" and "05", yet the tokens match 1 and 5, since numbers compare by
        // value.
        EXPECT_EQ(lex("2026-01-05x", true, style).value(), not_date);
        EXPECT_EQ(lex("2026-01-05_", true, style).value().back(), word("_"));
        // Once the date is refused, "1.5.2026" is a number with two dots, which no style accepts:
        // ro would need three digits after each dot, and the others allow at most one dot.
        EXPECT_EQ(show("1.5.2026x", style), "error: invalid number '1.5.2026'");
        // No digit follows the last dot, so the date is read and the dot fails on its own.
        EXPECT_EQ(show("25.12.2026.", style), "error: unexpected character '.'");
        // Spaced out, they are numbers and minus signs.
        EXPECT_EQ(lex("2026 - 12 - 25", true, style).value(),
                  (std::vector{num("2026"), MINUS, num("12"), MINUS, num("25")}));
        // Wrong digit counts.
        EXPECT_NE(lex("202-12-25", true, style).value().at(0), date(202, 12, 25));
        EXPECT_NE(lex("2026-123-1", true, style).value().at(0), date(2026, 123, 1));
        // Three digits in the day's place rule out the date, so the text becomes a subtraction.
        EXPECT_EQ(show("2026-12-250", style), "2026|'-'|12|'-'|250");
        // The first eight characters are enough to show that the text starts with a number and a
        // minus, not a date.
        EXPECT_EQ(show("2026-12.25", style).substr(0, 8), "2026|'-'");
    }
    // The ".5" after the day refuses the date, and the last number then takes it as its fraction.
    EXPECT_EQ(show("2026-12-25.5", NumberFormat::En), "2026|'-'|12|'-'|25.5");
    EXPECT_EQ(show("25.12.2026,5", NumberFormat::En), "error: invalid number '25.12.2026,5'");
    // The space after the comma makes the difference from the line above: the date stands and the
    // comma is unexpected.
    EXPECT_EQ(lex("25.12.2026, 5", true, NumberFormat::En).error().to_string(),
              "unexpected character ','");
    // Three digits in the second run rule out a date, leaving a grouped number.
    EXPECT_EQ(show("12.345.678", NumberFormat::Ro), "12345678");
}

TEST(Lexer, WordsOperatorsAndWhiteSpace) {
    EXPECT_EQ(lex("", true, NumberFormat::En).value(), std::vector<Token>{});
    EXPECT_EQ(lex(" \t\u00A0\u2003\u3000\r", true, NumberFormat::En).value(), std::vector<Token>{});
    EXPECT_EQ(lex("5km", true, NumberFormat::En).value(), (std::vector{num("5"), word("km")}));
    // "²" may continue a word but not begin one, while "ⅷ" may do both because it is alphabetic.
    EXPECT_EQ(lex("x² _a1 π Ünïcödé ⅷa", true, NumberFormat::En).value(),
              (std::vector{word("x²"), word("_a1"), word("π"), word("Ünïcödé"), word("ⅷa")}));
    EXPECT_EQ(show("3 × 4 ÷ 2 − 1", NumberFormat::En), "3|'*'|4|'/'|2|'-'|1");
    // The operators stand in the order of Token::Kind, so a shift in the text that describe
    // indexes would show here.
    EXPECT_EQ(show("+-*/^%()=", NumberFormat::En), "'+'|'-'|'*'|'/'|'^'|'%'|'('|')'|'='");
    EXPECT_EQ(show("x = 2026-12-25", NumberFormat::En), "'x'|'='|date '2026-12-25'");
    EXPECT_EQ(show("1.5.2026", NumberFormat::En), "date '2026-05-01'");
    EXPECT_EQ(lex("Km", true, NumberFormat::En).value(), std::vector{word("Km")});
}

TEST(Lexer, UnexpectedCharacters) {
    // "5," and "5." fail at the mark, after the number has been read. U+200B has no width but
    // isn't White_Space, so it is not skipped. The last five are malformed UTF-8: a stray
    // continuation byte, a sequence cut off by the end, an encoded surrogate, an overlong form and
    // a value above U+10FFFF.
    const std::pair<const char*, const char*> cases[] = {
        {"²", "²"},
        {"5,", ","},
        {"5.", "."},
        {"a:b", ":"},
        {"#", "#"},
        {"$5", "$"},
        {"5 €", "€"},
        {"1 + 2 @", "@"},
        {"\u200B", "\u200B"},
        {"\x80", "\uFFFD"},
        {"ab\xC3", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD"},
    };
    for (const auto& [text, c] : cases) {
        EXPECT_EQ(show(text, NumberFormat::En),
                  std::string("error: unexpected character '") + c + "'")
            << text;
    }
}

TEST(Lexer, DescribeAndEquality) {
    // The description prints the value, so the typed comma is gone.
    EXPECT_EQ(lex("1,234", true, NumberFormat::En).value().at(0).describe(), "number '1234'");
    EXPECT_EQ(num("1.50").describe(), "number '1.50'");
    EXPECT_EQ(date(26, 1, 2).describe(), "date '0026-01-02'");
    EXPECT_EQ(word("Km").describe(), "'Km'");
    // Equal by value, though the two descriptions differ.
    EXPECT_EQ(num("1.50"), num("1.5"));
    EXPECT_NE(word("km"), word("Km"));
    EXPECT_NE(Token{Token::Plus{}}, MINUS);
}

// Arbitrary text never crashes the lexer: it gives tokens or an error, and a token list
// always describes itself.
TEST(Lexer, ArbitraryTextGivesTokensOrAnError) {
    // The pieces hold digits, marks and spaces that can join into literals and dates, and also
    // lone bytes that aren't valid UTF-8.
    const std::vector<std::string> pieces = {
        "0",      "1",          "9",      "12",     "123",  "2026", ".",   ",", "-",
        " ",      "\u00A0",     "\u202F", "\t",     "+",    "*",    "/",   "^", "%",
        "(",      ")",          "=",      "_",      "a",    "k",    "Z",   "é", "π",
        "²",      "ⅷ",          "٣",      "×",      "÷",    "−",    "€",   "#", ":",
        "\u2003", "\U0001F600", "\u0301", "\uFFFD", "\x80", "\xC3", "\xFF"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // From 0 to 23 pieces, so empty text occurs too.
        const int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) {
            if (rng() % 8 == 0) {
                // A random code point, encoded as UTF-8 (or a lone surrogate's bytes).
                utf8::append(text, static_cast<char32_t>(rng() % 0x110000));
            } else {
                text += pieces[rng() % pieces.size()];
            }
        }
        for (int s = 0; s < 3; ++s) {
            auto tokens = lex(text, rng() % 2 == 0, STYLES[s]);
            // Either outcome is accepted; the test asks only that lex returns and that its tokens
            // or its error have a text.
            if (tokens) {
                for (const Token& t : *tokens) {
                    EXPECT_FALSE(t.describe().empty());
                }
            } else {
                EXPECT_FALSE(tokens.error().to_string().empty());
            }
        }
    }
}

TEST(Lexer, LongInput) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        // Each round adds three tokens, the number, the plus and the word, hence 60000 below. The
        // trailing space is needed: without it the next "1" would continue the word "x_1".
        text += "1,234 + x_1 ";
    }
    auto tokens = lex(text, true, NumberFormat::En);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->size(), 60000u);
    // Only the start of the message is compared, as the rest quotes all 100000 digits.
    EXPECT_EQ(show(std::string(100000, '9'), NumberFormat::En).substr(0, 22),
              "error: invalid number ");
}

} // namespace
