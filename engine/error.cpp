/*
 * Builds the engine's errors and turns them into the text the user reads. Each factory pairs a
 * kind with the payload type that to_string later takes out for that kind, and the private
 * constructor leaves the factories as the way in from outside. The two sides must change together:
 * std::get throws std::bad_variant_access when the stored type is not the one asked for.
 */
#include "engine/error.h"

#include <fmt/format.h>

#include "utf8/utf8.h"

namespace error {

Error Error::unexpected_char(char32_t c) {
    return {Kind::UnexpectedChar, c};
}
Error Error::unexpected(std::string d) {
    return {Kind::Unexpected, std::move(d)};
}
Error Error::incomplete() {
    return {Kind::Incomplete, {}};
}
// The variant keeps the view, not a copy, because std::string can't be built implicitly from a
// string_view. The characters must therefore outlive the error.
Error Error::expected(std::string_view what) {
    return {Kind::Expected, what};
}
Error Error::invalid_number(std::string literal) {
    return {Kind::InvalidNumber, std::move(literal)};
}
Error Error::reserved_word(std::string name) {
    return {Kind::ReservedWord, std::move(name)};
}
Error Error::unknown_variable(std::string name) {
    return {Kind::UnknownVariable, std::move(name)};
}
Error Error::division_by_zero() {
    return {Kind::DivisionByZero, {}};
}
Error Error::too_large() {
    return {Kind::TooLarge, {}};
}
Error Error::message(std::string_view text) {
    return {Kind::Message, text};
}
// Both names are kept as views, so their storage must also outlive the error.
Error Error::incompatible_units(std::string_view first, std::string_view second) {
    return {Kind::IncompatibleUnits, Units{first, second}};
}
// The parts are stored as given with no range check, since an impossible date such as 2026-02-30
// is just what this error reports.
Error Error::invalid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    return {Kind::InvalidDate, Date{year, month, day}};
}
Error Error::date_out_of_range() {
    return {Kind::DateOutOfRange, {}};
}
Error Error::no_previous() {
    return {Kind::NoPrevious, {}};
}
Error Error::nothing_to_average() {
    return {Kind::NothingToAverage, {}};
}
Error Error::custom(std::string text) {
    return {Kind::Custom, std::move(text)};
}

std::string Error::to_string() const {
    switch (kind_) {
    case Kind::UnexpectedChar:
        // The character is encoded as UTF-8 first, as the message is a byte string.
        return fmt::format("unexpected character '{}'", utf8::encode(std::get<char32_t>(payload_)));
    case Kind::Unexpected:
        return fmt::format("unexpected {}", std::get<std::string>(payload_));
    case Kind::Incomplete:
        return "incomplete expression";
    case Kind::Expected:
        return fmt::format("expected {}", std::get<std::string_view>(payload_));
    case Kind::InvalidNumber:
        return fmt::format("invalid number '{}'", std::get<std::string>(payload_));
    case Kind::ReservedWord:
        return fmt::format("'{}' is a reserved word and can't be a variable",
                           std::get<std::string>(payload_));
    case Kind::UnknownVariable:
        return fmt::format("unknown variable '{}'", std::get<std::string>(payload_));
    case Kind::DivisionByZero:
        return "division by zero";
    case Kind::TooLarge:
        return "number too large";
    case Kind::Message:
        return std::string(std::get<std::string_view>(payload_));
    case Kind::IncompatibleUnits: {
        const auto& u = std::get<Units>(payload_);
        return fmt::format("incompatible units: {} and {}", u.first, u.second);
    }
    case Kind::InvalidDate: {
        const auto& d = std::get<Date>(payload_);
        // Zero padding keeps the ISO shape for short parts: year 12, month 1, day 1 reads
        // 0012-01-01.
        return fmt::format("invalid date {:04}-{:02}-{:02}", d.year, d.month, d.day);
    }
    case Kind::DateOutOfRange:
        return "date out of range";
    case Kind::NoPrevious:
        return "no result above for 'prev'";
    case Kind::NothingToAverage:
        return "nothing to average in this block";
    case Kind::Custom:
        return std::get<std::string>(payload_);
    }
    // Reached only if kind_ holds no listed kind; it gives the function a result on that path too.
    return {};
}

} // namespace error
