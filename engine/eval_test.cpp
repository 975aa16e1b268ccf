#include "engine/eval.h"

#include "engine/lexer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using eval::Env;
using eval::Value;

// Thursday 17 December 2026, 14:30:00.
const dates::DateTime NOW{sys_days{year{2026} / 12 / 17}, hours{14} + minutes{30}};

std::string show(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Number:
        return std::get<Value::Number>(v.v).value.normalize().to_string();
    case Value::Kind::Percent:
        return std::get<Value::Percent>(v.v).value.normalize().to_string() + "%";
    case Value::Kind::Quantity: {
        const auto& q = std::get<Value::Quantity>(v.v);
        return q.amount.normalize().to_string() + " " + std::string(q.unit->label());
    }
    case Value::Kind::Date:
        break;
    }
    const auto& d = std::get<Value::Date>(v.v);
    const year_month_day ymd{d.at.date};
    std::string out =
        fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    if (d.has_time) {
        const hh_mm_ss t{d.at.time};
        out += fmt::format(" {:02}:{:02}:{:02}", t.hours().count(), t.minutes().count(),
                           t.seconds().count());
    }
    return out;
}

std::optional<parser::Line> parse(std::string_view text) {
    auto tokens = lexer::lex(text, true, NumberFormat::En);
    if (!tokens) {
        ADD_FAILURE() << text << ": " << tokens.error().to_string();
        return std::nullopt;
    }
    auto line = parser::parse_line(*tokens);
    if (!line) {
        ADD_FAILURE() << text << ": " << line.error().to_string();
        return std::nullopt;
    }
    return std::move(*line);
}

// Runs one line as the sheet does: an empty line or a header ends the block, anything else
// goes through eval_line. Gives the value's text or "error: " and the message.
std::string run(Env& env, std::string_view text) {
    if (text.empty() || text.starts_with("#")) {
        env.block.clear();
        return "";
    }
    auto line = parse(text);
    if (!line) {
        return "parse failure";
    }
    auto v = env.eval_line(*line);
    return v ? show(*v) : "error: " + v.error().to_string();
}

std::string eval_one(std::string_view text) {
    Env env(NOW, false);
    return run(env, text);
}

