/*
 * Evaluates operators, percentages, unit conversions and date moves on values, choosing the rule
 * by the kinds of the operands. `binary` first tries a shortcut for sums with nothing to convert,
 * then the percentage operators, and then dispatches on the left kind to a `*_with` function,
 * which switches on the right kind and the operator. The decimal work beneath returns either a
 * decimal or an error, and the small wrappers `number`, `percent` and `quantity` give a kind back
 * to the decimal or hand the error on. No state is kept between calls: besides the operands there
 * are two constants and the `kb_is_1024` flag, which is passed down to wherever unit sizes are
 * needed.
 */
#include "engine/operators.h"

#include "expected/try.h"

#include <fmt/format.h>

#include <utility>

namespace eval {

using parser::BinOp;
using Kind = Value::Kind;

namespace {

// Percentages are held as the figure shown, so 15% is 15. Dividing by this gives the fraction
// 0.15, and multiplying a fraction by it gives the figure back.
constexpr Decimal HUNDRED = Decimal::constant(100, 0);
constexpr Decimal ONE = Decimal::constant(1, 0);

// Division by zero keeps its own error; every other decimal failure is reported as a number that
// is too large.
error::Error from_decimal(Decimal::Error e) {
    return e == Decimal::Error::DivisionByZero ? error::Error::division_by_zero()
                                               : error::Error::too_large();
}

// The bridge from the decimal type's failures to the evaluator's errors; a success is passed on as
// it is.
DecimalResult checked(std::expected<Decimal, Decimal::Error> r) {
    if (!r) {
        return std::unexpected(from_decimal(r.error()));
    }
    return *r;
}

// The decimal a number, percentage or quantity carries.
const Decimal& decimal_of(const Value& v) {
    switch (v.kind()) {
    case Kind::Number:
        return std::get<Value::Number>(v.v).value;
    case Kind::Percent:
        return std::get<Value::Percent>(v.v).value;
    // A date would land here too, and `std::get` would then throw `std::bad_variant_access`, so
    // callers must rule dates out before asking for a decimal. The returned reference points into
    // `v` and must not outlive it.
    default:
        return std::get<Value::Quantity>(v.v).amount;
    }
}

// Holds for a quantity alone; for another kind `std::get` throws.
const units::Unit& unit_of(const Value& v) {
    return *std::get<Value::Quantity>(v.v).unit;
}

const Value::Date& date_of(const Value& v) {
    return std::get<Value::Date>(v.v);
}

// Returns the bare unexpected form so that the same helper serves functions returning a
// `ValueResult` and `shift_date`, whose success type differs.
std::unexpected<error::Error> fail(std::string text) {
    return std::unexpected(error::Error::custom(std::move(text)));
}

// "can't use {} with {}": when one side is a plain number the other side's kind alone,
// otherwise the left kind, or both kinds when they differ.
std::unexpected<error::Error> not_defined(BinOp op, const Value& left, const Value& right) {
    const auto word = operator_word(op);
    // With a number on the left, `3 mod 2 kg` gives "can't use mod with a quantity".
    if (left.kind() == Kind::Number) {
        return fail(fmt::format("can't use {} with {}", word, right.kind_name()));
    }
    // Two operands of one kind are named once, so 50% ^ 25% mentions "a percentage" a single time,
    // while 10% + 2 kg reaches the last return and names "a percentage and a quantity".
    if (right.kind() == Kind::Number || left.kind() == right.kind()) {
        return fail(fmt::format("can't use {} with {}", word, left.kind_name()));
    }
    return fail(
        fmt::format("can't use {} with {} and {}", word, left.kind_name(), right.kind_name()));
}

// Takes a result that has not been checked yet: TRY leaves the function with the error if there is
// one, so callers can nest the decimal step directly in the call.
ValueResult number(DecimalResult d) {
    return Value::number(TRY(d));
}

ValueResult percent(DecimalResult d) {
    return Value::percent(TRY(d));
}

ValueResult quantity(DecimalResult d, const units::Unit& unit) {
    return Value::quantity(TRY(d), unit);
}

// The has-time flag is taken from the shifted date, not from the starting one, since a move can
// add a time: a bare day plus 1.5 days ends at 12:00.
ValueResult date(std::expected<dates::Shifted, error::Error> s) {
    const dates::Shifted moved = TRY(s);
    return Value::date(moved.at, moved.has_time);
}

// value * (1 + b/100) or value * (1 - b/100): the factor first, then the scaling.
ValueResult add_percent(BinOp op, const Value& value, const Decimal& b) {
    // For 50 + 10% the factor is 1.1 and the result 55. Every operator but Add selects the
    // subtracting factor, so callers must pass Add or Sub. The value goes to `scale` whole, which
    // is how 2 kg + 10% stays in kilograms as 2.2 kg.
    const Decimal factor =
        TRY(percent_factor(op == BinOp::Add ? PercentMode::Add : PercentMode::Subtract, b));
    return scale(value, factor);
}

// value * (b/100): b divided by 100 first, then the value scaled by it.
ValueResult times_percent(const Value& value, const Decimal& b) {
    // 200 * 15% becomes 200 * 0.15 = 30, in the kind and unit of `value`.
    return scale(value, TRY(div(b, HUNDRED)));
}

// (a / b) * 100: the quotient first.
DecimalResult over_percent(const Decimal& a, const Decimal& b) {
    // 30 / 15% is 30 / 15 = 2, then 2 * 100 = 200. A zero `b` fails here, before the
    // multiplication.
    auto q = div(a, b);
    if (!q) {
        return q;
    }
    return mul(*q, HUNDRED);
}

// Turns the left percentage into a factor and scales the right value by it: for 20% and 50, Of
// uses 0.2 and gives 10, On uses 1.2 and gives 60, Off uses 0.8 and gives 40. A date on the right
// is turned down by `scale`.
ValueResult of_on_off(BinOp op, const Value& left, const Value& right) {
    if (left.kind() != Kind::Percent) {
        // Cutting one character from each end suits the words that can arrive here, which all
        // carry apostrophes; "mod" has none and would be cut to "o".
        const auto word = operator_word(op);
        // The bare word is the quoted one without its apostrophes.
        const auto bare = word.substr(1, word.size() - 2);
        return fail(fmt::format("{} needs a percentage on its left, like 20% {} 50", word, bare));
    }
    const Decimal& p = decimal_of(left);
    // Anything other than Of and On is treated as Off, so this function relies on `binary` calling
    // it for those three operators alone.
    const Decimal factor = TRY(op == BinOp::Of   ? div(p, HUNDRED)
                               : op == BinOp::On ? percent_factor(PercentMode::Add, p)
                                                 : percent_factor(PercentMode::Subtract, p));
    return scale(right, factor);
}

// Rules for a number on the left. The right kind decides what comes out: a number or a percentage
// leaves a number, and a quantity lends its unit to the result.
ValueResult number_with(BinOp op, const Value& left, const Value& right) {
    const Decimal& a = decimal_of(left);
    switch (right.kind()) {
    case Kind::Number:
        return number(arithmetic(op, a, decimal_of(right)));
    case Kind::Percent: {
        const Decimal& b = decimal_of(right);
        switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
            return add_percent(op, left, b);
        case BinOp::Mul:
            return times_percent(left, b);
        case BinOp::Div:
            // The percentage is the divisor, so the result is a plain number: 50 / 10% is 500.
            return number(over_percent(a, b));
        default:
            return not_defined(op, left, right);
        }
    }
    case Kind::Quantity:
        switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
            // The bare number is read as being in the quantity's unit: 5 - 2 kg is 3 kg.
            return quantity(arithmetic(op, a, decimal_of(right)), unit_of(right));
        case BinOp::Div:
            return fail("can't divide a number by a quantity");
        default:
            return not_defined(op, left, right);
        }
    case Kind::Date:
        // A plain number cannot move a date, so this call ends in `shift_date`'s message asking
        // for a unit. Going through it gives number + date the same wording as date + number.
        if (op == BinOp::Add) {
            const auto& d = date_of(right);
            return date(shift_date(d.at, d.has_time, left, true));
        }
        return not_defined(op, left, right);
    }
    return not_defined(op, left, right);
}

