/*
 * Does calendar arithmetic on a DateTime, which is a day plus the nanoseconds since its midnight,
 * and writes it as text. A shift takes one of two paths: months and years move the calendar and
 * keep the time of day, while other units become seconds that carry into the day. A difference
 * goes the other way, from two moments to an amount of hours or days. Whether a time of day counts
 * is not part of DateTime: callers pass it alongside, and a shift returns it with the new date.
 * Failures are returned as errors.
 */
#include "engine/dates.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace dates {

namespace {

using namespace std::chrono;
using error::Error;
namespace t = units::table;

// The supported dates: the whole range of std::chrono::year, 1 January -32767 to
// 31 December 32767. Anything that would leave it is DateOutOfRange.
constexpr int MIN_YEAR = -32767;
constexpr int MAX_YEAR = 32767;
// The limits as days, so that add_days can compare plain day counts before it makes a date.
constexpr sys_days FIRST_DAY{year{MIN_YEAR} / January / 1};
constexpr sys_days LAST_DAY{year{MAX_YEAR} / December / 31};

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t NS_PER_DAY = SECONDS_PER_DAY * NS_PER_SECOND;

constexpr std::array<std::string_view, 7> DAY_NAMES = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> MONTH_NAMES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Shifts round to nanoseconds, halves to even.
constexpr std::uint32_t NS_PLACES = 9;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 12 is 0, but
// floor_div(-1, 12) is -1. Moments before year 0 or before midnight depend on this.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr bool is_leap(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table. The year is 64 bits wide, so it may lie
// outside the supported range.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// The day `offset` days after `date`, or DateOutOfRange outside the supported years.
std::expected<sys_days, Error> add_days(sys_days date, std::int64_t offset) {
    // Offsets come from 64-bit seconds divided by a day, far from overflowing here.
    const std::int64_t count = date.time_since_epoch().count() + offset;
    if (count < FIRST_DAY.time_since_epoch().count() ||
        count > LAST_DAY.time_since_epoch().count()) {
        return std::unexpected(Error::date_out_of_range());
    }
    return sys_days{days{count}};
}

// `date` moved by whole calendar months; a day missing from the resulting month becomes
// that month's last day.
std::expected<sys_days, Error> add_months(sys_days date, std::int64_t months) {
    const year_month_day ymd{date};
    // Counts months from January of year 0. For 31 January 2026 plus one month the index is 2026 *
    // 12 + 0 + 1 = 24313, which gives year 2026, month 2, and the day is cut from 31 to 28.
    const std::int64_t index =
        std::int64_t{int(ymd.year())} * 12 + (unsigned(ymd.month()) - 1) + months;
    const std::int64_t y = floor_div(index, 12);
    // Must come before the year is narrowed to int and put into std::chrono::year.
    if (y < MIN_YEAR || y > MAX_YEAR) {
        return std::unexpected(Error::date_out_of_range());
    }
    // Because the division rounds down, the remainder is 0 to 11 for negative indexes too: -1 is
    // December of year -1.
    const auto m = static_cast<unsigned>(index - y * 12 + 1);
    const unsigned d = std::min(unsigned(ymd.day()), days_in_month(y, m));
    return sys_days{year{static_cast<int>(y)} / month{m} / day{d}};
}

// Returns the position after the text, for the next call to go on from. It neither checks for room
// nor writes a terminator.
char* put(char* p, std::string_view text) {
    text.copy(p, text.size());
    return p + text.size();
}

// `value` zero-filled to `width` characters, a minus sign counting inside the width (-5 in
// width 4 is "-005"); wider values keep all their digits.
char* put_number(char* p, std::int64_t value, int width) {
    // Room for the 20 digits of the largest 64-bit magnitude, filled from the back.
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    // Negated as unsigned, because the smallest 64-bit value has no positive counterpart.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *p++ = '-';
        --width;
    }
    for (int n = static_cast<int>(end - first); n < width; ++n) {
        *p++ = '0';
    }
    return put(p, std::string_view(first, static_cast<std::size_t>(end - first)));
}