// Single expressions, one fresh environment each.
TEST(Eval, Expressions) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 2 * 3", "7"},
        {"-(2 + 3)", "-5"},
        {"--5", "5"},
        {"-0", "0"},
        {"-5%", "-5%"},
        {"-(2 km)", "-2 km"},
        {"y + 1", "error: unknown variable 'y'"},
        {"5 km in m", "5000 m"},
        {"5 in km", "5 km"},
        {"0.25 in %", "25%"},
        {"500 m as % of 2 km", "25%"},
        {"20% of 50", "10"},
        {"50 + 10%", "55"},
        {"5 k", "5000"},
        {"2 million km", "2000000 km"},
        {"1 h 30 min", "1.5 hours"},
        {"5 + 1 h 30 min", "6.5 hours"},
        {"1 h 30 min + 5", "6.5 hours"},
        {"1 h 30 min - 1 h 30 min", "0 hours"},
        {"1 ft 6 inches in inches", "18 inches"},
        // Percent after a non-number.
        {"(20%)%", "error: '%' needs a number, not a percentage"},
        {"(2 kg)%", "error: '%' needs a number, not a quantity"},
        {"today%", "error: '%' needs a number, not a date"},
        // Functions by argument kind.
        {"sqrt(16)", "4"},
        {"round(2.5)", "3"},
        {"round(-2.5)", "-3"},
        {"round(12.5%)", "13%"},
        {"abs(-3%)", "3%"},
        {"floor(1.7 kg)", "1 kg"},
        {"ceil(1.2 km)", "2 km"},
        {"sqrt(-4)", "error: square root of a negative number"},
        {"sqrt(25%)", "error: can't take the square root of a percentage"},
        {"sqrt 16 km", "error: can't take the square root of a quantity"},
        {"sqrt(today)", "error: can't take the square root of a date"},
        {"round(today)", "error: can't use round with a date"},
        {"abs(now)", "error: can't use abs with a date"},
        {"floor(today)", "error: can't use floor with a date"},
        {"ceil(today)", "error: can't use ceil with a date"},
        // Units after a value.
        {"(5 m) kg", "error: the value already has a unit (m); use 'in kg' to convert"},
        {"(5 m) days", "error: the value already has a unit (m); use 'in days' to convert"},
        {"(5%) kg", "error: can't give a unit to a percentage"},
        {"today kg", "error: can't give a unit to a date"},
        // Dates.
        {"25 dec", "2026-12-25"},
        {"25 dec 2027", "2027-12-25"},
        {"2026-02-28", "2026-02-28"},
        {"30 feb", "error: invalid date 2026-02-30"},
        {"feb 29 2028", "2028-02-29"},
        {"29 feb 2027", "error: invalid date 2027-02-29"},
        {"2026-13-45", "error: invalid date 2026-13-45"},
        {"today", "2026-12-17"},
        {"now", "2026-12-17 14:30:00"},
        {"tomorrow", "2026-12-18"},
        {"yesterday", "2026-12-16"},
        {"-today", "error: can't negate a date"},
        {"today + 1 day", "2026-12-18"},
        {"25 dec + 1 month 2 days", "2027-01-27"},
        {"25 dec - 1 month 2 days", "2026-11-23"},
        {"1 day 2 hours + today", "2026-12-18 02:00:00"},
        {"today + -(1 day 2 hours)", "2026-12-15 22:00:00"},
        {"today - (1 day 2 hours)", "2026-12-15 22:00:00"},
        {"1 day 2 hours - today", "error: can't use '-' with a quantity and a date"},
        // Shifts.
        {"3 days ago", "2026-12-14"},
        {"3 hours ago", "2026-12-17 11:30:00"},
        {"2 days from now", "2026-12-19"},
        {"2 hours from now", "2026-12-17 16:30:00"},
        {"2 hours from (now)", "2026-12-17 16:30:00"},
        {"2 hours after today", "2026-12-17 02:00:00"},
        {"2 days after 25 dec", "2026-12-27"},
        {"2 days before 25 dec", "2026-12-23"},
        {"1 week 1 day from today", "2026-12-25"},
        {"2 weeks from today", "2026-12-31"},
        {"3 ago", "error: 'ago' needs a time on its left, like 3 days ago, not a number"},
        {"3 kg ago", "error: 'ago' needs a time on its left, like 3 days ago, not a quantity"},
        {"3% from today",
         "error: 'from' needs a time on its left, like 2 weeks from today, not a percentage"},
        {"1 h 2 kg after today",
         "error: 'after' needs a time on its left, like 2 days after 25 dec, not a quantity"},
        {"2 days after 5",
         "error: 'after' needs a date on its right, like 2 days after 25 dec, not a number"},
        {"2 days before 5 kg",
         "error: 'before' needs a date on its right, like 2 days before 25 dec, not a quantity"},
        {"2 days after y", "error: unknown variable 'y'"},
        {"y days ago", "error: unknown variable 'y'"},
        // Errors of the operators pass through.
        {"5 / 0", "error: division by zero"},
        {"1 kg + 1 m", "error: incompatible units: kg and m"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(eval_one(text), want) << text;
    }
}

// A line of arithmetic on plain numbers takes a shorter path than the general evaluation (eval);
// it must give the same value, scale included, and leave every other line, and every failure,
// to the general evaluation.
TEST(Eval, PlainNumbersAsTheGeneralEvaluation) {
    const char* lines[] = {
        "1 / 3 * 3",
        "2 ^ 0.5 * 2 ^ 0.5",
        "-(7 mod -3) + 0.10",
        "sqrt(2) - round(2.5) + abs(-1.50)",
        "0 / 5.00",
        "5.00 / 1 - 1.995111 ^ 3",
        "n * 2 - n / 3 + n ^ -2",
        "n + q",
        "q * n",
        "p * n",
        "n + p",
        "20% of n",
        "floor(n / 3) * 3 kg",
        "(-8) ^ (1/3)",
        "1 / (n - 4)",
        "79228162514264337593543950335 * 10",
        "n + y",
    };
    for (const char* text : lines) {
        Env env(NOW, false);
        run(env, "n = 4");
        run(env, "q = 5 kg");
        run(env, "p = 20%");
        auto line = parse(text);
        ASSERT_TRUE(line) << text;
        const auto general = env.eval(line->expr);
        const auto v = env.eval_line(*line);
        ASSERT_EQ(v.has_value(), general.has_value()) << text;
        if (v) {
            EXPECT_TRUE(identical(*v, *general)) << text << ": " << show(*v);
        } else {
            EXPECT_EQ(v.error(), general.error()) << text;
        }
    }
}