// Rules for a percentage on the left. Adding or subtracting works between two percentages only,
// while multiplying works with every right kind except a date.
ValueResult percent_with(BinOp op, const Value& left, const Value& right) {
    const Decimal& a = decimal_of(left);
    switch (right.kind()) {
    case Kind::Number: {
        const Decimal& b = decimal_of(right);
        switch (op) {
        case BinOp::Add:
            return fail("can't add a number to a percentage");
        case BinOp::Sub:
            return fail("can't subtract a number from a percentage");
        case BinOp::Mul:
            // The operands change places: the number on the right is the value being scaled and
            // the left side is the percentage, so 15% * 200 equals 200 * 15%.
            return times_percent(right, a);
        case BinOp::Div:
            // The percentage becomes a fraction and the result a plain number: 10% / 4 is 0.1 / 4
            // = 0.025. A zero `b` is caught by the outer `div`.
            return number(div(TRY(div(a, HUNDRED)), b));
        default:
            return not_defined(op, left, right);
        }
    }
    case Kind::Percent: {
        const Decimal& b = decimal_of(right);
        switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
            return percent(arithmetic(op, a, b));
        case BinOp::Mul:
            // Just one side is turned into a fraction, which leaves the product a percentage
            // figure: 50% * 25% is 0.5 * 25 = 12.5%. Dividing both by 100 would give 0.125.
            return percent(mul(TRY(div(a, HUNDRED)), b));
        case BinOp::Div:
            // The hundredths cancel, so the figures are divided directly and the ratio is a plain
            // number: 50% / 25% is 2.
            return number(div(a, b));
        default:
            return not_defined(op, left, right);
        }
    }
    case Kind::Quantity:
        if (op == BinOp::Mul) {
            return times_percent(right, a);
        }
        return not_defined(op, left, right);
    case Kind::Date:
        break;
    }
    return not_defined(op, left, right);
}

