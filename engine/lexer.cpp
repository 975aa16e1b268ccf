/*
 * Splits one line of text into tokens in a single left-to-right scan over a byte position p. At a
 * digit, three readers are tried in turn: simple_number for short common literals, date_literal,
 * then number_literal for everything else. The first two leave p alone when they decline, so the
 * next reader starts at the same byte; a reader that succeeds moves p past what it took.
 * simple_number is only a shortcut, so whatever it accepts has to mean the same as in
 * number_literal, and both take their separators from style_of. Words and operators come after the
 * numbers, and the first failure ends the scan.
 */
#include "engine/lexer.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "expected/try.h"
#include "utf8/utf8.h"

namespace lexer {

namespace {

bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// An index past the end counts as no digit, so callers may probe p + 1 or e3 + 1 without a bounds
// check of their own.
bool is_digit_at(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// The end of the run of ASCII digits starting at byte i.
std::size_t digits_end(std::string_view text, std::size_t i) {
    while (is_digit_at(text, i)) {
        ++i;
    }
    return i;
}

// A character that continues a word.
bool is_word_char(char32_t c) {
    // Numeric characters beyond the ASCII digits count too, so "x²" is one word.
    return c == '_' || is_letter(c) || is_numeric(c);
}

// The length in bytes of the space-style group separator (U+0020, U+00A0 or U+202F) at byte
// i, or 0 when there is none.
std::size_t space_separator_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) {
        return 0;
    }
    if (text[i] == ' ') {
        return 1;
    }
    // substr clamps at the end of the text, so a sequence cut short there compares unequal instead
    // of being read out of bounds.
    if (text.substr(i, 2) == "\xC2\xA0") {
        return 2;
    }
    if (text.substr(i, 3) == "\xE2\x80\xAF") {
        return 3;
    }
    return 0;
}

// A written date at byte p (a digit): "2026-12-25" (year first) or "25.12.2026" (day first).
// On success returns the token and moves p past it; otherwise leaves p alone.
std::optional<Token> date_literal(std::string_view text, std::size_t& p) {
    std::size_t e1 = digits_end(text, p);
    std::size_t n1 = e1 - p;
    if (e1 >= text.size()) {
        return std::nullopt;
    }
    char sep = text[e1];
    bool year_first;
    // The length of the first run and the separator together choose the order: "2026-" is year
    // first, "25." or "1." is day first, and "2026." or "25-" is no date.
    if (n1 == 4 && sep == '-') {
        year_first = true;
    } else if ((n1 == 1 || n1 == 2) && sep == '.') {
        year_first = false;
    } else {
        return std::nullopt;
    }
    std::size_t s2 = e1 + 1;
    std::size_t e2 = digits_end(text, s2);
    std::size_t n2 = e2 - s2;
    // The second separator must repeat the first, so "2026-12.25" is left to the number readers.
    if (n2 < 1 || n2 > 2 || e2 >= text.size() || text[e2] != sep) {
        return std::nullopt;
    }
    std::size_t s3 = e2 + 1;
    std::size_t e3 = digits_end(text, s3);
    std::size_t n3 = e3 - s3;
    if (year_first ? (n3 < 1 || n3 > 2) : n3 != 4) {
        return std::nullopt;
    }
    if (e3 < text.size()) {
        // The date must not run into a word: "2026-01-05x" is refused here and comes out as
        // numbers and minus signs. Decoding is needed because the next character may take several
        // bytes.
        char32_t after = utf8::decode(text, e3).c;
        if (is_word_char(after)) {
            return std::nullopt;
        }
        // A mark with a digit behind it means a longer literal, as in "25.12.2026,5", which
        // number_literal then judges whole. A mark without one leaves the date standing, and lex
        // meets the mark on its own.
        if ((after == '.' || after == ',') && is_digit_at(text, e3 + 1)) {
            return std::nullopt;
        }
    }
    // Takes runs of at most four digits, as checked above, so the 32-bit sum can't overflow. Only
    // digit counts are checked, not the calendar: "2026-13-45" gives month 13 and day 45.
    auto number = [&](std::size_t from, std::size_t to) {
        std::uint32_t v = 0;
        for (std::size_t i = from; i < to; ++i) {
            v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        return v;
    };
    std::uint32_t a = number(p, e1);
    std::uint32_t b = number(s2, e2);
    std::uint32_t c = number(s3, e3);
    // p moves only here, after the last check, which keeps the promise that a refusal leaves it
    // alone.
    p = e3;
    if (year_first) {
        return Token{Token::Date{static_cast<std::int32_t>(a), b, c}};
    }
    return Token{Token::Date{static_cast<std::int32_t>(c), b, a}};
}

enum class Sep { Dot, Comma, Space };

// `decimal` is accepted as the decimal mark in any case, `other` only when the caller accepts both
// marks. In En and Ro `other` is the same mark as `group`, so a lone one can have two readings: in
// En "1,234" is grouped, but "1,5" is 1.5.
struct Style {
    Sep group;
    Sep decimal;
    Sep other;
};

Style style_of(NumberFormat f) {
    switch (f) {
    case NumberFormat::En:
        return {Sep::Comma, Sep::Dot, Sep::Comma};
    case NumberFormat::Ro:
        return {Sep::Dot, Sep::Comma, Sep::Dot};
    case NumberFormat::Space:
        break;
    }
    return {Sep::Space, Sep::Comma, Sep::Dot};
}

// A number literal at byte p (a digit, or "." or "," before a digit): digit groups joined by
// single separators, interpreted in the number style. Moves p past the literal.
std::expected<Token, error::Error> number_literal(std::string_view text, std::size_t& p,
                                                  bool accept_both, NumberFormat format) {
    const Style style = style_of(format);
    const std::size_t start = p;

    std::size_t q = digits_end(text, p);
    const std::size_t first_len = q - p;
    // Whether the first run can lead a grouped number: one to three digits with no leading zero.
    // This is why "0,123" in En isn't read as grouped.
    const bool first_ok = first_len >= 1 && first_len <= 3 && text[p] != '0';

    // What the interpretation needs, gathered while scanning.
    std::size_t n = 0;              // separators
    std::size_t not_group_seps = 0; // separators other than the group separator
    std::size_t bad_later = 0;      // groups after the first without exactly 3 digits
    std::size_t last_len = first_len;
    Sep last = Sep::Dot;
    // Once "." or "," has been taken, no space may join in, so "1.234 567" in the space style is
    // 1.234 followed by 567.
    bool all_spaces = true;

    for (;;) {
        Sep sep;
        std::size_t sep_len;
        // A mark belongs to the literal only with a digit after it; in "5," the literal ends at
        // the 5.
        if (q + 1 < text.size() && (text[q] == '.' || text[q] == ',') && is_digit_at(text, q + 1)) {
            sep = text[q] == '.' ? Sep::Dot : Sep::Comma;
            sep_len = 1;
        } else if (std::size_t len = space_separator_at(text, q);
                   format == NumberFormat::Space && len > 0 && all_spaces && first_ok &&
                   digits_end(text, q + len) - (q + len) == 3) {
            // A space joins only when exactly three digits follow, since spaces also separate
            // tokens: "1 234" is one number, while "12 34" and "1 2345" are two each.
            sep = Sep::Space;
            sep_len = len;
        } else {
            break;
        }
        std::size_t g = q + sep_len;
        std::size_t e = digits_end(text, g);
        ++n;
        if (sep != style.group) {
            ++not_group_seps;
        }
        if (sep != Sep::Space) {
            all_spaces = false;
        }
        last_len = e - g;
        if (last_len != 3) {
            ++bad_later;
        }
        last = sep;
        q = e;
    }
    // p moves even if the literal is rejected below; lex returns the error at once, so the
    // position is not used again.
    p = q;
    const std::string_view literal = text.substr(start, q - start);
    auto rejected = [&] { return error::Error::invalid_number(std::string(literal)); };

    bool integer;
    if (n == 0) {
        integer = true;
    } else if (not_group_seps == 0 && first_ok && bad_later == 0) {
        integer = true; // grouped: "1,234,567"
    } else {
        integer = false;
        // The last separator and the last group may be the decimal mark and the fraction, so they
        // are not held against the grouping. In En "1,234,567.5" has one separator that is not a
        // comma and one group without three digits, both from ".5", so both counts drop to 0.
        // Neither subtraction can go below zero, as the loop counted the last one under the same
        // condition.
        const std::size_t not_group_before_last = not_group_seps - (last != style.group ? 1 : 0);
        const std::size_t bad_middle = bad_later - (last_len != 3 ? 1 : 0);
        // With a single separator nothing is grouped before it, so the first run may have any
        // length, as in "1234.5".
        const bool well_grouped =
            n == 1 || (not_group_before_last == 0 && first_ok && bad_middle == 0);
        bool decimal;
        if (last == style.decimal) {
            decimal = well_grouped;
        } else if (accept_both && last == style.other) {
            // In the space style "." differs from the group separator, so "1 234.5" may be grouped
            // and still end in a fraction. In En and Ro the other mark is the group separator
            // itself, so it can be decimal only when it stands alone: "1,5" passes in En,
            // "1,234,5" does not.
            decimal = format == NumberFormat::Space ? well_grouped : n == 1;
        } else {
            decimal = false;
        }
        if (!decimal) {
            return std::unexpected(rejected());
        }
    }

    std::optional<Decimal> value;
    if (n == 0) {
        value = Decimal::parse(literal);
    } else {
        // All digits joined; a decimal puts "." before the last group.
        std::string digits;
        // The two extra bytes are room for the "0" and the "." that may be inserted below.
        digits.reserve(literal.size() + 2);
        // Keeping only digits also removes the two- and three-byte spaces, as none of their bytes
        // is an ASCII digit.
        for (char c : literal) {
            if (is_digit(static_cast<unsigned char>(c))) {
                digits += c;
            }
        }
        if (!integer) {
            // For "1,234.5" the digits are "12345" and last_len is 1, so "." goes in after 4
            // digits, giving "1234.5".
            std::size_t int_len = digits.size() - last_len;
            // A literal such as ".5" has no integer digits; a "0" goes in front so that "0.5" is
            // parsed.
            if (int_len == 0) {
                digits.insert(digits.begin(), '0');
                ++int_len;
            }
            digits.insert(digits.begin() + static_cast<std::ptrdiff_t>(int_len), '.');
        }
        value = Decimal::parse(digits);
    }
    // A well-formed literal can still fail here when its value is too large for Decimal; the error
    // quotes the text as typed, not the joined digits.
    if (!value) {
        return std::unexpected(rejected());
    }
    return Token{Token::Number{*value}};
}

// The commonest number literals read in one pass at byte p (a digit): a run of digits, or two
// runs around one "." or "," that the style reads as a decimal or a grouped thousand, with
// at most 18 digits, where nothing that follows could make the literal longer or a date. Gives
// the token and moves p past it, or nothing (p unchanged) for the full reading to decide.
std::optional<Token> simple_number(std::string_view text, std::size_t& p, bool accept_both,
                                   NumberFormat format) {
    const std::size_t n = text.size();
    std::uint64_t mantissa = 0;
    // Adds to the shared mantissa, which therefore has to be set back to 0 before the second run.
    // It stops after 19 digits, which still fit in 64 bits and are enough to show that the limit
    // of 18 is passed.
    const auto run = [&](std::size_t from) {
        std::size_t i = from;
        for (; i < n && i - from < 19; ++i) {
            // The unsigned difference wraps to a large number for bytes below '0', so one
            // comparison excludes both sides.
            const auto d = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
            if (d > 9) {
                break;
            }
            mantissa = mantissa * 10 + d;
        }
        return i;
    };
    // Whether the byte at `at` may follow a finished literal: the end, or a byte that neither
    // continues it (a separator, a space of the style space) nor could begin a date's next part.
    const auto may_end_at = [&](std::size_t at, bool after_point) {
        if (at >= n) {
            return true;
        }
        const char c = text[at];
        if (c == '.' || c == ',') {
            // After a fraction even a bare mark is declined, because "1.5." may go on as the date
            // "1.5.2026". After the first run a mark without a digit behind it ends the number.
            return !after_point && !is_digit_at(text, at + 1);
        }
        // Looks only at the first byte of the multi-byte spaces. Other characters share these
        // bytes, "²" for one; declining them costs only the slower reading.
        if (format == NumberFormat::Space && (c == ' ' || c == '\xC2' || c == '\xE2')) {
            return false;
        }
        return true;
    };
    const std::size_t q = run(p);
    const std::size_t first_len = q - p;
    // Four digits and "-" may begin a date such as "2026-12-25", so date_literal has to see them
    // first.
    if (first_len > 18 || (first_len == 4 && q < n && text[q] == '-')) {
        return std::nullopt;
    }
    if (may_end_at(q, false)) {
        p = q;
        return Token{Token::Number{Decimal::constant(mantissa, 0)}};
    }
    // q is inside the text here, since reaching the end would have returned above. What remains is
    // a mark with a digit after it, or a possible group space, which is left to number_literal.
    if (text[q] != '.' && text[q] != ',') {
        return std::nullopt;
    }
    const std::uint64_t whole = mantissa;
    mantissa = 0;
    const std::size_t e = run(q + 1);
    const std::size_t last_len = e - (q + 1);
    // At most 18 digits in both runs together keeps the joined value below 10^18, so it fits in 64
    // bits, and keeps last_len inside POW10.
    if (first_len + last_len > 18 || !may_end_at(e, true)) {
        return std::nullopt;
    }
    const Sep sep = text[q] == '.' ? Sep::Dot : Sep::Comma;
    const Style style = style_of(format);
    static constexpr std::uint64_t POW10[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000};
    // Joins the two runs as integers: "12.50" gives 12 * 100 + 50 = 1250, stored below with 2
    // decimal places, so the trailing zero is kept.
    const std::uint64_t value = whole * POW10[last_len] + mantissa;
    // Grouping is tested before the decimal reading, because in En and Ro a mark may allow both:
    // "1,234" in En has to be 1234, not 1.234.
    if (sep == style.group && first_len <= 3 && text[p] != '0' && last_len == 3) {
        p = e;
        return Token{Token::Number{Decimal::constant(value, 0)}}; // "1,234"
    }
    if (sep == style.decimal || (accept_both && sep == style.other)) {
        p = e;
        return Token{Token::Number{Decimal::constant(value, static_cast<std::uint32_t>(last_len))}};
    }
    // Neither reading fits, as for "1,5" in En without the option; number_literal then produces
    // the error.
    return std::nullopt;
}

// The typographic signs give the same tokens as their ASCII forms. An empty result makes lex
// report the character as unexpected.
std::optional<Token> operator_token(char32_t c) {
    switch (c) {
    case '+':
        return Token{Token::Plus{}};
    case '-':
    case 0x2212: // MINUS SIGN
        return Token{Token::Minus{}};
    case '*':
    case 0x00D7: // MULTIPLICATION SIGN
        return Token{Token::Star{}};
    case '/':
    case 0x00F7: // DIVISION SIGN
        return Token{Token::Slash{}};
    case '^':
        return Token{Token::Caret{}};
    case '%':
        return Token{Token::Percent{}};
    case '(':
        return Token{Token::LParen{}};
    case ')':
        return Token{Token::RParen{}};
    case '=':
        return Token{Token::Equals{}};
    default:
        return std::nullopt;
    }
}

} // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    }
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_letter(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Wider than what a number literal may contain: "²" or "٣" passes here and can continue a word,
// but literals are read with is_digit alone.
bool is_numeric(char32_t c) {
    if (c < 0x80) {
        return is_digit(c);
    }
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::string Token::describe() const {
    switch (kind()) {
    case Kind::Number:
        return fmt::format("number '{}'", get<Number>()->value.to_string());
    case Kind::Date: {
        const Date& d = *get<Date>();
        return fmt::format("date '{:04}-{:02}-{:02}'", d.year, d.month, d.day);
    }
    case Kind::Ident:
        return fmt::format("'{}'", get<Ident>()->text);
    default:
        break;
    }
    // The operators in kind order from Plus.
    constexpr std::string_view ops = "+-*/^%()=";
    // Plus has index 3 and Star 5, so Star gives position 2, the "*". `ops`, Kind and the variant
    // have to keep the same order, or messages would show the wrong operator.
    const std::size_t i = v.index() - static_cast<std::size_t>(Kind::Plus);
    return fmt::format("'{}'", ops.substr(i, 1));
}

std::expected<std::vector<Token>, error::Error>
lex(std::string_view text, bool accept_both_separators, NumberFormat number_format) {
    std::vector<Token> tokens;
    // One allocation for a typical line: a token rarely takes fewer than three bytes.
    tokens.reserve(text.size() / 3 + 2);
    TRY(lex(text, accept_both_separators, number_format, tokens));
    return tokens;
}

std::expected<void, error::Error> lex(std::string_view text, bool accept_both_separators,
                                      NumberFormat number_format, std::vector<Token>& tokens) {
    // Clearing keeps the vector's capacity for reuse. After an error the tokens found before it
    // are still in the buffer, so the caller has to check the result before using them.
    tokens.clear();
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n) {
        // ASCII, by far the most common, is classified without decoding.
        const auto b = static_cast<unsigned char>(text[p]);
        utf8::Decoded d{b, 1, true};
        if (b >= 0x80) {
            d = utf8::decode(text, p);
        }
        const char32_t c = d.c;
        if (c == ' ' || (c < 0x80 ? (c >= 0x09 && c <= 0x0D) : is_white_space(c))) {
            p += d.length;
            continue;
        }
        // A date is tried before number_literal, which would otherwise take "25.12.2026" as one
        // literal with two dots and reject it.
        if (is_digit(c)) {
            if (auto number = simple_number(text, p, accept_both_separators, number_format)) {
                tokens.push_back(std::move(*number));
                continue;
            }
            if (auto date = date_literal(text, p)) {
                tokens.push_back(std::move(*date));
                continue;
            }
        }
        if (is_digit(c) || ((c == '.' || c == ',') && is_digit_at(text, p + 1))) {
            tokens.push_back(TRY(number_literal(text, p, accept_both_separators, number_format)));
            continue;
        }
        // A digit can't begin a word, so "5km" is the number 5 and then the word "km".
        if (c == '_' || is_letter(c)) {
            const std::size_t start = p;
            p += d.length;
            while (p < n) {
                const auto next = static_cast<unsigned char>(text[p]);
                if (next < 0x80) {
                    if (!(is_letter(next) || is_digit(next) || next == '_')) {
                        break;
                    }
                    ++p;
                    continue;
                }
                const utf8::Decoded wide = utf8::decode(text, p);
                if (!is_word_char(wide.c)) {
                    break;
                }
                p += wide.length;
            }
            tokens.push_back(Token{Token::Ident{text.substr(start, p - start)}});
            continue;
        }
        // As in the branches above, p moves before the loop continues; a branch that left it in
        // place would never end.
        if (auto op = operator_token(c)) {
            tokens.push_back(*op);
            p += d.length;
            continue;
        }
        return std::unexpected(error::Error::unexpected_char(c));
    }
    return {};
}

} // namespace lexer
