/*
 * Exercises the value operations by comparing text. Small helpers build operands from decimal
 * literals, the function under test runs on them, and `describe` turns the value or the error into
 * one string, so a single column of expected text can hold successes and failures alike. Most
 * tests loop over a table of cases, and the loops over tables stream an operand or label into the
 * failure message so that a broken row can be found. Where the text cannot tell one class of error
 * from another, the error's kind is checked separately.
 */
#include "engine/operators.h"

#include "engine/decimal_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using engine_test::d;
using error::Error;
using eval::Value;
using parser::BinOp;
using parser::MathFn;
namespace u = units::table;
using namespace std::chrono;

Value num(std::string_view t) {
    return Value::number(d(t));
}
// Takes the figure as a user would write it: pct("10") is ten percent, not 0.1 of a percent or a
// fraction.
Value pct(std::string_view t) {
    return Value::percent(d(t));
}
Value qty(std::string_view t, const units::Unit& unit) {
    return Value::quantity(d(t), unit);
}
// The hour defaults to midnight, which is what a bare day carries alongside a false has-time flag.
dates::DateTime day_of(year_month_day ymd, hours h = hours{0}) {
    return {sys_days{ymd}, h};
}
// A day without a time of its own. Tests that need a time call `Value::date` directly with the
// flag set.
Value date(year_month_day ymd) {
    return Value::date(day_of(ymd), false);
}

// A fixed day, so that the expected dates do not depend on when the tests run.
const year_month_day D = 2026y / December / 17;

// Prints the time only when the flag is set, so an expected text without a time also asserts that
// the flag stayed false.
std::string describe_date(const dates::DateTime& at, bool has_time) {
    const year_month_day ymd{at.date};
    auto text = fmt::format("date {:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    if (has_time) {
        // The time is cut to whole minutes and split again: 12 hours is 720 minutes, printed as
        // 12:00. Seconds would not show.
        const auto minutes = duration_cast<std::chrono::minutes>(at.time).count();
        text += fmt::format(" {:02}:{:02}", minutes / 60, minutes % 60);
    }
    return text;
}

// A value as "number 5", "percent 25", "quantity 2.2 kg" (the unit's label) or "date 2026-12-18";
// an error as its text.
std::string describe(const eval::ValueResult& r) {
    // A failure is described by its message alone, with no prefix, so table cells can hold either
    // outcome.
    if (!r) {
        return r.error().to_string();
    }
    // The lambda is instantiated for each alternative of the variant and `if constexpr` keeps the
    // one matching branch. The last branch takes whatever is not a number, percentage or quantity,
    // which is the date.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Value::Number>) {
                return "number " + v.value.normalize().to_string();
            } else if constexpr (std::is_same_v<T, Value::Percent>) {
                return "percent " + v.value.normalize().to_string();
            } else if constexpr (std::is_same_v<T, Value::Quantity>) {
                return fmt::format("quantity {} {}", v.amount.normalize().to_string(),
                                   v.unit->label());
            } else {
                return describe_date(v.at, v.has_time);
            }
        },
        r->v);
}

// Unlike the overload for values, this prints the decimal without normalizing it, so the expected
// text must match the digits exactly as the operation left them. Tests that do not care about
// trailing zeros normalize first.
std::string describe(const eval::DecimalResult& r) {
    return r ? r->to_string() : r.error().to_string();
}

// The order is tied to `Row::cells`: the operator at index i is checked against the cell at index
// i. Of, On and Off are left out and have a test of their own.
constexpr BinOp OPS[] = {BinOp::Add, BinOp::Sub, BinOp::Mul, BinOp::Div, BinOp::Mod, BinOp::Pow};

// One pair of operand kinds and what each of the six operators must give for it.
struct Row {
    const char* pair;
    Value left;
    Value right;
    // In the order of `OPS`; reordering one without the other would compare results with the wrong
    // operator.
    std::string cells[6]; // + - * / mod ^
};

// The refusal text from the operator's word as shown in messages and the already worded kinds,
// such as "a date and a percentage". The apostrophes belong to `op`, since "mod" is shown without
// them.
std::string U(std::string_view op, std::string_view x) {
    return fmt::format("can't use {} with {}", op, x);
}

