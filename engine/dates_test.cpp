/*
 * Checks calendar dates, date shifts, date differences and date text against fixed expected
 * results. Test dates are built through from_ymd, so its calendar check stands behind the tables
 * of the later tests as well. Shift results are mostly compared as ISO text, which drops fractions
 * of a second; where those matter, the stored date and time are compared directly. Failures are
 * matched by error kind, which keeps a result outside the supported years apart from an amount too
 * large to convert. The tests share no state and can run in any order.
 */
#include "engine/dates.h"

#include "engine/decimal_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace dates;
using engine_test::d;
using error::Error;
namespace t = units::table;
using namespace std::chrono_literals;

namespace {

// Builds a test date-time from a checked calendar date. The time is stored as given, so callers
// must keep it at or above zero and below 24 hours.
DateTime at(std::int32_t y, std::uint32_t m, std::uint32_t day,
            std::chrono::nanoseconds time = 0ns) {
    auto date = from_ymd(y, m, day);
    EXPECT_TRUE(date.has_value()) << y << "-" << m << "-" << day;
    // from_ymd yields midnight, so the time of day has to be set afterwards.
    date->time = time;
    return *date;
}

// Passes on the has_time flag of the result, so a wrong flag changes the text as well: a date
// alone for false, a date with a time for true.
std::string iso(const Shifted& s) {
    return format(s.at, s.has_time, DateFormat::Iso);
}

} // namespace

// 2000 is a leap year because 400 divides it, while 1900 is divisible by 100 but not by 400 and
// has no 29 February.
TEST(DateFromYmd, ChecksTheCalendarAndTheRange) {
    EXPECT_TRUE(from_ymd(2028, 2, 29).has_value());
    EXPECT_TRUE(from_ymd(2000, 2, 29).has_value());
    EXPECT_TRUE(from_ymd(-32767, 1, 1).has_value());
    EXPECT_TRUE(from_ymd(32767, 12, 31).has_value());
    EXPECT_TRUE(from_ymd(0, 2, 29).has_value()); // year 0 is a leap year
    // The last row is wrong twice, with 30 February in a year beyond the range. It expects the
    // invalid-date error, so the calendar check takes precedence over the range check.
    for (auto [y, m, day] : {std::tuple{2026, 2u, 29u},
                             {1900, 2u, 29u},
                             {2026, 13u, 1u},
                             {2026, 0u, 1u},
                             {2026, 4u, 31u},
                             {2026, 1u, 0u},
                             {40000, 2u, 30u}}) {
        auto date = from_ymd(y, m, day);
        // Has to be an ASSERT: error() may not be called on a result that holds a value, so the
        // test must stop here if the date was accepted.
        ASSERT_FALSE(date.has_value());
        EXPECT_EQ(date.error(), Error::invalid_date(y, m, day));
    }
    // The first two years lie one step outside the limits accepted above. 1 January exists in each
    // year, which leaves the range as the sole reason to fail.
    for (int y : {-32768, 32768, 100000, std::numeric_limits<std::int32_t>::min()}) {
        auto date = from_ymd(y, 1, 1);
        ASSERT_FALSE(date.has_value());
        EXPECT_EQ(date.error().kind(), Error::Kind::DateOutOfRange);
    }
}

// Month and year shifts move the month and keep the day, cut back to the last day of a shorter
// month: 31 January plus one month is 28 February, or 29 February in 2028.
TEST(DateShift, MonthsKeepTheEndOfTheMonth) {
    struct Case {
        DateTime from;
        std::string_view amount;
        const units::Unit* unit;
        bool forward;
        std::string_view expected;
    };
    // Half a year counts as 6 whole months and is allowed. A negative amount moved forward equals
    // the positive one moved backward: both 18-month rows end at 2024-11-17. Years run 1, 0, -1
    // without a gap, so three months before March of year 1 is December of year 0.
    const Case cases[] = {
        {at(2026, 1, 31), "1", &t::MONTH, true, "2026-02-28"},
        {at(2028, 1, 31), "1", &t::MONTH, true, "2028-02-29"},
        {at(2028, 3, 31), "1", &t::MONTH, false, "2028-02-29"},
        {at(2028, 2, 29), "1", &t::YEAR, true, "2029-02-28"},
        {at(2026, 5, 17), "0.5", &t::YEAR, true, "2026-11-17"},
        {at(2026, 5, 17), "18", &t::MONTH, true, "2027-11-17"},
        {at(2026, 5, 17), "-18", &t::MONTH, true, "2024-11-17"},
        {at(2026, 5, 17), "18", &t::MONTH, false, "2024-11-17"},
        {at(2026, 1, 15), "13", &t::MONTH, false, "2024-12-15"},
        {at(2026, 12, 31), "2", &t::MONTH, true, "2027-02-28"},
        {at(2026, 5, 17), "0", &t::YEAR, true, "2026-05-17"},
        {at(1, 3, 1), "3", &t::MONTH, false, "0000-12-01"},
        {at(1, 3, 1), "2", &t::YEAR, false, "-001-03-01"},
    };
    for (const Case& c : cases) {
        auto moved = shift(c.from, false, d(c.amount), *c.unit, c.forward);
        ASSERT_TRUE(moved.has_value()) << c.expected;
        EXPECT_EQ(iso(*moved), c.expected);
    }
}

