/*
 * Pins down the exact text that numbers, percentages, quantities and dates turn into, both as
 * shown and as offered for copying. Tables of literal inputs and expected strings go through
 * format_number or format_value, while the percentage and date checks compare whole results. The
 * value tests rest on the number tests, because format_value takes its number text from
 * format_number and adds only a percent sign or unit label. The tests share no mutable state, so
 * their order does not matter.
 */
#include "engine/format.h"

#include "engine/decimal_test_support.h"

#include <gtest/gtest.h>

using engine_test::d;
using eval::Value;
using format::format_number;
using format::format_value;
using format::Number;
using format::ValueText;
namespace t = units::table;
using namespace std::chrono_literals;

namespace {

// Must match the group separator that style_of returns for NumberFormat::Space. It takes three
// bytes in UTF-8, which is why the separators are strings and not single characters.
constexpr std::string_view NNBSP = "\u202f";

} // namespace

TEST(FormatNumber, RoundingAndSmallValues) {
    struct Case {
        std::string_view value;
        std::uint32_t k;
        std::string_view plain; // also the en text when below 1000
    };
    // The small values take the second rounding in format_number. For 0.0001250 at 2 places the
    // first rounding gives zero; mantissa 1250 has 4 digits at scale 7, so 3 zeros follow the
    // point, and rounding again to 3 + 2 = 5 places gives 0.00013. With 0 places one significant
    // digit is still kept, so 0.45 becomes 0.5. A true zero skips this step and returns before any
    // sign is written, so -0 gives "0".
    const Case cases[] = {
        {"2.5", 0, "3"},
        {"-2.5", 0, "-3"},
        {"0.125", 2, "0.13"},
        {"-0.125", 2, "-0.13"},
        {"1.005", 2, "1.01"},
        {"1.50", 2, "1.5"},
        {"2.000", 4, "2"},
        {"1.999", 2, "2"},
        {"0.333333333333333333333333333", 6, "0.333333"},
        {"0.666666666666666666666666667", 6, "0.666667"},
        {"0.0000005", 6, "0.000001"},
        {"0.0000001", 6, "0.0000001"},
        {"-0.0000001", 6, "-0.0000001"},
        {"0.004", 2, "0.004"},
        {"0.000123", 2, "0.00012"},
        {"0.0001250", 2, "0.00013"},
        {"0.00012", 0, "0.0001"},
        {"0.4", 0, "0.4"},
        {"0.45", 0, "0.5"},
        {"0.0000000000000000000000000001", 2, "0.0000000000000000000000000001"},
        {"0.0000000000000000000000000015", 2, "0.0000000000000000000000000015"},
        {"0.00499", 2, "0.005"}, // rounds to 0.00 first, then keeps two significant digits
        {"0.005", 2, "0.01"},
        {"0", 2, "0"},
        {"0.000", 2, "0"},
        {"-0", 2, "0"},
        {"-0.00", 6, "0"},
        {"42", 6, "42"},
        {"-1234.5", 2, "-1234.5"},
        {"123.456789", 4, "123.4568"},
    };
    for (const Case& c : cases) {
        const Number n = format_number(d(c.value), c.k, NumberFormat::En);
        EXPECT_EQ(n.plain, c.plain) << c.value << " k=" << c.k;
        // The en text equals the plain one only while there is no group to separate, so -1234.5 is
        // left to the grouping test.
        if (!c.plain.contains(',') && d(c.plain).abs() < d("1000")) {
            EXPECT_EQ(n.formatted, c.plain) << c.value;
        }
    }
}

TEST(FormatNumber, NonZeroNeverShowsZero) {
    for (std::string_view v : {"0.0000000000000000000000000001", "-0.0000000000000000000000000001",
                               "0.4", "0.0004999"}) {
        // Both paths are crossed: 0.0004999 rounds to zero at 0 and 2 places and needs the second
        // rounding, but at 4 and 6 places the first already gives 0.0005. The tiniest values ask
        // for more places than they have and must come through unchanged.
        for (std::uint32_t k : {0u, 2u, 4u, 6u}) {
            const Number n = format_number(d(v), k, NumberFormat::En);
            EXPECT_NE(n.plain, "0") << v << " k=" << k;
            EXPECT_NE(n.plain, "-0") << v << " k=" << k;
        }
    }
}