// Every cell of the operator-by-kind table once: one pair of operands per row of kinds.
TEST(Binary, OperatorByKindTable) {
    // Expected in two rows, number + date and date + number, because both orders must give the
    // same advice.
    const std::string plain_add = "can't add a plain number to a date; give it a unit, like 5 days";
    const std::string plain_sub =
        "can't subtract a plain number from a date; give it a unit, like 5 days";
    // Four kinds on each side make 16 rows, and six operators make 96 checks. The numbers are
    // small enough to follow by hand: 50 / 10% is 50 / 10 * 100 = 500, and 50% * 25% is 0.5 * 25 =
    // 12.5%. The quantity pair uses two different units on purpose, so that conversion into the
    // left unit is covered: 1 km - 300 m is 0.7 km.
    const std::vector<Row> rows = {
        {"number, number",
         num("7"),
         num("2"),
         {"number 9", "number 5", "number 14", "number 3.5", "number 1", "number 49"}},
        {"number, percentage",
         num("50"),
         pct("10"),
         {"number 55", "number 45", "number 5", "number 500", U("mod", "a percentage"),
          U("'^'", "a percentage")}},
        {"number, quantity",
         num("5"),
         qty("2", u::KILOGRAM),
         {"quantity 7 kg", "quantity 3 kg", "quantity 10 kg", "can't divide a number by a quantity",
          U("mod", "a quantity"), U("'^'", "a quantity")}},
        {"number, date",
         num("5"),
         date(D),
         {plain_add, U("'-'", "a date"), U("'*'", "a date"), U("'/'", "a date"), U("mod", "a date"),
          U("'^'", "a date")}},
        {"percentage, number",
         pct("10"),
         num("4"),
         {"can't add a number to a percentage", "can't subtract a number from a percentage",
          "number 0.4", "number 0.025", U("mod", "a percentage"), U("'^'", "a percentage")}},
        {"percentage, percentage",
         pct("50"),
         pct("25"),
         {"percent 75", "percent 25", "percent 12.5", "number 2", U("mod", "a percentage"),
          U("'^'", "a percentage")}},
        {"percentage, quantity",
         pct("10"),
         qty("2", u::KILOGRAM),
         {U("'+'", "a percentage and a quantity"), U("'-'", "a percentage and a quantity"),
          "quantity 0.2 kg", U("'/'", "a percentage and a quantity"),
          U("mod", "a percentage and a quantity"), U("'^'", "a percentage and a quantity")}},
        {"percentage, date",
         pct("10"),
         date(D),
         {U("'+'", "a percentage and a date"), U("'-'", "a percentage and a date"),
          U("'*'", "a percentage and a date"), U("'/'", "a percentage and a date"),
          U("mod", "a percentage and a date"), U("'^'", "a percentage and a date")}},
        {"quantity, number",
         qty("7", u::KILOGRAM),
         num("2"),
         {"quantity 9 kg", "quantity 5 kg", "quantity 14 kg", "quantity 3.5 kg", "quantity 1 kg",
          U("'^'", "a quantity")}},
        {"quantity, percentage",
         qty("2", u::KILOGRAM),
         pct("10"),
         {"quantity 2.2 kg", "quantity 1.8 kg", "quantity 0.2 kg", "quantity 20 kg",
          U("mod", "a quantity and a percentage"), U("'^'", "a quantity and a percentage")}},
        {"quantity, quantity",
         qty("1", u::KILOMETER),
         qty("300", u::METER),
         {"quantity 1.3 km", "quantity 0.7 km",
          "can't multiply two quantities (compound units aren't supported)",
          "number 3.3333333333333333333333333333", "quantity 0.1 km", U("'^'", "a quantity")}},
        {"quantity, date",
         qty("1", u::DAY),
         date(D),
         {"date 2026-12-18", U("'-'", "a quantity and a date"), U("'*'", "a quantity and a date"),
          U("'/'", "a quantity and a date"), U("mod", "a quantity and a date"),
          U("'^'", "a quantity and a date")}},
        {"date, number",
         date(D),
         num("5"),
         {plain_add, plain_sub, U("'*'", "a date"), U("'/'", "a date"), U("mod", "a date"),
          U("'^'", "a date")}},
        {"date, percentage",
         date(D),
         pct("10"),
         {U("'+'", "a date and a percentage"), U("'-'", "a date and a percentage"),
          U("'*'", "a date and a percentage"), U("'/'", "a date and a percentage"),
          U("mod", "a date and a percentage"), U("'^'", "a date and a percentage")}},
        {"date, quantity",
         date(D),
         qty("1", u::WEEK),
         {"date 2026-12-24", "date 2026-12-10", U("'*'", "a date and a quantity"),
          U("'/'", "a date and a quantity"), U("mod", "a date and a quantity"),
          U("'^'", "a date and a quantity")}},
        {"date, date",
         date(D),
         date(2026y / December / 1),
         {U("'+'", "a date"), "quantity 16 days", U("'*'", "a date"), U("'/'", "a date"),
          U("mod", "a date"), U("'^'", "a date")}},
    };
    for (const auto& row : rows) {
        // The bound is the length of both `OPS` and `cells`, so a new operator needs this count
        // and every row changed together.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(describe(eval::binary(false, OPS[i], row.left, row.right)), row.cells[i])
                << row.pair << " " << eval::operator_word(OPS[i]);
        }
    }
}