// a in `left` divided by b in `right` (Div), or the remainder in `left` (Mod), for units of one
// category. Converting b into the left unit first would round it to 28 places, which leaves
// few digits where the units differ greatly in size (1 ms is 0.000000000031688738506811431
// years), and the quotient or the remainder would carry that error into the shown digits
// (6 mi mod 12 ft would leave 12 ft); instead both amounts are taken with their units' sizes
// exactly and only the result is rounded.
DecimalResult across_units(bool kb_is_1024, BinOp op, const units::Unit& left, const Decimal& a,
                           const Decimal& b, const units::Unit& right) {
    // Sizes can be compared within one category only; the message names the left unit first.
    if (left.category != right.category) {
        return std::unexpected(error::Error::incompatible_units(left.label(), right.label()));
    }
    // Units are compared by address. When both sides refer to the same unit object its size
    // cancels out, so the amounts alone give the quotient or the remainder.
    if (&left == &right) {
        return arithmetic(op, a, b);
    }
    // The flag matters for data units: one kilobyte counts as 1024 or as 1000 bytes depending on
    // it, and both sizes must be read under the same setting.
    const Decimal& f = units::factor_of(left, kb_is_1024);
    const Decimal& g = units::factor_of(right, kb_is_1024);
    // With a kilometre 1000 times a metre, 2 km / 500 m is (2 * 1000) / (500 * 1) = 4, and 1 km
    // mod 300 m leaves 100 m, given as 0.1 in the left unit. A zero `b` comes back as division by
    // zero.
    return checked(op == BinOp::Div ? a.div_scaled(f, b, g) : a.rem_scaled(f, b, g));
}

