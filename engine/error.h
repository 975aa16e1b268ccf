#pragma once

// The engine's one error type. Every engine operation that can fail returns its result or one
// Error; the error's text (to_string) is what the user sees beside a line in error.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace error {

class Error {
public:
    // The kinds in declaration order. The free-text kinds are Message (a program constant)
    // and Custom (built at run time); both show their text unchanged.
    enum class Kind {
        UnexpectedChar,
        Unexpected,
        Incomplete,
        Expected,
        InvalidNumber,
        ReservedWord,
        UnknownVariable,
        DivisionByZero,
        TooLarge,
        Message,
        IncompatibleUnits,
        InvalidDate,
        DateOutOfRange,
        NoPrevious,
        NothingToAverage,
        Custom,
    };

    // One constructor per kind, taking the kind's payload.
    static Error unexpected_char(char32_t c);
    static Error unexpected(std::string token_description);
    static Error incomplete();
    static Error expected(std::string_view what); // static text, e.g. "')'" or "by"
    static Error invalid_number(std::string literal);
    static Error reserved_word(std::string name);
    static Error unknown_variable(std::string name);
    static Error division_by_zero();
    static Error too_large();
    static Error message(std::string_view text); // static text
    static Error incompatible_units(std::string_view first, std::string_view second);
    static Error invalid_date(std::int32_t year, std::uint32_t month, std::uint32_t day);
    static Error date_out_of_range();
    static Error no_previous();
    static Error nothing_to_average();
    static Error custom(std::string text);

    Kind kind() const { return kind_; }

    // The text shown beside the line, e.g. "unknown variable 'x'".
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    struct Date {
        std::int32_t year;
        std::uint32_t month;
        std::uint32_t day;
        friend bool operator==(const Date&, const Date&) = default;
    };
    struct Units {
        std::string_view first;
        std::string_view second;
        friend bool operator==(const Units&, const Units&) = default;
    };
    using Payload =
        std::variant<std::monostate, char32_t, std::string, std::string_view, Units, Date>;

    Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

} // namespace error