// The table compares text only; this test fixes the kind of error behind it.
TEST(Binary, FailuresOfTheTableAreCustomErrors) {
    auto r = eval::binary(false, BinOp::Mod, num("3"), qty("2", u::KILOGRAM));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Custom);
    // Units of different categories have a dedicated error. Comparing it whole also checks the
    // order of the labels, left operand first.
    auto units = eval::binary(false, BinOp::Add, qty("1", u::KILOGRAM), qty("1", u::METER));
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error(), Error::incompatible_units("kg", "m"));
}

// Covers what the operator table leaves out. The right operand is varied over all four kinds, and
// the left over the three kinds that must be refused.
TEST(Binary, OfOnOff) {
    struct Case {
        BinOp op;
        Value left;
        Value right;
        std::string expected;
    };
    // The three opening cases share their operands, so they differ by the factor alone: 0.2, 1.2
    // and 0.8 times 50. A percentage on the right stays one, so 10% on 50% is 50 * 1.1 = 55%. The
    // refusals repeat the operator in their example, as in "20% off 50".
    const std::vector<Case> cases = {
        {BinOp::Of, pct("20"), num("50"), "number 10"},
        {BinOp::On, pct("20"), num("50"), "number 60"},
        {BinOp::Off, pct("20"), num("50"), "number 40"},
        {BinOp::Of, pct("20"), qty("2", u::KILOGRAM), "quantity 0.4 kg"},
        {BinOp::Off, pct("25"), qty("2", u::DAY), "quantity 1.5 days"},
        {BinOp::Of, pct("20"), pct("50"), "percent 10"},
        {BinOp::On, pct("10"), pct("50"), "percent 55"},
        {BinOp::Of, num("5"), num("10"), "'of' needs a percentage on its left, like 20% of 50"},
        {BinOp::On, qty("5", u::KILOGRAM), num("10"),
         "'on' needs a percentage on its left, like 20% on 50"},
        {BinOp::Off, date(D), num("10"), "'off' needs a percentage on its left, like 20% off 50"},
        {BinOp::Of, pct("20"), date(D), "can't take a percentage of a date"},
        {BinOp::Off, pct("20"), date(D), "can't take a percentage of a date"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(eval::binary(false, c.op, c.left, c.right)), c.expected)
            << eval::operator_word(c.op);
    }
}

TEST(Binary, PercentagesOfEdgeList) {
    // Together with the next check this shows that multiplying by a percentage gives the same in
    // either order, although the two go through different functions.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Mul, num("200"), pct("15"))), "number 30");
    EXPECT_EQ(describe(eval::binary(false, BinOp::Mul, pct("15"), num("200"))), "number 30");
    // 30 / 15 = 2, times 100 is 200: the number of which 30 is 15 percent.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, num("30"), pct("15"))), "number 200");
    // Here the percentage is divided, so it turns into the fraction 0.15 and the result is a
    // number, not a percentage.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, pct("15"), num("3"))), "number 0.05");
    EXPECT_EQ(describe(eval::binary(false, BinOp::Mul, pct("50"), pct("50"))), "percent 25");
    EXPECT_EQ(describe(eval::binary(false, BinOp::Add, pct("10"), pct("5"))), "percent 15");
    // A zero percentage as divisor is a division by zero like any other.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, num("5"), pct("0"))), "division by zero");
}

// The order of the decimal steps decides the last digit when results are rounded.
TEST(Binary, DecimalStepOrderFixesTheLastDigit) {
    // (1 / 3) * 100, not 100 / 3 (which holds one more digit).
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, num("1"), pct("3"))),
              "number 33.33333333333333333333333333");
    // The factor 1 + p/100 is rounded before it scales the value: 3 * 1.333…3, not 3 + 1.
    const auto third = Value::percent(*d("100").div(d("3")));
    // A third of a hundred is already rounded, so the factor comes to 1.333…3 and three times that
    // falls one unit short of 4 in the last place. Adding 3 and a separately computed 1 would hide
    // this.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Add, num("3"), third)),
              "number 3.9999999999999999999999999999");
    // A percentage divided by a number: a / 100 first, then / b.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, pct("1"), num("3"))),
              "number 0.0033333333333333333333333333");
    // Takes the same two steps as the division by a percentage above, quotient first, and so ends
    // at the same digit.
    EXPECT_EQ(describe(eval::as_percent_of(false, num("1"), num("3"))),
              "percent 33.33333333333333333333333333");
}