TEST(DateShift, MonthsKeepTimeOfDayAndItsFlag) {
    const DateTime now = at(2026, 1, 31, 14h + 30min);
    auto moved = shift(now, true, d("1"), t::MONTH, true);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(iso(*moved), "2026-02-28 14:30");
    // The same 14:30 is passed with the flag off. A month shift hands the flag back as given and
    // does not derive it from the stored time.
    moved = shift(now, false, d("1"), t::MONTH, true);
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(moved->has_time);
}

TEST(DateShift, FractionOfAMonthFails) {
    // A tenth of a year is 1.2 months, so it fails just as 1.5 months does.
    for (auto [amount, unit] : {std::pair{"1.5", &t::MONTH}, {"0.1", &t::YEAR}}) {
        auto moved = shift(at(2026, 5, 17), false, d(amount), *unit, true);
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().kind(), Error::Kind::Custom);
        EXPECT_EQ(moved.error().to_string(),
                  "can't shift a date by a fraction of a month or year; use days or weeks");
    }
    // A remainder beyond nine places rounds away.
    auto moved = shift(at(2026, 5, 17), false, d("2.0000000001"), t::MONTH, true);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(iso(*moved), "2026-07-17");
}

// Weeks, days and shorter units move along the time line and may add a time of day to a plain
// date. An hour or a shorter unit sets the flag even when the result is midnight, as with 24
// hours.
TEST(DateShift, SpansBelowAMonth) {
    struct Case {
        DateTime from;
        bool has_time;
        std::string_view amount;
        const units::Unit* unit;
        bool forward;
        std::string_view expected;
        bool expected_has_time;
    };
    const DateTime today = at(2026, 5, 17);
    const DateTime now = at(2026, 5, 17, 14h + 30min);
    // Half a second after 14:30 still reads 14:30, since seconds appear only when their whole part
    // is not zero. Going back 1.5 s gives 14:29:58.5, shown as 14:29:58. The excess in
    // 1.000000000001 days, 86.4 ns, is too small to count as a time of day.
    const Case cases[] = {
        {today, false, "1", &t::WEEK, true, "2026-05-24", false},
        {today, false, "2", &t::WEEK, false, "2026-05-03", false},
        {today, false, "1.5", &t::DAY, true, "2026-05-18 12:00", true},
        {today, false, "0.5", &t::WEEK, true, "2026-05-20 12:00", true},
        {today, false, "24", &t::HOUR, true, "2026-05-18 00:00", true},
        {today, false, "3", &t::DAY, false, "2026-05-14", false},
        {today, false, "1", &t::DAY, true, "2026-05-18", false},
        {now, true, "1", &t::DAY, true, "2026-05-18 14:30", true},
        {now, true, "90", &t::SECOND, true, "2026-05-17 14:31:30", true},
        {now, true, "0.5", &t::SECOND, true, "2026-05-17 14:30", true},
        {now, true, "10", &t::HOUR, true, "2026-05-18 00:30", true},
        {now, true, "15", &t::HOUR, false, "2026-05-16 23:30", true},
        {now, true, "1.5", &t::SECOND, false, "2026-05-17 14:29:58", true},
        {today, false, "1", &t::MILLISECOND, false, "2026-05-16 23:59:59", true},
        {today, false, "1.000000000001", &t::DAY, true, "2026-05-18", false},
        {today, false, "-2", &t::DAY, true, "2026-05-15", false},
    };
    for (const Case& c : cases) {
        auto moved = shift(c.from, c.has_time, d(c.amount), *c.unit, c.forward);
        ASSERT_TRUE(moved.has_value()) << c.expected;
        EXPECT_EQ(iso(*moved), c.expected);
        EXPECT_EQ(moved->has_time, c.expected_has_time) << c.expected;
    }
}

// Compares the fields because the text would hide the half second. From midnight, 1.5 s back must
// land on the previous day at 23:59:58.5, keeping the time within 0 to 24 hours.
TEST(DateShift, KeepsNanoseconds) {
    // -1.5 s is -2 whole seconds and half a second forward.
    auto moved = shift(at(2026, 5, 17), true, d("1.5"), t::SECOND, false);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->at.date, at(2026, 5, 16).date);
    EXPECT_EQ(moved->at.time, 24h - 1500ms);
    moved = shift(moved->at, true, d("0.0000000015"), t::SECOND, true); // rounds to 2 ns
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->at.time, 24h - 1500ms + 2ns);
}

