/*
 * Pins down word lookup, the static unit table and conversion within a category, including
 * rounding and the edges of the decimal range. Cases name a unit by the address of its record,
 * because that address is the unit's identity and is what lookup returns. Amounts and expected
 * results are written as text and turned into decimals by d. Two of the tests walk the whole
 * table, so they cover a new record without a new case.
 */
#include "engine/units.h"

#include "engine/decimal_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using engine_test::d;
using namespace units;
namespace t = units::table;

TEST(UnitLookup, WordsFindTheirUnit) {
    // Symbols count only in their exact case: "B" is a byte here, while "b" is refused in the next
    // test. "mb" is accepted in all four case mixes, which an exact symbol alone would not give.
    const std::pair<std::string_view, const Unit*> cases[] = {
        {"m", &t::METER},
        {"mb", &t::MEGABYTE},
        {"MB", &t::MEGABYTE},
        {"Mb", &t::MEGABYTE},
        {"mB", &t::MEGABYTE},
        {"B", &t::BYTE},
        {"KiB", &t::KIBIBYTE},
        {"kib", &t::KIBIBYTE},
        {"Hours", &t::HOUR},
        {"HOURS", &t::HOUR},
        {"Metres", &t::METER},
        {"FEET", &t::FOOT},
        {"min", &t::MINUTE},
        {"mi", &t::MILE},
        {"lbs", &t::POUND},
        {"lb", &t::POUND},
        {"Pounds", &t::POUND},
        {"bit", &t::BIT},
        {"bits", &t::BIT},
        {"inch", &t::INCH},
        {"inches", &t::INCH},
        {"ms", &t::MILLISECOND},
        {"s", &t::SECOND},
        {"SECS", &t::SECOND},
        {"h", &t::HOUR},
        {"Hr", &t::HOUR},
        {"d", &t::DAY},
        {"wks", &t::WEEK},
        {"mo", &t::MONTH},
        {"Months", &t::MONTH},
        {"yr", &t::YEAR},
        {"mm", &t::MILLIMETER},
        {"Millimetres", &t::MILLIMETER},
        {"cm", &t::CENTIMETER},
        {"km", &t::KILOMETER},
        {"KILOMETRE", &t::KILOMETER},
        {"ft", &t::FOOT},
        {"foot", &t::FOOT},
        {"yd", &t::YARD},
        {"mg", &t::MILLIGRAM},
        {"g", &t::GRAM},
        {"kg", &t::KILOGRAM},
        {"t", &t::TONNE},
        {"tonnes", &t::TONNE},
        {"oz", &t::OUNCE},
        {"milliseconds", &t::MILLISECOND},
    };
    for (const auto& [word, unit] : cases) {
        EXPECT_EQ(lookup(word), unit) << word;
    }
}

TEST(UnitLookup, OtherWordsAreNoUnits) {
    // Symbols in the wrong case, such as "Km" and "FT", must miss. "in" is an operator word of the
    // language, so inches are written "inch" or "inches". "meterss" and "kilometers2" show that a
    // known word at the start is not enough.
    for (std::string_view word : {"M", "b", "Km", "FT", "LB", "H", "in", "", "S", "D", "MO", "T",
                                  "G", "Kg", "x", "meterss", "millisecondss", "kilometers2"}) {
        EXPECT_EQ(lookup(word), nullptr) << word;
    }
}

TEST(UnitLookup, AgreesWithIsNamedInTableOrder) {
    // Every name, plural, symbol and alias, and case variants of them, resolve to the first
    // record that is_named accepts.
    std::set<std::string> words;
    for (const Unit* u : t::ALL) {
        std::vector<std::string_view> all{u->name, u->plural};
        all.insert(all.end(), u->symbols.begin(), u->symbols.end());
        all.insert(all.end(), u->aliases.begin(), u->aliases.end());
        for (std::string_view w : all) {
            std::string upper(w), first(w);
            // The cast to unsigned char matters where char is signed: toupper is undefined for a
            // negative value other than EOF.
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
            // The set drops repeats, such as a symbol that is already in capitals or a spelling
            // that two records share.
            words.insert(std::string(w));
            words.insert(upper);
            words.insert(first);
        }
    }
    for (const std::string& word : words) {
        // A plain scan serves as the reference for lookup. It stops at the first match because
        // table order decides when several records accept a word. It stays nullptr when none does:
        // capitalising the first letter of "km" gives "Km", which no unit accepts, and lookup must
        // agree.
        const Unit* expected = nullptr;
        for (const Unit* u : t::ALL) {
            if (u->is_named(word)) {
                expected = u;
                break;
            }
        }
        EXPECT_EQ(lookup(word), expected) << word;
    }
}