// Sheets of lines run through one environment: block totals, prev and derived variables.
// "" ends the block, as an empty line does.
TEST(Eval, BlocksPrevAndDerived) {
    struct Sheet {
        std::vector<std::pair<const char*, const char*>> lines; // line, result
    };
    const Sheet sheets[] = {
        {{{"prev", "error: no result above for 'prev'"}}},
        {{{"10", "10"}, {"5 +", ""}, {"1/0", "error: division by zero"}, {"prev", "10"}}},
        {{{"sum", "0"}, {"avg", "error: nothing to average in this block"}}},
        {{{"20%", "20%"},
          {"today", "2026-12-17"},
          {"avg", "error: nothing to average in this block"},
          {"sum", "0"}}},
        {{{"10", "10"}, {"20%", "20%"}, {"30", "30"}, {"sum", "40"}, {"avg", "20"}}},
        {{{"5", "5"}, {"2 kg", "2 kg"}, {"sum", "7 kg"}, {"total", "7 kg"}, {"average", "3.5 kg"}}},
        {{{"2 kg", "2 kg"}, {"3 m", "3 m"}, {"sum", "error: incompatible units: kg and m"}}},
        {{{"1 km", "1 km"}, {"500 m", "500 m"}, {"sum", "1.5 km"}}},
        {{{"500 m", "500 m"}, {"1 km", "1 km"}, {"sum", "1500 m"}}},
        // A total does not enter the block, so it is not counted twice.
        {{{"10", "10"},
          {"20", "20"},
          {"sum", "30"},
          {"sum", "30"},
          {"sum * 2", "60"},
          {"sum", "30"}}},
        {{{"10", "10"}, {"x = sum", "10"}, {"x + 1", "11"}, {"sum", "10"}}},
        {{{"10", "10"}, {"prev + 1", "11"}, {"sum", "10"}, {"prev", "10"}}},
        // Empty lines and headers end a block; the block restarts at 0.
        {{{"10", "10"}, {"20", "20"}, {"", ""}, {"sum", "0"}, {"5", "5"}, {"sum", "5"}}},
        {{{"10", "10"}, {"# next", ""}, {"sum", "0"}}},
        {{{"10", "10"},
          {"20", "20"},
          {"sum", "30"},
          {"", ""},
          {"1", "1"},
          {"2", "2"},
          {"3", "3"},
          {"sum", "6"},
          {"4", "4"},
          {"avg", "2.5"}}},
        // A failed addition stays the block's answer until the block ends.
        {{{"2 kg", "2 kg"},
          {"3 m", "3 m"},
          {"sum", "error: incompatible units: kg and m"},
          {"4 kg", "4 kg"},
          {"avg", "error: incompatible units: kg and m"},
          {"", ""},
          {"4 kg", "4 kg"},
          {"sum", "4 kg"}}},
        // Assignments from derived values and back.
        {{{"x = 5", "5"},
          {"sum", "5"},
          {"x = prev", "5"},
          {"sum", "5"},
          {"x", "5"},
          {"sum", "5"},
          {"x = 3", "3"},
          {"sum", "8"},
          {"x", "3"},
          {"sum", "11"}}},
        {{{"a = 1", "1"}, {"b = prev", "1"}, {"c = b * 2", "2"}, {"c + 1", "3"}, {"sum", "1"}}},
        // A failing line assigns nothing and leaves prev and the block alone.
        {{{"x = 2", "2"},
          {"x = x / 0", "error: division by zero"},
          {"x", "2"},
          {"prev", "2"},
          {"sum", "4"}}},
        {{{"x = 20%", "20%"}, {"x%", "error: '%' needs a number, not a percentage"}}},
        {{{"x = 5 m", "5 m"},
          {"x kg", "error: the value already has a unit (m); use 'in kg' to convert"}}},
        {{{"X = 1", "1"}, {"x", "error: unknown variable 'x'"}}},
        {{{"5 kg", "5 kg"}, {"3", "3"}, {"avg", "4 kg"}}},
    };
    for (const Sheet& sheet : sheets) {
        Env env(NOW, false);
        std::string where;
        for (const auto& [text, want] : sheet.lines) {
            where += std::string(text) + "; ";
            if (std::string_view(text) == "5 +") {
                continue; // a line in error before evaluation: never reaches the environment
            }
            EXPECT_EQ(run(env, text), want) << where;
        }
    }
}

