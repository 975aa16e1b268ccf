/*
 * Checks the decimal type against tables of cases written as text: a row's operands become values
 * through d, one operation runs, and the result is turned back into text and compared with the
 * row. Comparing text checks the scale as well as the value, since 1.50 and 1.5 are equal as
 * numbers but not as strings. Failures go through the same path, because the text overloads turn
 * an error or an empty result into words that a row can expect. The parse tests call parse
 * directly, as d takes a leading minus off first and itself depends on parse. The other tables
 * rely on parse, so when it breaks, failures elsewhere may only be a consequence.
 */
#include "engine/decimal.h"

#include "engine/decimal_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using engine_test::d;
using Error = Decimal::Error;
using Rounding = Decimal::Rounding;

// This is 2^96 - 1, the largest mantissa: 29 digits, and odd, which decides how a half next to it
// rounds. It lives at namespace scope, so the c_str() pointers that the tables take from it stay
// valid while the tests run.
const std::string MAX = "79228162514264337593543950335";

// The text of a result, or "overflow" / "division by zero".
std::string text(const std::expected<Decimal, Error>& r) {
    if (r) {
        return r->to_string();
    }
    return r.error() == Error::Overflow ? "overflow" : "division by zero";
}

// An empty result carries no reason, so a root of a negative number and a power that is too large
// both read "nothing".
std::string text(const std::optional<Decimal>& r) {
    return r ? r->to_string() : "nothing";
}

// One row for an operation on two operands. The operands are plain pointers and own nothing, so
// they must come from literals or from MAX.
struct BinaryCase {
    const char* a;
    const char* b;
    // A string of its own, because some rows build the text at run time, as in "-" + MAX; a
    // pointer into that temporary would dangle once the table is built.
    std::string expected;
};

TEST(DecimalParse, ReadsDigitsAndKeepsTheScale) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},
        {"12", "12"},
        {"12.50", "12.50"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007.10", "7.10"},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text(Decimal::parse(input)), expected) << input;
    }
}