TEST(UnitTable, RecordsAndLabels) {
    EXPECT_EQ(t::ALL.size(), 34u);
    EXPECT_EQ(t::ALL[0], &t::BIT);
    EXPECT_EQ(t::ALL[33], &t::POUND);
    EXPECT_EQ(t::KILOBYTE.label(), "KB");
    EXPECT_EQ(t::DAY.label(), "days");
    EXPECT_EQ(t::INCH.label(), "inches");
    EXPECT_EQ(t::BIT.label(), "bits");
    EXPECT_EQ(t::FOOT.label(), "ft");
    // A year is 365.2425 days of 86400 seconds, which is 31556952 seconds. A month is exactly a
    // twelfth of that, 2629746 seconds, so twelve months make a year with no remainder.
    EXPECT_EQ(t::YEAR.factor, d("31556952"));
    EXPECT_EQ(t::MONTH.factor.mul(Decimal::from_i64(12)).value(), t::YEAR.factor);
    // Mass is counted in grams, and an ounce is a sixteenth of a pound: 453.59237 / 16 =
    // 28.349523125.
    EXPECT_EQ(t::OUNCE.factor, d("28.349523125"));
    // A twin's factor takes the place of the decimal unit's own when kb_is_1024 is set, so both
    // must be measured in the same base unit.
    for (const auto& [decimal, binary] : t::BINARY_TWINS) {
        EXPECT_EQ(decimal->category, UnitCategory::Data);
        EXPECT_EQ(binary->category, UnitCategory::Data);
    }
}

TEST(UnitConvert, Conversions) {
    struct Case {
        std::string_view amount;
        const Unit* from;
        const Unit* to;
        bool kb_is_1024;
        std::string_view expected;
    };
    // The flag affects decimal data units on either side. With it, a megabyte in kilobytes is
    // 1048576 / 1024 = 1024, and a kilobyte equals a kibibyte; without it, a kibibyte is 1024 /
    // 1000 = 1.024 kilobytes. Binary units keep their size in both modes.
    const Case cases[] = {
        {"1", &t::KILOBYTE, &t::BYTE, false, "1000"},
        {"1", &t::KILOBYTE, &t::BYTE, true, "1024"},
        {"1", &t::MEGABYTE, &t::KILOBYTE, true, "1024"},
        {"1", &t::KILOBYTE, &t::KIBIBYTE, true, "1"},
        {"1", &t::KIBIBYTE, &t::KILOBYTE, false, "1.024"},
        {"1", &t::PETABYTE, &t::BYTE, true, "1125899906842624"},
        {"1", &t::GIGABYTE, &t::MEGABYTE, false, "1000"},
        {"8", &t::BIT, &t::BYTE, false, "1"},
        {"1", &t::MILE, &t::KILOMETER, false, "1.609344"},
        {"1", &t::POUND, &t::OUNCE, false, "16"},
        {"1", &t::YEAR, &t::DAY, false, "365.2425"},
        {"1", &t::MONTH, &t::DAY, false, "30.436875"},
        {"1", &t::YEAR, &t::MONTH, false, "12"},
        {"1500", &t::METER, &t::KILOMETER, false, "1.5"},
        {"12", &t::INCH, &t::FOOT, false, "1"},
        {"3", &t::FOOT, &t::YARD, false, "1"},
        {"-2", &t::HOUR, &t::MINUTE, false, "-120"},
        {"1", &t::TONNE, &t::MILLIGRAM, false, "1000000000"},
        {"90", &t::MINUTE, &t::HOUR, false, "1.5"},
        {"1", &t::DAY, &t::MILLISECOND, false, "86400000"},
    };
    for (const Case& c : cases) {
        auto result = convert(d(c.amount), *c.from, *c.to, c.kb_is_1024);
        // ASSERT ends the test here on failure, since the next check dereferences the result.
        ASSERT_TRUE(result.has_value()) << c.amount << " " << c.from->name;
        EXPECT_EQ(*result, d(c.expected)) << c.amount << " " << c.from->name << " in " << c.to->name
                                          << " gave " << result->to_string();
    }
}