// The left operand decides the unit of the result, so swapping the operands changes the figure and
// the unit but not the amount.
TEST(Binary, QuantitiesConvertIntoTheLeftUnit) {
    // 500 m is 0.5 km, so the sum reads 1.5 km; the next check swaps the sides and gets the same
    // length as 1500 m.
    EXPECT_EQ(
        describe(eval::binary(false, BinOp::Add, qty("1", u::KILOMETER), qty("500", u::METER))),
        "quantity 1.5 km");
    EXPECT_EQ(
        describe(eval::binary(false, BinOp::Add, qty("500", u::METER), qty("1", u::KILOMETER))),
        "quantity 1500 m");
    // Dividing two lengths leaves a plain number: 2000 m / 500 m is 4.
    EXPECT_EQ(
        describe(eval::binary(false, BinOp::Div, qty("2", u::KILOMETER), qty("500", u::METER))),
        "number 4");
    // Different units on purpose, so the zero divisor is met by the scaled division and not by the
    // plain one.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Div, qty("2", u::KILOMETER), qty("0", u::METER))),
              "division by zero");
    // With the flag set a kilobyte is 1024 bytes, and 24 / 1024 is exactly 0.0234375.
    EXPECT_EQ(describe(eval::binary(true, BinOp::Add, qty("1", u::KILOBYTE), qty("24", u::BYTE))),
              "quantity 1.0234375 KB");
    // The remainder needs a shared category just as addition does.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Mod, qty("1", u::KILOGRAM), qty("1", u::METER))),
              "incompatible units: kg and m");
}

// Covers moves in both orders, moves that add a time, units that cannot move a date, and the
// difference of two dates.
TEST(Binary, DatesMoveAndSubtract) {
    // Kept in a variable so that the swapped order can be compared with it directly and not with a
    // literal.
    const auto tomorrow = eval::binary(false, BinOp::Add, date(D), qty("1", u::DAY));
    EXPECT_EQ(describe(eval::binary(false, BinOp::Add, qty("1", u::DAY), date(D))),
              describe(tomorrow));
    // Half a day on a bare day gives the result a time, which the printed 12:00 confirms.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Add, date(D), qty("1.5", u::DAY))),
              "date 2026-12-18 12:00");
    EXPECT_EQ(describe(eval::binary(false, BinOp::Add, date(D), qty("5", u::KILOGRAM))),
              "can't add kg to a date; only time units work");
    // The message uses the unit's label, which for this unit is the plural word.
    EXPECT_EQ(describe(eval::binary(false, BinOp::Sub, date(D), qty("5", u::INCH))),
              "can't subtract inches from a date; only time units work");
    // The label is printed as it stands, whatever the amount, hence "1 days".
    EXPECT_EQ(describe(eval::binary(false, BinOp::Sub, date(D), date(2026y / December / 16))),
              "quantity 1 days");
    // With a time on one side the difference is given in hours: 14:00 less midnight of the same
    // day.
    const auto now = Value::date(day_of(D, hours{14}), true);
    EXPECT_EQ(describe(eval::binary(false, BinOp::Sub, now, date(D))), "quantity 14 hours");
}

// Calls `shift_date` directly to check both its own messages and what it hands on from the date
// code beneath.
TEST(ShiftDate, MessagesAndPassThrough) {
    const auto at = day_of(D);
    // Backward, so the wording must switch to "subtract" and "from".
    auto plain = eval::shift_date(at, false, num("5"), false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().to_string(),
              "can't subtract a plain number from a date; give it a unit, like 5 days");
    EXPECT_EQ(plain.error().kind(), Error::Kind::Custom);
    auto moved = eval::shift_date(at, false, qty("2", u::HOUR), true);
    ASSERT_TRUE(moved);
    // The start had no time, so the 02:00 shows that the returned flag was switched on.
    EXPECT_EQ(describe_date(moved->at, moved->has_time), "date 2026-12-17 02:00");
    // Months are time units and pass the category check, so this error comes from the shift itself
    // and must arrive unchanged.
    auto fraction = eval::shift_date(at, false, qty("1.5", u::MONTH), true);
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error().to_string(),
              "can't shift a date by a fraction of a month or year; use days or weeks");
}

