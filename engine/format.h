#pragma once

// Number and value text: a decimal rounded and grouped in the user's number style, and the
// shown and copy texts of every kind of value.

#include "engine/decimal.h"
#include "engine/styles.h"
#include "engine/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The texts offered for copying a value's result.
struct CopyParts {
    std::string formatted; // the number in the user's style, rounded and grouped
    std::string plain;     // the same rounded number with "." and no grouping
    // The unit label, "%" for a percentage, none for a plain number. Always a program
    // constant (a unit record's label or name), so a view is enough.
    std::optional<std::string_view> unit;

    friend bool operator==(const CopyParts&, const CopyParts&) = default;
};

namespace format {

struct Number {
    std::string formatted; // in the style: "1,234,567.89", "1.234.567,89", "1 234 567,89"
    std::string plain;     // "1234567.89"

    friend bool operator==(const Number&, const Number&) = default;
};

// `value` rounded to `decimals` places (halves away from zero), except that a value the
// rounding would show as zero keeps its first `decimals` significant digits; trailing zeros
// removed; grouped in `style`. Never fails.
Number format_number(const Decimal& value, std::uint32_t decimals, NumberFormat style);
// As above, written into `formatted` and `plain` (replacing their text), so that a caller
// keeps the strings where they end up instead of moving them there.
void format_number(const Decimal& value, std::uint32_t decimals, NumberFormat style,
                   std::string& formatted, std::string& plain);

// What a line shows beside it and offers for copying.
struct ValueText {
    std::string display;
    std::optional<CopyParts> copy; // none for dates

    friend bool operator==(const ValueText&, const ValueText&) = default;
};

// The shown text of a value and its copy texts, with the options of the evaluation
// (decimal places, number style, date style). Never fails.
ValueText format_value(const eval::Value& value, std::uint32_t decimals, NumberFormat number_format,
                       DateFormat date_format);
// As above, written into `display` and `copy` (replacing what they held).
void format_value(const eval::Value& value, std::uint32_t decimals, NumberFormat number_format,
                  DateFormat date_format, std::string& display, std::optional<CopyParts>& copy);

} // namespace format