TEST(DateShift, LeavingTheRangeFails) {
    const DateTime last = at(32767, 12, 31);
    const DateTime first = at(-32767, 1, 1);
    struct Case {
        DateTime from;
        std::string_view amount;
        const units::Unit* unit;
        bool forward;
    };
    // The amounts grow past the limits of 32-bit and 64-bit integers, where a wrapped value could
    // land on a plausible date. 400000000 years are 4.8 billion months, also beyond 32 bits. 10^21
    // weeks are about 6.05 * 10^26 seconds, which a Decimal still holds, so the expected error is
    // the date range and not TooLarge.
    const Case cases[] = {
        {last, "1", &t::DAY, true},
        {last, "1", &t::MONTH, true},
        {last, "1", &t::YEAR, true},
        {first, "1", &t::SECOND, false},
        {first, "1", &t::MONTH, false},
        {first, "4294967295", &t::MONTH, true}, // fits 32 bits, but beyond the range
        {first, "4294967296", &t::MONTH, true}, // beyond 32 bits
        {first, "400000000", &t::YEAR, true},
        {first, "9223372036854775808", &t::SECOND, true},  // beyond 64 bits
        {first, "9223372036854775807", &t::SECOND, true},  // fits, beyond the range
        {first, "9223372036854775807", &t::SECOND, false}, // the negative extreme
        {first, "1000000000000000000000", &t::WEEK, true},
    };
    for (const Case& c : cases) {
        auto moved = shift(c.from, false, d(c.amount), *c.unit, c.forward);
        ASSERT_FALSE(moved.has_value()) << c.amount << " " << c.unit->name;
        EXPECT_EQ(moved.error().kind(), Error::Kind::DateOutOfRange)
            << c.amount << " " << c.unit->name << ": " << moved.error().to_string();
    }
    // Right up to the limits works.
    auto moved = shift(last, false, d("86399.999999999"), t::SECOND, true);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(iso(*moved), "32767-12-31 23:59:59");
    // A month before January of the first year falls in December of year -32768, whereas the
    // February date below has one month of room.
    moved = shift(at(-32767, 1, 31), false, d("1"), t::MONTH, false);
    ASSERT_FALSE(moved.has_value());
    moved = shift(at(-32767, 2, 28), false, d("1"), t::MONTH, false);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(iso(*moved), "-32767-01-28");
}

// Multiplying the largest Decimal by the days or seconds in a week already exceeds the type, so
// the error comes from the conversion, before a date is reached.
TEST(DateShift, ConversionOverflowIsTooLarge) {
    auto moved = shift(at(2026, 1, 1), false, Decimal::max(), t::WEEK, true);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().kind(), Error::Kind::TooLarge);
}

// Months and years answer false even for 1.5 months, which shift refuses, so false does not
// promise that the shift succeeds.
TEST(DateNeedsTime, ByUnitAndAmount) {
    struct Case {
        std::string_view amount;
        const units::Unit* unit;
        bool expected;
    };
    // Days and weeks are judged by their day count rounded to nine places: 0.142857142857 weeks
    // are 0.999999999999 days, which becomes 1 and needs no time. 1.000000001 days keeps its last
    // digit and does.
    const Case cases[] = {
        {"1.5", &t::MONTH, false},        {"3", &t::YEAR, false},
        {"24", &t::HOUR, true},           {"0", &t::SECOND, true},
        {"1", &t::MILLISECOND, true},     {"60", &t::MINUTE, true},
        {"1.5", &t::DAY, true},           {"0.5", &t::WEEK, true},
        {"2", &t::WEEK, false},           {"3", &t::DAY, false},
        {"-3", &t::DAY, false},           {"-1.5", &t::DAY, true},
        {"1.0000000001", &t::DAY, false}, {"0.142857142857", &t::WEEK, false},
        {"1.000000001", &t::DAY, true},
    };
    for (const Case& c : cases) {
        auto needs = needs_time(d(c.amount), *c.unit);
        ASSERT_TRUE(needs.has_value());
        EXPECT_EQ(*needs, c.expected) << c.amount << " " << c.unit->name;
    }
}