// Two limits apply together: at most 28 places, and a mantissa of at most 2^96 - 1. For
// 7.92281625142643375935439503356, rounding to 28 places would give a mantissa of exactly 2^96, so
// one more place is dropped and the result ends in 034. Digits far beyond the cut still count:
// they turn an exact half, which would stay at the even digit, into more than a half, which goes
// up.
TEST(DecimalParse, RoundsFractionDigitsBeyondThePrecisionHalvesToEven) {
    const std::pair<const char*, const char*> cases[] = {
        // 29 and more fraction digits: rounded to 28 places.
        {"0.33333333333333333333333333333", "0.3333333333333333333333333333"},
        {"0.66666666666666666666666666666", "0.6666666666666666666666666667"},
        {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.000000000000000000000000000050001", "0.0000000000000000000000000001"},
        {"1.00000000000000000000000000005", "1.0000000000000000000000000000"},
        {"1.000000000000000000000000000050000000000000000001", "1.0000000000000000000000000001"},
        // A large integer part leaves fewer places.
        {"79228162514264337593543950334.5", "79228162514264337593543950334"},
        {"79228162514264337593543950334.51", "79228162514264337593543950335"},
        {"7922816251426433759354395033.45", "7922816251426433759354395033.4"},
        {"7.92281625142643375935439503356", "7.922816251426433759354395034"},
        {"12345678901234567890.123456789012345", "12345678901234567890.123456789"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text(Decimal::parse(input)), expected) << input;
    }
}

// A sign is refused here because parse reads only unsigned text. The row ending in 335.5 fails
// through rounding: no place is left for the fraction, the half goes from the odd 335 up to the
// even 336, and that is 2^96.
TEST(DecimalParse, RejectsMalformedAndTooLargeText) {
    const char* cases[] = {
        "",
        ".",
        "1.2.3",
        "..5",
        "-1",
        "+1",
        "1e5",
        "12a",
        "1,5",
        " 1",
        "79228162514264337593543950336",   // 2^96
        "79228162514264337593543950335.5", // rounds past the largest value
        "100000000000000000000000000000000000000000",
    };
    for (const char* input : cases) {
        EXPECT_FALSE(Decimal::parse(input).has_value()) << input;
    }
}

// A zero keeps its scale but loses its sign, so negating 0.00 still prints 0.00. Without that
// rule, results such as a small negative number rounded to zero would print as "-0".
TEST(DecimalText, KeepsTheScaleAndNeverShowsMinusZero) {
    EXPECT_EQ(Decimal::new_scaled(150, 2).to_string(), "1.50");
    EXPECT_EQ(Decimal::new_scaled(-5, 3).to_string(), "-0.005");
    EXPECT_EQ(Decimal::new_scaled(0, 2).to_string(), "0.00");
    EXPECT_EQ(Decimal::new_scaled(1'500'000'000, 9).to_string(), "1.500000000");
    EXPECT_EQ((-Decimal{}).to_string(), "0");
    EXPECT_EQ((-Decimal::new_scaled(0, 2)).to_string(), "0.00");
    // The third argument asks for a minus, which a zero drops even when it is built this way.
    EXPECT_EQ(Decimal::constant(0, 1, true).to_string(), "0.0");
    EXPECT_EQ(Decimal::max().to_string(), MAX);
    EXPECT_EQ(Decimal::min().to_string(), "-" + MAX);
    // The magnitude here is 2^63, one more than int64 can hold, so negating the argument in its
    // own type would overflow.
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(),
              "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(),
              "18446744073709551615");
    EXPECT_EQ(Decimal::constant(125, 3).to_string(), "0.125");
}

// The mantissa and the scale are checked separately: 2^96 - 1 at scale 28 is accepted, while one
// step more in either is refused. The constant's type must be wider than 96 bits, or adding 1
// would wrap to zero and be accepted.
TEST(DecimalParts, RejectsWideMantissaOrScale) {
    EXPECT_TRUE(Decimal::from_parts(Decimal::MAX_MANTISSA, true, 28).has_value());
    EXPECT_FALSE(Decimal::from_parts(Decimal::MAX_MANTISSA + 1, false, 0).has_value());
    EXPECT_FALSE(Decimal::from_parts(1, false, 29).has_value());
    EXPECT_EQ(Decimal::from_parts(0, true, 0)->is_negative(), false);
}

// Equality ignores the scale and the sign of a zero, which is why the other tests compare text
// when the scale matters.
TEST(DecimalCompare, ComparesByValue) {
    EXPECT_EQ(d("1.50"), d("1.5"));
    EXPECT_EQ(d("-0"), d("0.000"));
    EXPECT_EQ(Decimal::constant(0, 3, true), Decimal{});
    EXPECT_LT(d("-2"), d("-1.5"));
    EXPECT_LT(d("-0.1"), d("0"));
    EXPECT_LT(d("0.0000000000000000000000000001"), d("0.000000000000000000000000001"));
    // Both sides have the same mantissa, at scale 0 and at scale 28. Bringing them to one scale
    // multiplies the left mantissa by 10^28, far beyond 96 bits, so the comparison must not depend
    // on the scaled value fitting the type.
    EXPECT_GT(Decimal::max(), d("7.9228162514264337593543950335"));
    EXPECT_LT(Decimal::min(), d("-79228162514264337593543950334"));
    EXPECT_GT(d("1"), d("0.9999999999999999999999999999"));
    EXPECT_NE(d("1.0000000000000000000000000001"), d("1"));
}

// The sum takes the larger scale, so 1.50 + 1.50 gives 3.00, and gives up places only when the
// mantissa would pass 96 bits. In 10 + 0.0000000000000000000000000005 only 27 places fit, the
// added part is exactly half of the last one, and the even neighbour, 10, wins. Overflow is
// decided after rounding: MAX + 0.4 is still MAX, but MAX + 0.5 is not representable.
TEST(DecimalArithmetic, Add) {
    const BinaryCase cases[] = {
        {"1", "2", "3"},
        {"1.5", "2.25", "3.75"},
        {"1.50", "1.50", "3.00"},
        {"-1.5", "1.5", "0.0"},
        {"-1", "0.25", "-0.75"},
        {"0.1", "-0.3", "-0.2"},
        {MAX.c_str(), "0", MAX},
        {MAX.c_str(), "1", "overflow"},
        {"-79228162514264337593543950335", "-1", "overflow"},
        {MAX.c_str(), "-1", "79228162514264337593543950334"},
        {MAX.c_str(), "0.4", MAX},
        {MAX.c_str(), "0.5", "overflow"}, // MAX is odd: the half rounds up past it
        {"79228162514264337593543950334", "0.5", "79228162514264337593543950334"},
        {"79228162514264337593543950334", "0.5000000000000000000000000001", MAX},
        // More digits than 96 bits hold: rounded, halves to even.
        {"1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
        {"10", "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        {"10", "0.0000000000000000000000000015", "10.000000000000000000000000002"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335",
         "15.845632502852867518708790067"},
        {"0.0000000000000000000000000001", "-0.0000000000000000000000000001",
         "0.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // Both orders are run because the operand that has to be rescaled changes sides, while the
        // rounding and the overflow must come out the same.
        EXPECT_EQ(text(d(c.a).add(d(c.b))), c.expected) << c.a << " + " << c.b;
        EXPECT_EQ(text(d(c.b).add(d(c.a))), c.expected) << c.b << " + " << c.a;
    }
}

// In the last row the rounding happens in parse, not in sub: the second operand has 29 places and
// becomes a zero at scale 28. The difference is therefore 1 with 28 zeros, not
// 0.9999999999999999999999999999.
TEST(DecimalArithmetic, Sub) {
    const BinaryCase cases[] = {
        {"3", "5", "-2"},
        {"5.5", "0.25", "5.25"},
        {"1.5", "1.50", "0.00"},
        {"-1", "-1", "0"},
        {"-79228162514264337593543950335", "1", "overflow"},
        {MAX.c_str(), "-1", "overflow"},
        {MAX.c_str(), MAX.c_str(), "0"},
        {"0", MAX.c_str(), "-" + MAX},
        {"1", "0.00000000000000000000000000001", "1.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(d(c.a).sub(d(c.b))), c.expected) << c.a << " - " << c.b;
    }
}

// The scales of the factors add up, so -2 * -0.5 gives 1.0, and places are dropped only past 28 or
// when the product is too wide. MAX * 0.5 needs 30 digits, so its half is rounded to the even 168.
// The pairs around 2^96 pin the limit: 2^64 * 2^32 is one too many, while (2^64 - 1) * 2^32 = 2^96
// - 2^32 still fits.
TEST(DecimalArithmetic, Mul) {
    const BinaryCase cases[] = {
        {"2", "3", "6"},
        {"1.5", "1.5", "2.25"},
        {"-1.50", "2", "-3.00"},
        {"-2", "-0.5", "1.0"},
        {"0", "-5", "0"},
        {MAX.c_str(), "1", MAX},
        {MAX.c_str(), "2", "overflow"},
        {MAX.c_str(), "-2", "overflow"},
        {MAX.c_str(), "0.5", "39614081257132168796771975168"}, // 39614081257132168796771975167.5
        {MAX.c_str(), "0.1", "7922816251426433759354395033.5"},
        {"39614081257132168796771975168", "2", "overflow"},
        {"39614081257132168796771975167", "2", "79228162514264337593543950334"},
        {"18446744073709551616", "4294967296", "overflow"}, // 2^64 * 2^32
        {"18446744073709551615", "4294967296", "79228162514264337589248983040"},
        // Beyond 28 places: rounded, halves to even.
        {"0.00000000000001", "0.00000000000001", "0.0000000000000000000000000001"},
        {"0.00000000000001", "0.000000000000005", "0.0000000000000000000000000000"},
        {"0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001",
         "0.0000000000000000000000000000"},
        // A 192-bit product rounded back into 96 bits.
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335",
         "62.771017353866807638357894230"},
        {"1.0000000000000000000000000001", "1.0000000000000000000000000001",
         "1.0000000000000000000000000002"},
    };
    for (const auto& c : cases) {
        // The swapped order must give the same digits, as a product is rounded once from its full
        // width whichever factor comes first.
        EXPECT_EQ(text(d(c.a).mul(d(c.b))), c.expected) << c.a << " * " << c.b;
        EXPECT_EQ(text(d(c.b).mul(d(c.a))), c.expected) << c.b << " * " << c.a;
    }
}

// An exact quotient shows only the places it needs, but not fewer than the dividend's scale less
// the divisor's: 10 / 4 is 2.5 and 3.00 / 1 stays 3.00. An inexact one takes as many places as
// fit, so 1 / 3 has 28 and 100 / 3 has 27. Dividing MAX by slightly less than 1 adds about 7.9,
// enough to overflow. A zero divisor is an error even when the dividend is zero too.
TEST(DecimalArithmetic, Div) {
    const BinaryCase cases[] = {
        {"1", "3", "0.3333333333333333333333333333"},
        {"2", "3", "0.6666666666666666666666666667"},
        {"-2", "3", "-0.6666666666666666666666666667"},
        {"10", "4", "2.5"},
        {"1", "8", "0.125"},
        {"6", "3", "2"},
        {"3.00", "1", "3.00"},
        {"1", "0.001", "1000"},
        {"1.5", "0.5", "3"},
        {"-7", "2", "-3.5"},
        {"1", "7", "0.1428571428571428571428571429"},
        {"100", "3", "33.333333333333333333333333333"},
        {"1000000000000000000000000000", "3", "333333333333333333333333333.33"},
        {MAX.c_str(), "3", "26409387504754779197847983445"},
        {MAX.c_str(), "1", MAX},
        {MAX.c_str(), "-1", "-" + MAX},
        {MAX.c_str(), "0.5", "overflow"},
        {MAX.c_str(), "0.9999999999999999999999999999", "overflow"},
        {"1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
        {"10", "0.0000000000000000000000000001", "overflow"},
        {"0.0000000000000000000000000001", "3", "0.0000000000000000000000000000"},
        {"0.0000000000000000000000000002", "3", "0.0000000000000000000000000001"},
        {"0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
        {"0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
        {"1", MAX.c_str(), "0.0000000000000000000000000000"},
        {"7.9228162514264337593543950335", "7", "1.1318308930609191084791992905"},
        {"1", "7.9228162514264337593543950335", "0.1262177448353618888658765704"},
        {"0", "5", "0"},
        {"0.00", "5", "0.00"},
        {"5", "0", "division by zero"},
        {"0", "0.000", "division by zero"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(d(c.a).div(d(c.b))), c.expected) << c.a << " / " << c.b;
    }
}

// The sign comes from the dividend alone: -7 rem 2 is -1 and 7 rem -2 is 1. The remainder can't be
// built from div, because the quotient may be far out of range while the remainder is small: MAX
// over 0.0000000000000000000000000019 has about 56 digits, yet the remainder
// 0.0000000000000000000000000016 is exact.
TEST(DecimalArithmetic, RemainderFollowsTheDividend) {
    const BinaryCase cases[] = {
        {"7", "2", "1"},
        {"-7", "2", "-1"},
        {"7", "-2", "1"},
        {"7.5", "2", "1.5"},
        {"1", "0.3", "0.1"},
        {"0.3", "0.25", "0.05"},
        {"5", "7", "5"},
        {MAX.c_str(), "0.0000000000000000000000000003", "0.0000000000000000000000000000"},
        {MAX.c_str(), "0.0000000000000000000000000019", "0.0000000000000000000000000016"},
        {"0.1", MAX.c_str(), "0.1"},
        {MAX.c_str(), "10", "5"},
        {"6", "3", "0"},
        {"5", "0", "division by zero"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(d(c.a).rem(d(c.b))), c.expected) << c.a << " rem " << c.b;
    }
}

// Division and remainder by other * g / f: the products need more digits than the type holds
// in every case but the first, and the result is still the exact one rounded once.
TEST(DecimalArithmetic, DivisionAndRemainderByAScaledDivisor) {
    // The quotient is (a * f) / (b * g) and the remainder is a rem (b * g / f). In the first row
    // that is 2000 / 500 = 4, and 2 rem 0.5 = 0. The fields a and b are strings so that rows can
    // hold MAX and "-" + MAX.
    struct Case {
        std::string a;
        const char* f;
        std::string b;
        const char* g;
        std::string quotient;
        std::string remainder;
    };
    const std::string HALF_MAX = "39614081257132168796771975168"; // MAX / 2 rounded up to even
    // The divisor itself may not be representable. With f = 3 and b = 2 it is 2/3; MAX, being odd,
    // holds it a whole number of times and a half, so the remainder is 1/3, rounded only at the
    // end. With 0.0000000000000000000000000007 and 0.001 the divisor lies below the last place, so
    // the remainder rounds to zero while the quotient overflows.
    const Case cases[] = {
        {"2", "1000", "500", "1", "4", "0"},
        {MAX, "10", "20", "1", HALF_MAX, "1"},
        {"-" + MAX, "10", "20", "1", "-" + HALF_MAX, "-1"},
        {"79228162514264337593543950333", "10", "20", "1", "39614081257132168796771975166", "1"},
        {MAX, "10", "10", "1", MAX, "0"},
        {MAX, "10", "1", "1", "overflow", "0"},
        {MAX, "0.125", "3", "1", "3301173438094347399730997930.6", "15"},
        {MAX, "3", "2", "1", "overflow", "0.3333333333333333333333333333"},
        {"1", "1", "0.0000000000000000000000000007", "0.001", "overflow",
         "0.0000000000000000000000000000"},
        {"5", "1", "0", "1", "division by zero", "division by zero"},
    };
    for (const auto& c : cases) {
        // The failure message lists the operands in call order; read it as a * f divided by the
        // product b * g, not from left to right.
        EXPECT_EQ(text(d(c.a).div_scaled(d(c.f), d(c.b), d(c.g))), c.quotient)
            << c.a << " * " << c.f << " / " << c.b << " * " << c.g;
        // Checked apart from the quotient, since an overflow there doesn't spoil the remainder;
        // only a zero divisor fails both.
        EXPECT_EQ(text(d(c.a).rem_scaled(d(c.f), d(c.b), d(c.g))), c.remainder)
            << c.a << " rem " << c.b << " * " << c.g << " / " << c.f;
    }
}

// The modes differ on exact halves and in how they treat negative values: Floor takes -2.1 to -3,
// Ceiling and Down-style cutting give -2. All dropped digits are judged at once, so 2.4999 becomes
// 2; rounding digit by digit would pass through 2.5 and end at 3. Asking for more places than the
// value has leaves it alone, so 1.5 to 3 places is not padded.
TEST(DecimalRounding, ModesOnHalvesAndBetween) {
    struct Case {
        const char* value;
        std::uint32_t places;
        Rounding mode;
        const char* expected;
    };
    const Case cases[] = {
        {"2.5", 0, Rounding::HalfAwayFromZero, "3"},
        {"-2.5", 0, Rounding::HalfAwayFromZero, "-3"},
        {"2.5", 0, Rounding::HalfEven, "2"},
        {"3.5", 0, Rounding::HalfEven, "4"},
        {"-2.5", 0, Rounding::HalfEven, "-2"},
        {"2.51", 0, Rounding::HalfEven, "3"},
        {"2.4999", 0, Rounding::HalfAwayFromZero, "2"},
        {"0.125", 2, Rounding::HalfAwayFromZero, "0.13"},
        {"0.125", 2, Rounding::HalfEven, "0.12"},
        {"0.135", 2, Rounding::HalfEven, "0.14"},
        {"-0.125", 2, Rounding::HalfEven, "-0.12"},
        {"2.7", 0, Rounding::Down, "2"},
        {"-2.7", 0, Rounding::Down, "-2"},
        {"2.1", 0, Rounding::Floor, "2"},
        {"-2.1", 0, Rounding::Floor, "-3"},
        {"2.1", 0, Rounding::Ceiling, "3"},
        {"-2.1", 0, Rounding::Ceiling, "-2"},
        {"-0.4", 0, Rounding::HalfAwayFromZero, "0"},
        {"-0.1", 0, Rounding::Ceiling, "0"},
        {"1.5", 3, Rounding::HalfEven, "1.5"},
        {"1.0000000005", 9, Rounding::HalfEven, "1.000000000"},
        {"1.0000000015", 9, Rounding::HalfEven, "1.000000002"},
        {"7.9228162514264337593543950335", 0, Rounding::HalfAwayFromZero, "8"},
        {"79228162514264337593543950.335", 2, Rounding::HalfEven, "79228162514264337593543950.34"},
    };
    for (const auto& c : cases) {
        // The mode is cast to int because a scoped enum has no stream output of its own.
        EXPECT_EQ(d(c.value).round_dp(c.places, c.mode).to_string(), c.expected)
            << c.value << " to " << c.places << " mode " << static_cast<int>(c.mode);
    }
}

TEST(DecimalRounding, WholeAndFractionalParts) {
    struct Case {
        const char* value;
        const char* floor;
        const char* ceil;
        const char* trunc;
        const char* fract;
    };
    const Case cases[] = {
        {"2.5", "2", "3", "2", "0.5"},
        {"-2.5", "-3", "-2", "-2", "-0.5"},
        {"3", "3", "3", "3", "0"},
        {"-3.00", "-3", "-3", "-3", "0.00"},
        {"-0.25", "-1", "0", "0", "-0.25"},
        {"0.0000000000000000000000000001", "0", "1", "0", "0.0000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        const Decimal v = d(c.value);
        EXPECT_EQ(v.floor().to_string(), c.floor) << c.value;
        EXPECT_EQ(v.ceil().to_string(), c.ceil) << c.value;
        EXPECT_EQ(v.trunc().to_string(), c.trunc) << c.value;
        EXPECT_EQ(v.fract().to_string(), c.fract) << c.value;
    }
}

// Code that asks is_negative must be able to trust it for zeros, so a zero is non-negative whether
// it comes from negation, a product or a sum.
TEST(DecimalSign, NegationAbsAndZero) {
    EXPECT_EQ((-d("1.5")).to_string(), "-1.5");
    EXPECT_EQ((-d("-1.5")).to_string(), "1.5");
    EXPECT_EQ(d("-1.50").abs().to_string(), "1.50");
    const Decimal zero = -d("0.0");
    EXPECT_FALSE(zero.is_negative());
    EXPECT_TRUE(zero.is_zero());
    EXPECT_EQ(zero, Decimal{});
    EXPECT_FALSE(d("2").mul(d("-0"))->is_negative());
    EXPECT_EQ(d("-1").add(d("1"))->to_string(), "0");
}

// Normalizing removes zeros only after the point, so 100 keeps its digits.
TEST(DecimalScale, NormalizeAndRescale) {
    EXPECT_EQ(d("1.500").normalize().to_string(), "1.5");
    EXPECT_EQ(d("2.0").normalize().to_string(), "2");
    EXPECT_EQ(d("100").normalize().to_string(), "100");
    EXPECT_EQ(d("-0.000").normalize().to_string(), "0");
    EXPECT_EQ(d("1.5").rescale_up(3).to_string(), "1.500");
    // Rescaling only ever adds places; a target below the current scale leaves the value as it is,
    // because going down could lose digits.
    EXPECT_EQ(d("1.500").rescale_up(1).to_string(), "1.500");
    EXPECT_EQ(Decimal::max().rescale_up(1).to_string(), MAX);
    EXPECT_EQ(d("1").rescale_up(28).to_string(), "1.0000000000000000000000000000");
    // The step is all or nothing: 8 at scale 28 needs the mantissa 8 * 10^28, above the limit of
    // about 7.9 * 10^28, so the value comes back unchanged and not with 27 places. The 1 above
    // fits.
    EXPECT_EQ(d("8").rescale_up(28).to_string(), "8");
    EXPECT_TRUE(d("3.000").is_integer());
    EXPECT_FALSE(d("3.001").is_integer());
    EXPECT_EQ(Decimal::new_scaled(-1, 9).to_string(), "-0.000000001");
}

// A fraction of zeros doesn't count against a whole value, so 42.000 converts, but 1.5 gives
// nothing instead of being cut. The limits are tested on both sides because the negative range
// reaches one further, to -2^63.
TEST(DecimalConvert, ToIntegersWholeValuesOnly) {
    EXPECT_EQ(d("42.000").to_i64(), 42);
    EXPECT_EQ(d("-42").to_i64(), -42);
    EXPECT_EQ(d("9223372036854775807").to_i64(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d("-9223372036854775808").to_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(d("9223372036854775808").to_i64(), std::nullopt);
    EXPECT_EQ(d("-9223372036854775809").to_i64(), std::nullopt);
    EXPECT_EQ(d("1.5").to_i64(), std::nullopt);
    EXPECT_EQ(d("-0.0").to_i64(), 0);
    EXPECT_EQ(d("18446744073709551615").to_u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(d("18446744073709551616").to_u64(), std::nullopt);
    EXPECT_EQ(d("-1").to_u64(), std::nullopt);
    // A zero written with a minus must pass the check that turns negative values away from the
    // unsigned type.
    EXPECT_EQ(d("-0").to_u64(), 0U);
    EXPECT_EQ(d("0.5").to_u64(), std::nullopt);
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, as 10^-28 has no
    // exact binary form.
    EXPECT_DOUBLE_EQ(d("-1.25").to_double(), -1.25);
    EXPECT_DOUBLE_EQ(d("0.0000000000000000000000000001").to_double(), 1e-28);
    EXPECT_DOUBLE_EQ(Decimal::max().to_double(), 79228162514264337593543950335.0);
}

// An exact root is shown without padding, 2 and not 2.000, and an inexact one fills the places
// that fit. The root of MAX has 15 digits before the point, which leaves 14 places, too few to
// show the distance to 2^48.
TEST(DecimalPower, SquareRootToTheLastDigit) {
    const std::pair<const char*, const char*> cases[] = {
        {"2", "1.4142135623730950488016887242"},
        {"3", "1.7320508075688772935274463415"},
        {"4", "2"},
        {"0.25", "0.5"},
        {"0", "0"},
        {"-0", "0"},
        {"-1", "nothing"},
        {"0.0000000000000000000000000001", "0.00000000000001"},
        {MAX.c_str(), "281474976710656"}, // 2^48 - 1.8e-15, rounded at 14 places
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(text(d(value).sqrt()), expected) << value;
    }
}

// The last two rows are r * r - 1 and r * (r + 1) for r = 12345678901. Their roots miss r and r +
// 1/2 by about 4 * 10^-11 and 10^-11, far less than the spacing of doubles at that size, so a root
// taken in double alone would lose the difference.
TEST(DecimalPower, SquareRootRoundsOnceAtTheWidestScaleThatFits) {
    const std::pair<const char*, const char*> cases[] = {
        // A root from 7.9 up has one place fewer: 29 digits would exceed 96 bits.
        {"80", "8.944271909999158785636694675"},
        {"99.99", "9.99949998749937496093476542"},
        {"0.000000000000000000000000008", "0.0000000000000894427190999916"},
        {"0.0000000000000000000000000064", "0.00000000000008"},
        {"0.0000000000000000000000000002", "0.000000000000014142135623731"},
        {"1000000000000000000000000000", "31622776601683.793319988935444"},
        {"79228162514264337593543950334", "281474976710656"},
        {"2.25", "1.5"},
        // Next to a perfect square: just below r, just below r + 1/2.
        {"152415787526596567800", "12345678900.9999999999595"},
        {"152415787538942246702", "12345678901.499999999989875"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(text(d(value).sqrt()), expected) << value;
        // A power of 0.5 must agree with sqrt to the last digit, so one table serves both.
        EXPECT_EQ(text(d(value).powd(d("0.5"))), expected) << value << " ^ 0.5";
    }
}

// Negative exponents give reciprocals, a zero exponent gives 1 even for base 0, and 0 to a
// negative power has no result. The limit is hit exactly: 2^95 fits and 2^96 is one above the
// largest value.
TEST(DecimalPower, IntegerPower) {
    struct Case {
        const char* base;
        std::int64_t exponent;
        std::string expected;
    };
    // The smallest int64 exponent has no positive counterpart in its type, so its magnitude 2^63
    // must be held unsigned; it is even, hence 1 for base -1. For 10^-40 the result can't be taken
    // as 1 over 10^40, because that power overflows though the answer is just zero. In the last
    // row, rounding to 28 places at each product would let errors build up over a million factors.
    const Case cases[] = {
        {"2", 10, "1024"},
        {"1.5", 2, "2.25"},
        {"-2", 3, "-8"},
        {"-2", 63, "-9223372036854775808"},
        {"2", 95, "39614081257132168796771975168"},
        {"2", 96, "nothing"},
        {"5", 0, "1"},
        {"0", 0, "1"},
        {"0", 5, "0"},
        {"0", -1, "nothing"},
        {"2", -1, "0.5"},
        {"3", -2, "0.1111111111111111111111111111"},
        {"-1", std::numeric_limits<std::int64_t>::min(), "1"},
        {"-1", std::numeric_limits<std::int64_t>::max(), "-1"},
        {"2", std::numeric_limits<std::int64_t>::max(), "nothing"},
        {"10", -28, "0.0000000000000000000000000001"},
        {"10", -40, "0"}, // below the last place, not an overflow
        {"0.1", -40, "nothing"},
        // Products that need rounding are carried at higher precision.
        {"0.3", 30, "0.0000000000000002058911320946"},
        {"0.3", -30, "4856935749618861.137906242665"},
        {"1.0000001", 1000000, "1.1051709125497934166383827093"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(d(c.base).powi(c.exponent)), c.expected) << c.base << " ^ " << c.exponent;
    }
}

TEST(DecimalPower, RealPower) {
    const BinaryCase cases[] = {
        {"2", "0.5", "1.4142135623730950488016887242"},
        {"2", "1.5", "2.8284271247461900976033774484"},
        {"10", "-2.5", "0.0031622776601683793319988935"},
        {"1.01", "0.000000001", "1.0000000000099503308532175874"},
        {"10", "28.8", "63095734448019324943436013662"},
        {"10", "28.9", "nothing"},
        {"2", "10", "1024"},
        {"2", "10.000", "1024"},
        {"-2", "3", "-8"},
        {"-8", "0.5", "nothing"},
        {"0", "0.5", "0"},
        {"0", "-0.5", "nothing"},
        {"2", "1000000000000000000000", "nothing"},
        {"0.5", "1000000000000000000000", "0"},
        {"-1", "1000000000000000000001", "-1"},
        {"2", "-1000000000000000000000", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(d(c.a).powd(d(c.b))), c.expected) << c.a << " ^ " << c.b;
    }
}

} // namespace