// Rules for a quantity on the left. Its unit is the unit of every quantity returned here, so the
// right side is adapted to it and never the other way round.
ValueResult quantity_with(bool kb_is_1024, BinOp op, const Value& left, const Value& right) {
    const Decimal& a = decimal_of(left);
    const units::Unit& unit = unit_of(left);
    switch (right.kind()) {
    case Kind::Number:
        // Stopped before `arithmetic`, which would work out the power and leave the unit
        // unchanged: 7 kg ^ 2 would come out as 49 kg.
        if (op == BinOp::Pow) {
            return not_defined(op, left, right);
        }
        return quantity(arithmetic(op, a, decimal_of(right)), unit);
    case Kind::Percent: {
        const Decimal& b = decimal_of(right);
        switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
            return add_percent(op, left, b);
        case BinOp::Mul:
            return times_percent(left, b);
        case BinOp::Div:
            return quantity(over_percent(a, b), unit);
        default:
            return not_defined(op, left, right);
        }
    }
    case Kind::Quantity: {
        // Tested before any look at the units, so kg * m gets this message and not the one about
        // incompatible units.
        if (op == BinOp::Mul) {
            return fail("can't multiply two quantities (compound units aren't supported)");
        }
        if (op == BinOp::Pow) {
            return not_defined(op, left, right);
        }
        // The ratio of two quantities has no unit, unlike the remainder below, which stays in the
        // left unit.
        if (op == BinOp::Div) {
            return number(across_units(kb_is_1024, op, unit, a, decimal_of(right), unit_of(right)));
        }
        if (op == BinOp::Mod) {
            return quantity(
                across_units(kb_is_1024, op, unit, a, decimal_of(right), unit_of(right)), unit);
        }
        // Add and Sub are what remains at this point. The right amount is converted first: 1 km +
        // 300 m becomes 1 + 0.3 = 1.3 km.
        const Decimal b = TRY(into_unit_of(kb_is_1024, unit, decimal_of(right), unit_of(right)));
        return quantity(arithmetic(op, a, b), unit);
    }
    case Kind::Date:
        // Adding works in either order, so 1 day + date gives the same as date + 1 day;
        // subtracting a date from a quantity is not defined.
        if (op == BinOp::Add) {
            const auto& d = date_of(right);
            return date(shift_date(d.at, d.has_time, left, true));
        }
        break;
    }
    return not_defined(op, left, right);
}

// Rules for a date on the left: it can be moved by an amount, or another date can be subtracted
// from it to give a quantity of time.
ValueResult date_with(BinOp op, const Value& left, const Value& right) {
    const auto& d = date_of(left);
    switch (right.kind()) {
    case Kind::Number:
    case Kind::Quantity:
        if (op == BinOp::Add || op == BinOp::Sub) {
            // The last argument is the direction, true for Add. A plain number is passed on as
            // well, so that `shift_date` can answer with its request for a unit.
            return date(shift_date(d.at, d.has_time, right, op == BinOp::Add));
        }
        break;
    case Kind::Date:
        if (op == BinOp::Sub) {
            const auto& e = date_of(right);
            // The span brings its own unit: two bare days 16 apart give 16 days, while 14:00 less
            // the same bare day gives 14 hours.
            const dates::Span span = TRY(dates::difference(d.at, d.has_time, e.at, e.has_time));
            return Value::quantity(span.amount, *span.unit);
        }
        break;
    case Kind::Percent:
        break;
    }
    return not_defined(op, left, right);
}

} // namespace

// The views refer to string literals, so they stay valid for the whole run of the program.
std::string_view operator_word(BinOp op) {
    switch (op) {
    case BinOp::Add:
        return "'+'";
    case BinOp::Sub:
        return "'-'";
    case BinOp::Mul:
        return "'*'";
    case BinOp::Div:
        return "'/'";
    case BinOp::Mod:
        return "mod";
    case BinOp::Pow:
        return "'^'";
    case BinOp::Of:
        return "'of'";
    case BinOp::On:
        return "'on'";
    case BinOp::Off:
        return "'off'";
    }
    return {};
}