TEST(Eval, DerivedSetAndBlockContents) {
    Env env(NOW, false);
    run(env, "x = 5");
    EXPECT_EQ(env.block.size(), 1u);
    EXPECT_FALSE(env.is_derived("x"));
    run(env, "x = prev");
    EXPECT_TRUE(env.is_derived("x"));
    EXPECT_EQ(env.block.size(), 1u);
    run(env, "y = x");
    EXPECT_TRUE(env.is_derived("y"));
    run(env, "x = 3");
    EXPECT_FALSE(env.is_derived("x"));
    EXPECT_TRUE(env.is_derived("y")); // y's value still came from prev
    EXPECT_EQ(env.block.size(), 2u);
    run(env, "z = 1 / 0");
    EXPECT_FALSE(env.defines("z"));
    EXPECT_FALSE(env.is_derived("z"));
    EXPECT_EQ(show(*env.prev), "3");

    // Globals then the sheet: variables stay, prev and the block are cleared between them.
    Env sheet(NOW, false);
    run(sheet, "rate = 0.2");
    run(sheet, "5");
    sheet.prev.reset();
    sheet.block.clear();
    EXPECT_EQ(run(sheet, "100 * rate"), "20");
    sheet.prev.reset();
    sheet.block.clear();
    EXPECT_EQ(run(sheet, "prev"), "error: no result above for 'prev'");
    EXPECT_EQ(run(sheet, "sum"), "0");
}

TEST(Eval, KilobyteSetting) {
    auto line = parse("1 MB in KB");
    ASSERT_TRUE(line);
    EXPECT_EQ(show(*Env(NOW, false).eval(line->expr)), "1000 KB");
    auto binary = parse("1 MiB in KB");
    EXPECT_EQ(show(*Env(NOW, true).eval(binary->expr)), "1024 KB");
}

// A quantity divided by, or taken modulo, one in another unit of its category, against the
// exact answer brought into the decimal type: pairs across the extremes of each category, where
// a divisor converted into the left unit first would need more digits than the type holds.
// Addition and subtraction round only the converted amount, beyond the last shown digit.
TEST(Eval, QuantitiesAcrossUnitsAgainstTheExactAnswer) {
    const std::string MAX = "79228162514264337593543950335";
    struct Case {
        std::string text;
        const char* exact;
        bool kb_is_1024 = false;
    };
    const Case cases[] = {
        {"6 mi mod 12 ft", "0 mi"},
        {"52 h mod 1 ms", "0 hours"},
        {"1 PiB / 1 bit", "9007199254740992"},
        {"377 TiB / 1 B", "414515883671552"},
        // Data: bit and PiB.
        {"1 bit / 1 PiB", "0.0000000000000001110223024625"},
        {"1 PiB mod 1 bit", "0 PiB"},
        {"1 PiB mod 3 bits", "0.000000000000000222044604925 PiB"},
        {"1 bit mod 1 PiB", "1 bits"},
        {"1 PiB + 1 bit", "1.0000000000000001110223024625 PiB"},
        {"1 PiB as % of 1 bit", "900719925474099200%"},
        {"1 MB / 1 KiB", "976.5625"},
        {"1 MB / 1 KiB", "1024", true},
        // Time: ms and year.
        {"1 year / 1 ms", "31556952000"},
        {"1 ms / 1 year", "0.000000000031688738506811431"},
        {"1 year mod 11 ms", "0.0000000000633774770136228619 years"},
        {"1 ms mod 1 year", "1 milliseconds"},
        {"1 year - 1 ms", "0.999999999968311261493188569 years"},
        // The quotient is rounded before it is multiplied by 100.
        {"1 ms as % of 1 year", "0.0000000031688738506811431%"},
        // Length: mm and mi, and units whose ratio never ends in decimals.
        {"1 mi / 1 mm", "1609344"},
        {"1 mm / 1 mi", "0.0000006213711922373339696174"},
        {"1 mi mod 7 mm", "0.0000012427423844746679392349 mi"},
        {"1 mi + 1 mm", "1.0000006213711922373339696174 mi"},
        {"1 m / 1 ft", "3.2808398950131233595800524934"},
        {"1 m mod 1 ft", "0.0856 m"},
        {"-1 m mod 1 ft", "-0.0856 m"},
        {"1 m mod -1 ft", "0.0856 m"},
        {"-6 mi mod 12 ft", "0 mi"},
        // Mass: mg and t.
        {"1 t / 1 mg", "1000000000"},
        {"1 mg / 1 t", "0.000000001"},
        {"1 t mod 7 mg", "0.000000006 t"},
        {"1 t - 1 mg", "0.999999999 t"},
        {"1 kg mod 1 oz", "0.007766690625 kg"},
        {"1 oz mod 1 mg", "0.0000184526913448742535065129 oz"},
        {"1 mg / 1 lb", "0.0000022046226218487758072297"},
        // Amounts with as many digits as the type holds: their products with the units' sizes
        // need more.
        {MAX + " bits / 1 PiB", "8796093022208"},
        {"1.234567890123456789012345678 PiB / 1 bit", "11119998979847158.887931595881"},
        {MAX + " PiB mod 11 bits", "0.0000000000000009992007221626 PiB"},
        {"10000000000000000000000000000 years mod 13 ms", "0.0000000001901324310408685858 years"},
        {"(10 km / 3) mod 1 ft", "0.0000405333333333333333333333 km"},
        {"(10 km / 3) / 1 ft", "10936.132983377077865266841645"},
        // Too large only when the answer is.
        {MAX + " PiB / 1 bit", "error: number too large"},
        {"1 bit / " + MAX + " PiB", "0"},
        {"1 bit mod " + MAX + " PiB", "1 bits"},
        {"1 m / 0 ft", "error: division by zero"},
        {"1 m mod 0 ft", "error: division by zero"},
        {"0 m / 1 ft", "0"},
        {"1 m mod 1 kg", "error: incompatible units: m and kg"},
    };
    for (const auto& c : cases) {
        Env env(NOW, c.kb_is_1024);
        EXPECT_EQ(run(env, c.text), c.exact) << c.text;
    }
}