TEST(DateDifference, DaysOrHours) {
    struct Case {
        DateTime a;
        bool a_time;
        DateTime b;
        bool b_time;
        std::string_view amount;
        const units::Unit* unit;
    };
    const DateTime today = at(2026, 5, 17);
    const DateTime now = at(2026, 5, 17, 14h + 30min);
    const DateTime yesterday = at(2026, 5, 16);
    const Case cases[] = {
        {today, false, yesterday, false, "1", &t::DAY},
        {at(2026, 12, 25), false, at(2026, 12, 1), false, "24", &t::DAY},
        {at(2026, 1, 1), false, at(2025, 12, 31), false, "1", &t::DAY},
        {now, true, now, true, "0", &t::HOUR},
        {now, true, today, false, "14.5", &t::HOUR},
        {today, false, now, true, "-14.5", &t::HOUR},
        {today, false, at(2026, 5, 18, 12h), true, "-1.5", &t::DAY},
        {at(2026, 5, 18, 12h), true, today, false, "1.5", &t::DAY},
        {today, true, yesterday, true, "1", &t::DAY}, // exactly a day is days
        {today, false, today, false, "0", &t::DAY},
        {at(32767, 12, 31), false, at(-32767, 1, 1), false, "23936165", &t::DAY},
    };
    for (const Case& c : cases) {
        auto span = difference(c.a, c.a_time, c.b, c.b_time);
        ASSERT_TRUE(span.has_value());
        // Compares pointers, so difference must return the table entry itself and not a copy of
        // the unit.
        EXPECT_EQ(span->unit, c.unit) << c.amount;
        // Decimal equality goes by value and not by scale, so 14.50 would match 14.5.
        EXPECT_EQ(span->amount, d(c.amount)) << span->amount.to_string();
    }
    // A nanosecond short of a day is still hours.
    auto short_day = difference(today, true, at(2026, 5, 16, 1ns), false);
    ASSERT_TRUE(short_day.has_value());
    EXPECT_EQ(short_day->unit, &t::HOUR);
    EXPECT_EQ(short_day->amount.round_dp(15), d("23.999999999999722"));
    // now - yesterday at 14:30 is 38.5 hours, more than a day.
    auto span = difference(now, true, yesterday, false);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->unit, &t::DAY);
    // 38.5 / 24 has no finite decimal form, hence the rounding before the comparison.
    EXPECT_EQ(span->amount.round_dp(10), d("1.6041666667"));
}

// The flag alone decides whether a time is printed: midnight with it shows 00:00, and 23:59
// without it shows nothing.
TEST(DateFormat, ThreeStyles) {
    struct Case {
        DateTime at;
        bool has_time;
        std::string_view long_text, numeric, iso_text;
    };
    // The numeric and ISO styles pad the year to four characters with the sign included, so -5
    // becomes -005, while the long style pads neither day nor year. Fractions are cut, not
    // rounded: 7.999 seconds print as 07.
    const Case cases[] = {
        {at(2026, 12, 1), false, "Tue, 1 Dec 2026", "01.12.2026", "2026-12-01"},
        {at(2026, 12, 6), false, "Sun, 6 Dec 2026", "06.12.2026", "2026-12-06"},
        {at(2026, 1, 5), false, "Mon, 5 Jan 2026", "05.01.2026", "2026-01-05"},
        {at(2026, 12, 1, 14h + 5min), true, "Tue, 1 Dec 2026 14:05", "01.12.2026 14:05",
         "2026-12-01 14:05"},
        {at(2026, 12, 1, 9h + 5min + 7s + 999ms), true, "Tue, 1 Dec 2026 09:05:07",
         "01.12.2026 09:05:07", "2026-12-01 09:05:07"},
        {at(2026, 12, 1), true, "Tue, 1 Dec 2026 00:00", "01.12.2026 00:00", "2026-12-01 00:00"},
        {at(2026, 12, 1, 23h + 59min), false, "Tue, 1 Dec 2026", "01.12.2026", "2026-12-01"},
        {at(-5, 3, 4), false, "Sat, 4 Mar -5", "04.03.-005", "-005-03-04"},
        {at(10000, 1, 1), false, "Sat, 1 Jan 10000", "01.01.10000", "10000-01-01"},
        {at(32767, 12, 31), false, "Sun, 31 Dec 32767", "31.12.32767", "32767-12-31"},
        {at(-32767, 1, 1), false, "Sat, 1 Jan -32767", "01.01.-32767", "-32767-01-01"},
        {at(0, 1, 1), false, "Sat, 1 Jan 0", "01.01.0000", "0000-01-01"},
        {at(33, 7, 9), false, "Sat, 9 Jul 33", "09.07.0033", "0033-07-09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.at, c.has_time, DateFormat::Long), c.long_text);
        EXPECT_EQ(format(c.at, c.has_time, DateFormat::Numeric), c.numeric);
        EXPECT_EQ(format(c.at, c.has_time, DateFormat::Iso), c.iso_text);
    }
}