// Covers the sign of remainders, the zero cases and the upper limit of decimals.
TEST(Arithmetic, RemainderAndDivision) {
    struct Case {
        BinOp op;
        const char* a;
        const char* b;
        const char* expected;
    };
    // The remainder follows the sign of the left operand. 0 / 0 fails while 0 / 7 is 0, which pins
    // the order of the two zero tests. The long figure sits at the limit: adding 1, doubling it,
    // or dividing it by 0.5 no longer fits, and neither does going 1 below its negative.
    const Case cases[] = {
        {BinOp::Mod, "-7", "3", "-1"},
        {BinOp::Mod, "7", "-3", "1"},
        {BinOp::Mod, "2", "5", "2"},
        {BinOp::Mod, "-5", "5", "0"},
        {BinOp::Mod, "7", "0", "division by zero"},
        {BinOp::Div, "5", "0", "division by zero"},
        {BinOp::Div, "0", "0", "division by zero"},
        {BinOp::Div, "0", "7", "0"},
        {BinOp::Add, "79228162514264337593543950335", "1", "number too large"},
        {BinOp::Sub, "-79228162514264337593543950335", "1", "number too large"},
        {BinOp::Mul, "79228162514264337593543950335", "2", "number too large"},
        {BinOp::Div, "79228162514264337593543950335", "0.5", "number too large"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(eval::arithmetic(c.op, d(c.a), d(c.b))), c.expected)
            << c.a << " " << eval::operator_word(c.op) << " " << c.b;
    }
    // The text alone would not show that a zero modulus reports the dedicated kind.
    auto zero = eval::arithmetic(BinOp::Mod, d("1"), d("0"));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind(), Error::Kind::DivisionByZero);
}

TEST(Arithmetic, Power) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    // Zero to a negative power fails for whole and fractional exponents alike, and 0 ^ 0 is 1. A
    // negative base works with 3 but not with 0.5. The last two rows sit on either side of the
    // largest signed 64-bit exponent, with a base of 1 so that the exponent alone decides.
    const Case cases[] = {
        {"0", "-1", "division by zero"},
        {"0", "-0.5", "division by zero"},
        {"0", "0", "1"},
        {"2", "-1", "0.5"},
        {"-8", "3", "-512"},
        {"-8", "0.5", "can't raise a negative number to a fractional power"},
        {"4", "0.5", "2"},
        {"10", "29", "number too large"},
        {"1", "9223372036854775808", "number too large"},
        {"1", "9223372036854775807", "1"},
    };
    for (const auto& c : cases) {
        auto r = eval::arithmetic(BinOp::Pow, d(c.a), d(c.b));
        // Normalized so that the expected text need not follow the number of decimal places a
        // power leaves.
        EXPECT_EQ(r ? r->normalize().to_string() : r.error().to_string(), c.expected)
            << c.a << " ^ " << c.b;
    }
    auto neg = eval::arithmetic(BinOp::Pow, d("-8"), d("0.5"));
    ASSERT_FALSE(neg);
    // The refusal for a negative base is a Message, unlike the Custom errors of the operator
    // table.
    EXPECT_EQ(neg.error().kind(), Error::Kind::Message);
    // A power that does not fit must keep the kind TooLarge.
    auto big = eval::arithmetic(BinOp::Pow, d("10"), d("29"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), Error::Kind::TooLarge);
}

TEST(PercentFactor, DividesFirstThenAddsOrSubtracts) {
    EXPECT_EQ(describe(eval::percent_factor(eval::PercentMode::Add, d("20"))), "1.2");
    EXPECT_EQ(describe(eval::percent_factor(eval::PercentMode::Subtract, d("20"))), "0.8");
    // More than a hundred percent off is allowed and makes the factor negative: 1 - 1.5.
    EXPECT_EQ(describe(eval::percent_factor(eval::PercentMode::Subtract, d("150"))), "-0.5");
}