TEST(Eval, PartsSumAndNegate) {
    Env env(NOW, false);
    auto compound = parse("-(1 h 30 min)");
    auto parts = env.parts(compound->expr);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(show((*parts)[0]), "-1 hours");
    EXPECT_EQ(show((*parts)[1]), "-30 minutes");
    auto single = env.parts(parse("2 + 3")->expr);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ(show(single->front()), "5");

    const Value values[] = {Value::number(Decimal::from_i64(5)),
                            Value::quantity(Decimal::from_i64(2), units::table::KILOGRAM),
                            Value::quantity(Decimal::from_i64(500), units::table::GRAM)};
    EXPECT_EQ(show(*eval::sum(false, values)), "7.5 kg");
    EXPECT_EQ(show(*eval::negate(Value::percent(Decimal::from_i64(3)))), "-3%");
    EXPECT_EQ(show(*eval::negate(Value::number(Decimal()))), "0");
    EXPECT_EQ(eval::negate(Value::date(NOW, true)).error().to_string(), "can't negate a date");
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The deepest trees the parser allows evaluate, test for derived names and free without
// running out of stack.
TEST(Eval, DeepestTrees) {
    const std::size_t n = parser::MAX_DEPTH;
    const std::size_t parens = (parser::MAX_NESTING - 2) / 2;
    const std::string lines[] = {
        "1" + repeat("+1", n - 1),                         // left-deep chain
        repeat("-", n - 1) + "1",                          // right-deep chain
        "prev" + repeat(" - prev", n - 1),                 // derived all along
        repeat("1+(", parens) + "1" + repeat(")", parens), // right-deep through parentheses
        repeat("(", parens) + "2 h 30 min" + repeat(" in min", n - 3) + repeat(")", parens),
    };
    const char* wants[] = {"512", "-1", "-510", "64", "150 minutes"};
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        Env env(NOW, false);
        run(env, "1");
        auto line = parse(lines[i]);
        ASSERT_TRUE(line) << i;
        auto v = env.eval_line(*line);
        ASSERT_TRUE(v) << i << ": " << v.error().to_string();
        EXPECT_EQ(show(*v), wants[i]) << i;
    }
}

// Chains of one level evaluate, test for derived names and free in a loop, whatever their
// length; their operands still evaluate in written order, and the first error ends them.
TEST(Eval, LongChains) {
    const std::pair<std::string, const char*> cases[] = {
        {"1" + repeat("+1", 99999), "100000"},
        {"1" + repeat(" - 2 + 3", 50000), "50001"},
        {"2" + repeat(" × 3 ÷ 3", 50000), "2"},
        {"2" + repeat(" * 3 / 3 mod 7", 50000), "2"},
        {"prev" + repeat(" - prev", 100000), "-99999"},
        {"2 h 30 min" + repeat(" in min in h", 10000), "2.5 hours"},
        {"2026-01-01" + repeat(" + 1 day 12 h", 1000), "2030-02-09 00:00:00"},
        {"1 + (2" + repeat(" + 1", 50000) + ") * 2" + repeat(" - 1", 50000), "50005"},
        {"1 km" + repeat(" + 1 m", 50000) + " + 1 kg" + repeat(" + 1 m", 50000),
         "error: incompatible units: km and kg"},
        {"1" + repeat(" + 1", 50000) + " + x" + repeat(" + y", 50000),
         "error: unknown variable 'x'"},
    };
    for (const auto& [text, want] : cases) {
        Env env(NOW, false);
        run(env, "1");
        auto line = parse(text);
        ASSERT_TRUE(line) << text.substr(0, 40);
        auto v = env.eval_line(*line);
        EXPECT_EQ(v ? show(*v) : "error: " + v.error().to_string(), want) << text.substr(0, 40);
    }
}

} // namespace