// Compares addresses, so a copy of a table unit would not be recognised; callers must pass the
// table's own objects.
bool is_month_or_year(const units::Unit& unit) {
    return &unit == &t::MONTH || &unit == &t::YEAR;
}

} // namespace

std::expected<DateTime, error::Error> from_ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) {
    // The order matters: days_in_month may be asked only once the month is known to be valid.
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) {
        return std::unexpected(Error::invalid_date(y, m, d));
    }
    if (y < MIN_YEAR || y > MAX_YEAR) {
        return std::unexpected(Error::date_out_of_range());
    }
    return DateTime{sys_days{year{y} / month{m} / day{d}}, nanoseconds{0}};
}

std::expected<bool, error::Error> needs_time(const Decimal& amount, const units::Unit& unit) {
    if (is_month_or_year(unit)) {
        return false; // whole months leave the time of day as it is
    }
    if (unit.category == units::UnitCategory::Time && unit.factor < t::DAY.factor) {
        return true; // even 24 hours brings a time of day with it
    }
    auto in_days = units::convert(amount, unit, t::DAY, false);
    if (!in_days) {
        return std::unexpected(in_days.error());
    }
    // 2 weeks are 14 days and need no time, 1.5 days do. Rounding first keeps a tiny remainder of
    // the conversion from counting as a fraction.
    return !in_days->round_dp(NS_PLACES, Decimal::Rounding::HalfEven).fract().is_zero();
}

std::expected<Shifted, error::Error> shift(const DateTime& at, bool has_time, const Decimal& amount,
                                           const units::Unit& unit, bool forward) {
    // From here on, a shift backwards is the addition of a negative amount.
    const Decimal signed_amount = forward ? amount : -amount;

    if (is_month_or_year(unit)) {
        auto months = units::convert(signed_amount, unit, t::MONTH, false);
        if (!months) {
            return std::unexpected(months.error());
        }
        // Tested after conversion to months, so 1.5 years pass as 18 months while 1.5 months are
        // refused.
        const Decimal whole = months->round_dp(NS_PLACES, Decimal::Rounding::HalfEven);
        if (!whole.fract().is_zero()) {
            return std::unexpected(Error::custom(
                "can't shift a date by a fraction of a month or year; use days or weeks"));
        }
        const auto count = whole.abs().to_u64();
        // The 32-bit limit also keeps the sum in add_months far from overflow.
        if (!count || *count > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(Error::date_out_of_range());
        }
        const auto signed_count = static_cast<std::int64_t>(*count);
        auto moved = add_months(at.date, whole.is_negative() ? -signed_count : signed_count);
        if (!moved) {
            return std::unexpected(moved.error());
        }
        return Shifted{DateTime{*moved, at.time}, has_time};
    }

    // A time of day that is already there stays; otherwise the amount and unit decide.
    bool moved_has_time = has_time;
    if (!has_time) {
        auto needs = needs_time(signed_amount, unit);
        if (!needs) {
            return std::unexpected(needs.error());
        }
        moved_has_time = *needs;
    }

    auto in_seconds = units::convert(signed_amount, unit, t::SECOND, false);
    if (!in_seconds) {
        return std::unexpected(in_seconds.error());
    }
    const Decimal seconds = in_seconds->round_dp(NS_PLACES, Decimal::Rounding::HalfEven);
    // Rounded down, not towards zero, so the fraction is never negative: -0.5 s becomes -1 s plus
    // 500,000,000 ns.
    const Decimal whole = seconds.floor();
    const auto whole_seconds = whole.to_i64();
    if (!whole_seconds) {
        return std::unexpected(Error::date_out_of_range());
    }
    // 0 <= seconds - whole < 1 with at most nine places, so this is exact and in range.
    const auto fraction =
        seconds.sub(whole).value().mul(Decimal::from_i64(NS_PER_SECOND)).value().to_i64();
    const std::int64_t nanos = fraction.value_or(0);

    // Splits the seconds into whole days and a second of the day from 0 to 86,399. Midnight less
    // 1.5 hours is -5400 s: day offset -1 and second 81,000, which is 22:30 on the day before.
    const std::int64_t day_offset = floor_div(*whole_seconds, SECONDS_PER_DAY);
    std::int64_t second_of_day = *whole_seconds % SECONDS_PER_DAY;
    if (second_of_day < 0) {
        second_of_day += SECONDS_PER_DAY;
    }
    std::int64_t time = at.time.count() + second_of_day * NS_PER_SECOND + nanos;
    std::int64_t carry = 0;
    // Both parts are under a day, given a time of day within its day, so one carry is enough:
    // 20:00 plus 6 hours is 26:00, or 02:00 on the next day.
    if (time >= NS_PER_DAY) {
        time -= NS_PER_DAY;
        carry = 1;
    }
    auto moved = add_days(at.date, day_offset + carry);
    if (!moved) {
        return std::unexpected(moved.error());
    }
    return Shifted{DateTime{*moved, nanoseconds{time}}, moved_has_time};
}