namespace {

// A number's or a quantity's decimal and unit (null for a number); no decimal for the others.
struct Amount {
    // Both pointers borrow from the value that was examined, so an `Amount` must not outlive it. A
    // null `amount` marks a kind that the shortcut in `binary` leaves alone.
    const Decimal* amount = nullptr;
    const units::Unit* unit = nullptr;
};

// `std::get_if` gives null for another kind where `std::get` would throw, which lets a percentage
// or a date simply come back empty.
Amount amount_of(const Value& v) {
    if (const auto* n = std::get_if<Value::Number>(&v.v)) {
        return {&n->value, nullptr};
    }
    if (const auto* q = std::get_if<Value::Quantity>(&v.v)) {
        return {&q->amount, q->unit};
    }
    return {};
}

} // namespace

ValueResult binary(bool kb_is_1024, BinOp op, const Value& left, const Value& right) {
    // Numbers and quantities added or subtracted with nothing to convert (two numbers, a
    // number and a quantity, two quantities of one unit) are the commonest operation, and the
    // one block totals repeat: the decimal step alone decides, as the rules by kind below do.
    if (op == BinOp::Add || op == BinOp::Sub) {
        const Amount a = amount_of(left);
        const Amount b = amount_of(right);
        // True when at most one unit is involved. 1 km + 300 m fails this test and goes on to
        // `quantity_with`, which converts; a percentage or a date fails it for want of an amount.
        if (a.amount && b.amount && (!a.unit || !b.unit || a.unit == b.unit)) {
            const auto d = op == BinOp::Add ? a.amount->add(*b.amount) : a.amount->sub(*b.amount);
            if (!d) {
                return std::unexpected(from_decimal(d.error()));
            }
            // Whichever side has a unit supplies it: 5 + 2 kg gives 7 kg. With none on either side
            // the result is a plain number.
            const units::Unit* unit = a.unit ? a.unit : b.unit;
            return unit ? Value::quantity(*d, *unit) : Value::number(*d);
        }
    }
    // Taken before the dispatch on the left kind, because the `*_with` functions have no rule for
    // these three and would report them as not defined.
    if (op == BinOp::Of || op == BinOp::On || op == BinOp::Off) {
        return of_on_off(op, left, right);
    }
    switch (left.kind()) {
    case Kind::Number:
        return number_with(op, left, right);
    case Kind::Percent:
        return percent_with(op, left, right);
    case Kind::Quantity:
        return quantity_with(kb_is_1024, op, left, right);
    case Kind::Date:
        return date_with(op, left, right);
    }
    return not_defined(op, left, right);
}

namespace {

// The decimal step of Add, Sub, Mul, Div or Mod, its failure not yet an error.
std::expected<Decimal, Decimal::Error> decimal_step(BinOp op, const Decimal& a, const Decimal& b) {
    switch (op) {
    case BinOp::Add:
        return a.add(b);
    case BinOp::Sub:
        return a.sub(b);
    case BinOp::Mul:
        return a.mul(b);
    case BinOp::Div:
        // The divisor is tested before the dividend so that 0 / 0 is a division by zero and not 0.
        if (b.is_zero()) {
            return std::unexpected(Decimal::Error::DivisionByZero);
        }
        if (a.is_zero()) {
            return Decimal{};
        }
        return a.div(b);
    // Stands for Mod, so Pow and the percentage operators must be kept away by the caller. The
    // remainder takes the sign of `a`: -7 mod 3 is -1 and 7 mod -3 is 1.
    default:
        return a.rem(b); // DivisionByZero for a zero b
    }
}

} // namespace

DecimalResult div(const Decimal& a, const Decimal& b) {
    return checked(decimal_step(BinOp::Div, a, b));
}

DecimalResult mul(const Decimal& a, const Decimal& b) {
    return checked(a.mul(b));
}

