#pragma once

// The lexer: the code of one line becomes a list of tokens. It reads numbers in the user's
// number style ("1,234.5", "1.234,5", "1 234,5") and written dates ("2026-12-25",
// "25.12.2026") before anything else. A pure function: nothing survives a call.

#include "engine/decimal.h"
#include "engine/error.h"
#include "engine/styles.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lexer {

struct Token {
    struct Number {
        Decimal value;
        friend bool operator==(const Number&, const Number&) = default; // by value
    };
    struct Date {
        std::int32_t year;
        std::uint32_t month;
        std::uint32_t day;
        friend bool operator==(const Date&, const Date&) = default;
    };
    struct Ident {
        std::string_view text; // as typed, case kept; a view into the lexed text
        friend bool operator==(const Ident&, const Ident&) = default;
    };
#define MIREL_EMPTY_TOKEN(Name)                                                                    \
    struct Name {                                                                                  \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }
    MIREL_EMPTY_TOKEN(Plus);
    MIREL_EMPTY_TOKEN(Minus);
    MIREL_EMPTY_TOKEN(Star);
    MIREL_EMPTY_TOKEN(Slash);
    MIREL_EMPTY_TOKEN(Caret);
    MIREL_EMPTY_TOKEN(Percent);
    MIREL_EMPTY_TOKEN(LParen);
    MIREL_EMPTY_TOKEN(RParen);
    MIREL_EMPTY_TOKEN(Equals);
#undef MIREL_EMPTY_TOKEN

    // The variant's index order.
    enum class Kind : std::uint8_t {
        Number,
        Date,
        Ident,
        Plus,
        Minus,
        Star,
        Slash,
        Caret,
        Percent,
        LParen,
        RParen,
        Equals,
    };

    std::variant<Number, Date, Ident, Plus, Minus, Star, Slash, Caret, Percent, LParen, RParen,
                 Equals>
        v;

    Kind kind() const {
        return static_cast<Kind>(v.index());
    }
    template <class T> bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T> const T* get() const {
        return std::get_if<T>(&v);
    }

    // The token as messages show it: "number '1234'", "date '2026-12-25'", "'km'", "'*'".
    std::string describe() const;

    // Equal kinds and payloads; numbers compare by value.
    friend bool operator==(const Token&, const Token&) = default;
};

// Character classes of the language, shared with the line entry point's trimming and labels.
// White_Space of Unicode.
bool is_white_space(char32_t c);
// An ASCII letter or a character with the Unicode Alphabetic property.
bool is_letter(char32_t c);
// An ASCII digit or a character of the general categories Nd, Nl or No.
bool is_numeric(char32_t c);

// The tokens of `text` (one line's code, any length) in order, or the first error met:
// UnexpectedChar with the offending character, or InvalidNumber with the literal as typed.
// Bytes that are not valid UTF-8 count as the unexpected character U+FFFD. Words are views
// into `text`, so the tokens must not outlive it.
std::expected<std::vector<Token>, error::Error>
lex(std::string_view text, bool accept_both_separators, NumberFormat number_format);

// As above, into `tokens` (emptied first), so that a caller lexing line after line reuses one
// buffer instead of allocating for every line.
std::expected<void, error::Error> lex(std::string_view text, bool accept_both_separators,
                                      NumberFormat number_format, std::vector<Token>& tokens);

} // namespace lexer