TEST(FormatNumber, GroupingInTheThreeStyles) {
    struct Case {
        std::string_view value;
        std::uint32_t k;
        std::string en, ro, space, plain;
    };
    const std::string s(NNBSP);
    // Grouping works on the rounded digits: -999999.9999 first becomes -1000000 and so gains a
    // second separator. 999 and 100000 check that none appears before the leading digit. The last
    // row is 2^96 - 1, the largest mantissa, whose 29 digits need 9 separators and so come closest
    // to filling the text buffer.
    const Case cases[] = {
        {"1234567.891", 2, "1,234,567.89", "1.234.567,89", "1" + s + "234" + s + "567,89",
         "1234567.89"},
        {"-1234.5", 2, "-1,234.5", "-1.234,5", "-1" + s + "234,5", "-1234.5"},
        {"999", 2, "999", "999", "999", "999"},
        {"1000", 2, "1,000", "1.000", "1" + s + "000", "1000"},
        {"-999999.9999", 2, "-1,000,000", "-1.000.000", "-1" + s + "000" + s + "000", "-1000000"},
        {"100000", 2, "100,000", "100.000", "100" + s + "000", "100000"},
        {"12.5", 2, "12.5", "12,5", "12,5", "12.5"},
        {"0.123456", 6, "0.123456", "0,123456", "0,123456", "0.123456"},
        {"79228162514264337593543950335", 2, "79,228,162,514,264,337,593,543,950,335",
         "79.228.162.514.264.337.593.543.950.335",
         "79" + s + "228" + s + "162" + s + "514" + s + "264" + s + "337" + s + "593" + s + "543" +
             s + "950" + s + "335",
         "79228162514264337593543950335"},
    };
    for (const Case& c : cases) {
        const Number en = format_number(d(c.value), c.k, NumberFormat::En);
        const Number ro = format_number(d(c.value), c.k, NumberFormat::Ro);
        const Number space = format_number(d(c.value), c.k, NumberFormat::Space);
        EXPECT_EQ(en.formatted, c.en);
        EXPECT_EQ(ro.formatted, c.ro);
        EXPECT_EQ(space.formatted, c.space);
        // The plain text must not depend on the style, so all three results are held to the same
        // string.
        EXPECT_EQ(en.plain, c.plain);
        EXPECT_EQ(ro.plain, c.plain);
        EXPECT_EQ(space.plain, c.plain);
    }
}

TEST(FormatValue, NumbersAndPercentages) {
    // The parentheses around the expected value keep the commas inside its braces from splitting
    // the macro's arguments.
    EXPECT_EQ(format_value(Value::number(d("1234.5")), 2, NumberFormat::En, DateFormat::Long),
              (ValueText{"1,234.5", CopyParts{"1,234.5", "1234.5", std::nullopt}}));
    // The percentage is shown as stored, without scaling by 100, and its sign goes into the
    // display and the unit but stays out of both copied numbers.
    EXPECT_EQ(format_value(Value::percent(d("25")), 2, NumberFormat::En, DateFormat::Long),
              (ValueText{"25%", CopyParts{"25", "25", "%"}}));
    EXPECT_EQ(format_value(Value::percent(d("12.5")), 2, NumberFormat::Ro, DateFormat::Long),
              (ValueText{"12,5%", CopyParts{"12,5", "12.5", "%"}}));
    EXPECT_EQ(format_value(Value::percent(d("1234.567")), 2, NumberFormat::En, DateFormat::Long),
              (ValueText{"1,234.57%", CopyParts{"1,234.57", "1234.57", "%"}}));
}

TEST(FormatValue, QuantitiesAreLabelledByTheShownText) {
    struct Case {
        std::string_view amount;
        const units::Unit* unit;
        std::uint32_t k;
        std::string_view display, unit_text;
    };
    // Singular or plural follows the rounded text: 0.999 at 2 places shows "1" and so takes
    // "hour", and -1 is singular too, while 0 and 1.5 take the plural. A unit with a non-empty
    // display label uses it for every amount.
    const Case cases[] = {
        {"1500", &t::METER, 2, "1,500 m", "m"},     {"3", &t::DAY, 2, "3 days", "days"},
        {"1", &t::INCH, 2, "1 inch", "inch"},       {"2", &t::INCH, 2, "2 inches", "inches"},
        {"1.0000001", &t::DAY, 6, "1 day", "day"},  {"1.5", &t::DAY, 2, "1.5 days", "days"},
        {"0", &t::DAY, 2, "0 days", "days"},        {"-1", &t::HOUR, 2, "-1 hour", "hour"},
        {"1000", &t::DAY, 2, "1,000 days", "days"}, {"0.999", &t::HOUR, 2, "1 hour", "hour"},
        {"1", &t::KILOBYTE, 2, "1 KB", "KB"},       {"1", &t::BIT, 2, "1 bit", "bit"},
        {"2", &t::POUND, 2, "2 lb", "lb"},          {"1", &t::FOOT, 2, "1 ft", "ft"},
    };
    for (const Case& c : cases) {
        const ValueText text = format_value(Value::quantity(d(c.amount), *c.unit), c.k,
                                            NumberFormat::En, DateFormat::Long);
        EXPECT_EQ(text.display, c.display);
        // Stops the test here if there are no copy texts, since the next check dereferences the
        // optional.
        ASSERT_TRUE(text.copy.has_value());
        EXPECT_EQ(text.copy->unit, c.unit_text) << c.display;
    }
    const ValueText ro = format_value(Value::quantity(d("1234.5"), t::KILOMETER), 2,
                                      NumberFormat::Ro, DateFormat::Long);
    EXPECT_EQ(ro, (ValueText{"1.234,5 km", CopyParts{"1.234,5", "1234.5", "km"}}));
}

TEST(FormatValue, DatesHaveNoCopyTexts) {
    auto date = dates::from_ymd(2026, 12, 6).value();
    EXPECT_EQ(format_value(Value::date(date, false), 2, NumberFormat::En, DateFormat::Long),
              (ValueText{"Sun, 6 Dec 2026", std::nullopt}));
    date.time = 14h + 30min;
    EXPECT_EQ(format_value(Value::date(date, true), 2, NumberFormat::En, DateFormat::Iso),
              (ValueText{"2026-12-06 14:30", std::nullopt}));
    // The date still carries 14:30 from above, so this shows that the has_time flag, not the
    // stored time, decides whether a time is printed.
    EXPECT_EQ(format_value(Value::date(date, false), 2, NumberFormat::En, DateFormat::Numeric),
              (ValueText{"06.12.2026", std::nullopt}));
}