namespace {

DecimalResult power(const Decimal& a, const Decimal& b) {
    // Comes before the split by kind of exponent, so that 0 ^ -1 and 0 ^ -0.5 report the same
    // error.
    if (a.is_zero() && b.is_negative()) {
        return std::unexpected(error::Error::division_by_zero());
    }
    // A whole exponent takes the integer route below, which accepts a negative base: -8 ^ 3 is
    // -512. The test is on the value of the exponent.
    if (!b.is_integer()) {
        if (a.is_negative()) {
            return std::unexpected(
                error::Error::message("can't raise a negative number to a fractional power"));
        }
        auto r = a.powd(b);
        if (!r) {
            return std::unexpected(error::Error::too_large());
        }
        return *r;
    }
    // An exponent outside the signed 64-bit range is reported as too large whatever the base is: 1
    // ^ 9223372036854775808 fails, while one less gives 1.
    auto n = b.to_i64();
    if (!n) {
        return std::unexpected(error::Error::too_large());
    }
    auto r = a.powi(*n);
    if (!r) {
        return std::unexpected(error::Error::too_large());
    }
    return *r;
}

} // namespace

namespace {

// The route an operator takes. `arithmetic` and `arithmetic_value` both classify through
// `step_of`, so they accept the same operators.
enum class Step { Decimal, Power, Percentage };

// How plain arithmetic combines two numbers by `op`; percentages are decided by `binary`.
Step step_of(BinOp op) {
    switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Mod:
        return Step::Decimal;
    case BinOp::Pow:
        return Step::Power;
    case BinOp::Of:
    case BinOp::On:
    case BinOp::Off:
        break;
    }
    return Step::Percentage;
}

} // namespace

DecimalResult arithmetic(BinOp op, const Decimal& a, const Decimal& b) {
    switch (step_of(op)) {
    case Step::Decimal:
        return checked(decimal_step(op, a, b));
    case Step::Power:
        return power(a, b);
    case Step::Percentage:
        break;
    }
    // Percentage operators are decided by `binary` and never reach plain arithmetic.
    return std::unexpected(error::Error::message("a percentage operator needs values"));
}

std::optional<Decimal> arithmetic_value(BinOp op, const Decimal& a, const Decimal& b) {
    switch (step_of(op)) {
    case Step::Decimal:
        // Uses the raw step and not `checked`, so the failure is dropped without first being
        // turned into an evaluator error.
        if (auto r = decimal_step(op, a, b)) {
            return *r;
        }
        return std::nullopt;
    case Step::Power:
        if (auto r = power(a, b)) {
            return *r;
        }
        return std::nullopt;
    case Step::Percentage:
        break;
    }
    return std::nullopt;
}

// The percentage has no bounds: subtracting 150 gives 1 - 1.5 = -0.5, a factor that flips the sign
// of whatever it scales.
DecimalResult percent_factor(PercentMode mode, const Decimal& p) {
    auto d = div(p, HUNDRED);
    if (!d) {
        return d;
    }
    return checked(mode == PercentMode::Add ? ONE.add(*d) : ONE.sub(*d));
}

ValueResult scale(const Value& value, const Decimal& factor) {
    // The date is sorted out by kind before its decimal could be asked for, since `decimal_of`
    // would throw on it.
    switch (value.kind()) {
    case Kind::Number:
        return number(mul(decimal_of(value), factor));
    case Kind::Percent:
        return percent(mul(decimal_of(value), factor));
    case Kind::Quantity:
        return quantity(mul(decimal_of(value), factor), unit_of(value));
    case Kind::Date:
        break;
    }
    return fail("can't take a percentage of a date");
}

DecimalResult into_unit_of(bool kb_is_1024, const units::Unit& left, const Decimal& right_amount,
                           const units::Unit& right) {
    if (left.category != right.category) {
        return std::unexpected(error::Error::incompatible_units(left.label(), right.label()));
    }
    // The amount goes from `right` to `left`, so the source unit is passed before the target.
    return units::convert(right_amount, right, left, kb_is_1024);
}

