#pragma once

// The 34 units the calculator knows, the lookup of a typed word and conversion within a
// category. Units are constant records; two units are the same exactly when they are the
// same record, so quantities hold pointers to them.

#include "engine/decimal.h"
#include "engine/error.h"

#include <array>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace units {

enum class UnitCategory { Data, Time, Length, Mass };

struct Unit {
    std::string_view name;                     // singular, lower case
    std::string_view plural;                   // lower case
    std::span<const std::string_view> symbols; // match in exactly this case
    std::span<const std::string_view> aliases; // match ignoring ASCII case
    Decimal factor;                            // size in the category's base unit
    std::string_view display;                  // label after numbers; empty when none
    UnitCategory category;

    // True when `word` equals name, plural or an alias ignoring ASCII case, or a symbol exactly.
    bool is_named(std::string_view word) const;
    // The label used in messages: the display label when there is one, else the plural.
    std::string_view label() const { return display.empty() ? plural : display; }
};

namespace table {
extern const Unit BIT, BYTE, KILOBYTE, MEGABYTE, GIGABYTE, TERABYTE, PETABYTE, KIBIBYTE, MEBIBYTE,
    GIBIBYTE, TEBIBYTE, PEBIBYTE, MILLISECOND, SECOND, MINUTE, HOUR, DAY, WEEK, MONTH, YEAR,
    MILLIMETER, CENTIMETER, METER, KILOMETER, INCH, FOOT, YARD, MILE, MILLIGRAM, GRAM, KILOGRAM,
    TONNE, OUNCE, POUND;
// Lookup order.
extern const std::array<const Unit*, 34> ALL;
// Each decimal data unit with its power-of-1024 twin.
extern const std::array<std::pair<const Unit*, const Unit*>, 5> BINARY_TWINS;
} // namespace table

// The first unit in table order that `word` names; nullptr when none does. Never fails.
const Unit* lookup(std::string_view word);

// The size of one `unit` in its category's base unit: its factor, or with kb_is_1024 its binary
// twin's factor for a decimal data unit (a kilobyte is then 1024 bytes).
const Decimal& factor_of(const Unit& unit, bool kb_is_1024);

// `amount` in `from` expressed in `to`. Fails with IncompatibleUnits (source label first) when
// the categories differ, TooLarge when the result does not fit.
std::expected<Decimal, error::Error> convert(const Decimal& amount, const Unit& from,
                                             const Unit& to, bool kb_is_1024);

} // namespace units
