#pragma once

// Every operation on values that depends on the kinds of its operands: the nine operators,
// the decimal arithmetic beneath them, percentages, unit attachment and conversion, "as %",
// moving a date by a value and the math functions on a decimal.
//
// All are pure functions. Success never allocates; only the texts of failures do. The order
// of the decimal steps in each operation is part of its contract: it decides the last digit
// of results that need rounding.

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/error.h"
#include "engine/parser.h"
#include "engine/units.h"
#include "engine/value.h"

#include <expected>
#include <optional>
#include <string_view>

namespace eval {

using ValueResult = std::expected<Value, error::Error>;
using DecimalResult = std::expected<Decimal, error::Error>;

// The word an operator shows in messages: "'+'", "'-'", "'*'", "'/'", "mod", "'^'", "'of'",
// "'on'", "'off'".
std::string_view operator_word(parser::BinOp op);

// `left op right` for any two values. Of, On and Off need a percentage on the left and scale
// the right value by the percentage; the other operators follow the operator-by-kind rules.
ValueResult binary(bool kb_is_1024, parser::BinOp op, const Value& left, const Value& right);

// Add, Sub, Mul, Div, Mod or Pow on two decimals. TooLarge when the result does not fit,
// DivisionByZero for a zero divisor (Div, Mod) and for zero to a negative power, a Message
// for a fractional power of a negative number. Of, On and Off are not arithmetic.
DecimalResult arithmetic(parser::BinOp op, const Decimal& a, const Decimal& b);

// The value `arithmetic` gives, or nothing where it fails (for Of, On and Off too), without
// making its error.
std::optional<Decimal> arithmetic_value(parser::BinOp op, const Decimal& a, const Decimal& b);

// a / b: DivisionByZero for a zero b, TooLarge for a quotient that does not fit; a zero a
// gives 0.
DecimalResult div(const Decimal& a, const Decimal& b);
// a * b: TooLarge for a product that does not fit.
DecimalResult mul(const Decimal& a, const Decimal& b);

// Whether a percentage is added to (1 + p/100) or taken from (1 - p/100) a value.
enum class PercentMode { Add = 1, Subtract = 2 };

// The factor 1 + p/100 or 1 - p/100, p divided by 100 first.
DecimalResult percent_factor(PercentMode mode, const Decimal& p);

// The value's decimal times `factor`; kind and unit stay. A date fails with
// "can't take a percentage of a date".
ValueResult scale(const Value& value, const Decimal& factor);

// `right_amount` of `right` expressed in `left`. IncompatibleUnits (left label first) when
// the categories differ.
DecimalResult into_unit_of(bool kb_is_1024, const units::Unit& left, const Decimal& right_amount,
                           const units::Unit& right);

// A conversion "in", "into", "to" or "as" a unit: a number becomes an amount of the unit, a
// quantity is converted; a percentage or a date fails.
ValueResult convert_to(bool kb_is_1024, const Value& value, const units::Unit& unit);

// A conversion "as %": a number n becomes n * 100 percent; a percentage stays itself.
ValueResult as_percent(const Value& value);

// A conversion "as % of" a base: (value / base) * 100 percent, for two values of one kind
// (numbers, percentages, or quantities of one category; the base converted into the value's
// unit first).
ValueResult as_percent_of(bool kb_is_1024, const Value& value, const Value& base);

// Moves a date-time by `amount` (a number or a quantity), forward or backward. Only a
// quantity of a time unit moves it; the moved date-time carries its new has-time flag.
std::expected<dates::Shifted, error::Error> shift_date(const dates::DateTime& at, bool has_time,
                                                       const Value& amount, bool forward);

// sqrt, abs, round (halves away from zero), floor or ceil of a decimal.
DecimalResult call_number(parser::MathFn fn, const Decimal& x);

} // namespace eval
