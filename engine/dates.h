#pragma once

// Date arithmetic and date text: moving a date-time by a time span, the span between two
// date-times, and the three date styles. Pure functions.

#include "engine/decimal.h"
#include "engine/error.h"
#include "engine/styles.h"
#include "engine/units.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>

namespace dates {

// A calendar date of the proleptic Gregorian calendar and a time of day, no time zone.
struct DateTime {
    std::chrono::sys_days date;
    std::chrono::nanoseconds time{0}; // since midnight, 0 <= time < 24 h

    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// A date-time at midnight; InvalidDate for a day that does not exist, DateOutOfRange outside
// the supported range of years.
std::expected<DateTime, error::Error> from_ymd(std::int32_t year, std::uint32_t month,
                                               std::uint32_t day);

struct Shifted {
    DateTime at;
    bool has_time;
};

// Moves `at` by `amount` of the time unit `unit`, forward or backward.
std::expected<Shifted, error::Error> shift(const DateTime& at, bool has_time, const Decimal& amount,
                                           const units::Unit& unit, bool forward);

// Whether moving by `amount` of `unit` introduces a time of day.
std::expected<bool, error::Error> needs_time(const Decimal& amount, const units::Unit& unit);

struct Span {
    Decimal amount;
    const units::Unit* unit; // &units::table::DAY or &units::table::HOUR
};

// The span a - b, in hours or days.
std::expected<Span, error::Error> difference(const DateTime& a, bool a_has_time, const DateTime& b,
                                             bool b_has_time);

// The text of a date-time in a date style; with has_time, the time of day follows.
std::string format(const DateTime& at, bool has_time, DateFormat style);

} // namespace dates