TEST(UnitConvert, ThirdsAreRoundedToFit) {
    auto result = convert(d("1"), t::FOOT, t::INCH, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, d("12"));
    result = convert(d("1"), t::INCH, t::YARD, false);
    ASSERT_TRUE(result.has_value());
    // An inch is 1/36 of a yard, a decimal that never ends, so the result is compared at 20
    // places, where the last 7 rounds up to 8, and not at the limit of its precision.
    EXPECT_EQ(result->round_dp(20), d("0.02777777777777777778"));
}

TEST(UnitConvert, SameUnitKeepsTheAmount) {
    for (bool kb : {false, true}) {
        for (const Unit* u : t::ALL) {
            auto result = convert(d("1.50"), *u, *u, kb);
            ASSERT_TRUE(result.has_value());
            // Comparing the text checks the trailing zero as well as the value: "1.50" must not
            // come back as "1.5".
            EXPECT_EQ(result->to_string(), "1.50") << u->name;
        }
    }
    // Also at the very top of the range, where any multiplication would overflow.
    auto result = convert(Decimal::max(), t::KILOBYTE, t::KILOBYTE, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Decimal::max());
}

TEST(UnitConvert, IncompatibleCategoriesNameBothLabels) {
    const std::tuple<const Unit*, const Unit*, std::string_view> cases[] = {
        {&t::KILOMETER, &t::KILOGRAM, "incompatible units: km and kg"},
        {&t::DAY, &t::METER, "incompatible units: days and m"},
        {&t::KILOMETER, &t::DAY, "incompatible units: km and days"},
        {&t::BIT, &t::SECOND, "incompatible units: bits and seconds"},
        {&t::KILOBYTE, &t::KILOGRAM, "incompatible units: KB and kg"},
    };
    for (const auto& [from, to, text] : cases) {
        auto result = convert(d("5"), *from, *to, false);
        // Reading error() from a result that holds a value is undefined, so the test must stop
        // here if the conversion succeeded.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), error::Error::Kind::IncompatibleUnits);
        EXPECT_EQ(result.error().to_string(), text);
    }
}

TEST(UnitConvert, OverflowIsTooLarge) {
    // A kilometer is 1000000 millimeters, so the result itself is far out of range and no order of
    // multiplying and dividing can save it.
    auto result = convert(Decimal::max(), t::KILOMETER, t::MILLIMETER, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), error::Error::Kind::TooLarge);
    EXPECT_EQ(result.error().to_string(), "number too large");
}

TEST(UnitConvert, DividesFirstWhenTheProductDoesNotFit) {
    // The largest decimal in petabytes: times 10^15 overflows, but the result in pebibytes
    // is smaller than the amount and fits.
    const Decimal max = Decimal::max();
    auto result = convert(max, t::PETABYTE, t::PEBIBYTE, false);
    ASSERT_TRUE(result.has_value());
    // max / 2^50 * 10^15, about 7.0368744177664e28 (digits past 28 places round away).
    EXPECT_GT(*result, d("70368744177663999999999999000"));
    // The window reaches 1000 either side of 70368744177664 times 10^15. Dividing first rounds the
    // quotient, and the multiplication by 10^15 then magnifies that small error, so an exact
    // comparison would be too strict.
    EXPECT_LT(*result, d("70368744177664000000000001000"));
    // The other way the result itself is too large.
    result = convert(max, t::PEBIBYTE, t::PETABYTE, false);
    // A pebibyte is about 1.126 petabytes, so the largest decimal grows past the range.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), error::Error::Kind::TooLarge);
}