ValueResult convert_to(bool kb_is_1024, const Value& value, const units::Unit& unit) {
    switch (value.kind()) {
    case Kind::Number:
        // A number has no unit to convert from, so it is labelled and its figure stays: 5 in km is
        // 5 km.
        return Value::quantity(decimal_of(value), unit);
    case Kind::Quantity:
        // Units of different categories come back as an error from `units::convert`, which
        // `quantity` passes on.
        return quantity(units::convert(decimal_of(value), unit_of(value), unit, kb_is_1024), unit);
    case Kind::Percent:
    case Kind::Date:
        break;
    }
    return fail(fmt::format("can't convert {} to a unit", value.kind_name()));
}

ValueResult as_percent(const Value& value) {
    switch (value.kind()) {
    case Kind::Number:
        return percent(mul(decimal_of(value), HUNDRED));
    case Kind::Percent:
        return value;
    case Kind::Quantity:
        return fail("can't express a quantity as a percentage on its own; use 'as % of'");
    case Kind::Date:
        break;
    }
    return fail("can't express a date as a percentage");
}

ValueResult as_percent_of(bool kb_is_1024, const Value& value, const Value& base) {
    const Kind kind = value.kind();
    // Settled before any decimal is read. Two dates are of one kind but carry no decimal, hence
    // the second condition.
    if (kind != base.kind() || kind == Kind::Date) {
        return fail(fmt::format("can't express {} as a percentage of {}", value.kind_name(),
                                base.kind_name()));
    }
    // 500 m as a percentage of 2 km is 0.25 * 100 = 25%, with no conversion rounded beforehand.
    if (kind == Kind::Quantity) {
        // (value / base) * 100, the quotient being that of the two quantities divided.
        const Decimal q = TRY(across_units(kb_is_1024, BinOp::Div, unit_of(value),
                                           decimal_of(value), decimal_of(base), unit_of(base)));
        return percent(mul(q, HUNDRED));
    }
    // For two percentages the hundredths cancel, so 10% of a 40% base is 10 / 40 * 100 = 25%.
    return percent(over_percent(decimal_of(value), decimal_of(base)));
}

std::expected<dates::Shifted, error::Error> shift_date(const dates::DateTime& at, bool has_time,
                                                       const Value& amount, bool forward) {
    // These words only fill in failure messages, such as "can't subtract kg from a date"; the move
    // itself goes by `forward`.
    const std::string_view verb = forward ? "add" : "subtract";
    const std::string_view prep = forward ? "to" : "from";
    switch (amount.kind()) {
    case Kind::Number:
        return fail(fmt::format("can't {} a plain number {} a date; give it a unit, like 5 days",
                                verb, prep));
    case Kind::Quantity: {
        const units::Unit& unit = unit_of(amount);
        if (unit.category != units::UnitCategory::Time) {
            return fail(fmt::format("can't {} {} {} a date; only time units work", verb,
                                    unit.label(), prep));
        }
        // A time unit does not ensure success: `dates::shift` has failures of its own, such as 1.5
        // months, and they are returned unchanged.
        return dates::shift(at, has_time, decimal_of(amount), unit, forward);
    }
    case Kind::Percent:
    case Kind::Date:
        break;
    }
    // The evaluator passes only numbers and quantities; anything else cannot move a date.
    return fail(fmt::format("can't {} {} {} a date", verb, amount.kind_name(), prep));
}

DecimalResult call_number(parser::MathFn fn, const Decimal& x) {
    switch (fn) {
    case parser::MathFn::Sqrt: {
        if (x.is_negative()) {
            return std::unexpected(error::Error::message("square root of a negative number"));
        }
        auto r = x.sqrt();
        if (!r) {
            return std::unexpected(error::Error::message("square root of a negative number"));
        }
        return *r;
    }
    case parser::MathFn::Abs:
        return x.abs();
    case parser::MathFn::Round:
        // Rounds to no decimal places: 2.5 becomes 3 and -2.5 becomes -3.
        return x.round_dp(0, Decimal::Rounding::HalfAwayFromZero);
    case parser::MathFn::Floor:
        return x.floor();
    case parser::MathFn::Ceil:
        return x.ceil();
    }
    return x;
}

} // namespace eval