TEST(Conversions, ConvertTo) {
    // A number only gains the unit; its figure stays the same.
    EXPECT_EQ(describe(eval::convert_to(false, num("5"), u::KILOMETER)), "quantity 5 km");
    EXPECT_EQ(describe(eval::convert_to(false, qty("1.5", u::KILOMETER), u::METER)),
              "quantity 1500 m");
    // The same conversion runs twice with the flag as the sole difference, 1024 against 1000
    // bytes.
    EXPECT_EQ(describe(eval::convert_to(true, qty("1", u::KILOBYTE), u::BYTE)), "quantity 1024 B");
    EXPECT_EQ(describe(eval::convert_to(false, qty("1", u::KILOBYTE), u::BYTE)), "quantity 1000 B");
    EXPECT_EQ(describe(eval::convert_to(false, qty("5", u::KILOGRAM), u::METER)),
              "incompatible units: kg and m");
    EXPECT_EQ(describe(eval::convert_to(false, pct("20"), u::KILOGRAM)),
              "can't convert a percentage to a unit");
    // A time unit does not help: a date is a point in time and has no amount to convert.
    EXPECT_EQ(describe(eval::convert_to(false, date(D), u::DAY)), "can't convert a date to a unit");
}

TEST(Conversions, AsPercent) {
    EXPECT_EQ(describe(eval::as_percent(num("0.25"))), "percent 25");
    // A percentage must come back unchanged and not be multiplied by 100 again.
    EXPECT_EQ(describe(eval::as_percent(pct("12.5"))), "percent 12.5");
    EXPECT_EQ(describe(eval::as_percent(qty("2", u::KILOGRAM))),
              "can't express a quantity as a percentage on its own; use 'as % of'");
    EXPECT_EQ(describe(eval::as_percent(date(D))), "can't express a date as a percentage");
}

// Value and base must be of one kind, and quantities also of one category; both refusals are among
// the cases.
TEST(Conversions, AsPercentOf) {
    struct Case {
        bool kb_is_1024;
        Value value;
        Value base;
        std::string expected;
    };
    // The amounts are compared by size, not by figure: 500 m in 2 km is 0.25, so 25%. With the
    // flag set 1 MB holds 1024 KiB, so 512 KiB is 50%; with it off 1 GB is a thousandth of 1 TB,
    // so 0.1%. Two dates are refused even though their kinds match.
    const std::vector<Case> cases = {
        {false, qty("500", u::METER), qty("2", u::KILOMETER), "percent 25"},
        {false, qty("1", u::GIGABYTE), qty("1", u::TERABYTE), "percent 0.1"},
        {true, qty("512", u::KIBIBYTE), qty("1", u::MEGABYTE), "percent 50"},
        {false, num("1"), num("4"), "percent 25"},
        {false, pct("10"), pct("40"), "percent 25"},
        {false, num("5"), num("0"), "division by zero"},
        {false, num("5"), qty("2", u::KILOGRAM),
         "can't express a number as a percentage of a quantity"},
        {false, pct("5"), num("2"), "can't express a percentage as a percentage of a number"},
        {false, date(D), date(D), "can't express a date as a percentage of a date"},
        {false, qty("1", u::KILOGRAM), qty("1", u::METER), "incompatible units: kg and m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(eval::as_percent_of(c.kb_is_1024, c.value, c.base)), c.expected)
            << c.expected;
    }
}

TEST(CallNumber, FunctionsAndErrors) {
    struct Case {
        MathFn fn;
        const char* x;
        const char* expected;
    };
    // Negative inputs tell the roundings apart: floor takes -1.5 down to -2, ceil takes it up to
    // -1, and round sends the half in -2.5 away from zero to -3.
    const Case cases[] = {
        {MathFn::Sqrt, "16", "4"},
        {MathFn::Sqrt, "0", "0"},
        {MathFn::Sqrt, "-4", "square root of a negative number"},
        {MathFn::Abs, "-2.5", "2.5"},
        {MathFn::Abs, "3", "3"},
        {MathFn::Round, "2.5", "3"},
        {MathFn::Round, "-2.5", "-3"},
        {MathFn::Round, "-0.5", "-1"},
        {MathFn::Round, "2.4999", "2"},
        {MathFn::Floor, "-1.5", "-2"},
        {MathFn::Floor, "1.7", "1"},
        {MathFn::Ceil, "-1.5", "-1"},
        {MathFn::Ceil, "1.2", "2"},
    };
    for (const auto& c : cases) {
        auto r = eval::call_number(c.fn, d(c.x));
        EXPECT_EQ(r ? r->normalize().to_string() : r.error().to_string(), c.expected) << c.x;
    }
    // Checks the class of the error as well, which the table's text comparison cannot show.
    auto neg = eval::call_number(MathFn::Sqrt, d("-4"));
    ASSERT_FALSE(neg);
    EXPECT_EQ(neg.error().kind(), Error::Kind::Message);
}

} // namespace