std::expected<Span, error::Error> difference(const DateTime& a, bool a_has_time, const DateTime& b,
                                             bool b_has_time) {
    // Positive when a is the later one. The sum needs 128 bits, since 64-bit nanoseconds reach
    // only about 292 years.
    const __int128 span =
        static_cast<__int128>((a.date - b.date).count()) * NS_PER_DAY + (a.time - b.time).count();
    const bool negative = span < 0;
    const auto magnitude = static_cast<unsigned __int128>(negative ? -span : span);
    const auto seconds = Decimal::from_parts(magnitude, negative, NS_PLACES);
    if (!seconds) {
        return std::unexpected(Error::too_large());
    }
    // Hours are used only below a full day and when either side has a time: 90 minutes give 1.5
    // hours, exactly 24 hours give 1 day.
    const bool in_hours =
        (a_has_time || b_has_time) && magnitude < static_cast<unsigned __int128>(NS_PER_DAY);
    const units::Unit& unit = in_hours ? t::HOUR : t::DAY;
    auto amount = units::convert(seconds->normalize(), t::SECOND, unit, false);
    if (!amount) {
        return std::unexpected(amount.error());
    }
    return Span{*amount, &unit};
}

std::string format(const DateTime& at, bool has_time, DateFormat style) {
    const year_month_day ymd{at.date};
    const int y = int(ymd.year());
    const unsigned m = unsigned(ymd.month());
    const unsigned d = unsigned(ymd.day());

    // At most "Sun, 31 Dec -32767 23:59:59".
    char buffer[32];
    // The writes below are unchecked, so a longer style needs a larger buffer.
    char* p = buffer;
    switch (style) {
    case DateFormat::Long:
        // The ISO encoding runs from 1 for Monday to 7 for Sunday, matching the order of
        // DAY_NAMES.
        p = put(p, DAY_NAMES[weekday{at.date}.iso_encoding() - 1]);
        p = put(p, ", ");
        p = put_number(p, d, 1);
        *p++ = ' ';
        p = put(p, MONTH_NAMES[m - 1]);
        *p++ = ' ';
        p = put_number(p, y, 1);
        break;
    case DateFormat::Numeric:
        p = put_number(p, d, 2);
        *p++ = '.';
        p = put_number(p, m, 2);
        *p++ = '.';
        p = put_number(p, y, 4);
        break;
    case DateFormat::Iso:
        p = put_number(p, y, 4);
        *p++ = '-';
        p = put_number(p, m, 2);
        *p++ = '-';
        p = put_number(p, d, 2);
        break;
    }
    if (has_time) {
        // Fractions of a second are dropped, not rounded.
        const std::int64_t s = at.time.count() / NS_PER_SECOND;
        *p++ = ' ';
        p = put_number(p, s / 3600, 2);
        *p++ = ':';
        p = put_number(p, s / 60 % 60, 2);
        // Seconds appear only when they are not zero: "14:30", but "14:30:05".
        if (s % 60 != 0) {
            *p++ = ':';
            p = put_number(p, s % 60, 2);
        }
    }
    return std::string(buffer, p);
}

} // namespace dates
