#include "engine/eval.h"

#include "engine/operators.h"
#include "expected/try.h"

#include <fmt/format.h>

#include <chrono>

namespace eval {

using parser::BinOp;
using parser::Expr;
using parser::KeywordKind;
using parser::ShiftDirection;
using Result = std::expected<Value, error::Error>;

namespace {

std::unexpected<error::Error> fail(std::string text) {
    return std::unexpected(error::Error::custom(std::move(text)));
}

// How many parts `Env::parts` gives for an expression, without evaluating it.
std::size_t part_count(const Expr& e) {
    const Expr* inner = &e;
    if (const auto* neg = e.get<Expr::Neg>()) {
        inner = neg->operand.get();
    }
    if (const auto* compound = inner->get<Expr::Compound>()) {
        return compound->parts.size();
    }
    return 1;
}

// Kept out of eval, so that eval only passes each node on to the helper of its kind.
[[gnu::cold, gnu::noinline]] Result unknown_expression() {
    return std::unexpected(error::Error::message("unknown expression"));
}

std::string_view function_word(parser::MathFn fn) {
    constexpr std::string_view words[] = {"sqrt", "abs", "round", "floor", "ceil"};
    return words[static_cast<std::size_t>(fn)];
}

// The word of a shift direction and an example of its use, for messages.
struct DirectionWords {
    std::string_view word;
    std::string_view example;
};

DirectionWords direction_words(ShiftDirection d) {
    switch (d) {
    case ShiftDirection::Ago:
        return {"'ago'", "3 days ago"};
    case ShiftDirection::From:
        return {"'from'", "2 weeks from today"};
    case ShiftDirection::After:
        return {"'after'", "2 days after 25 dec"};
    case ShiftDirection::Before:
        break;
    }
    return {"'before'", "2 days before 25 dec"};
}

// A date moved by each part of a span in turn, in written order (the order matters at month
// ends).
Result move_date(dates::DateTime at, bool has_time, std::span<const Value> span, bool forward) {
    for (const Value& part : span) {
        const dates::Shifted moved = TRY(shift_date(at, has_time, part, forward));
        at = moved.at;
        has_time = moved.has_time;
    }
    return Value::date(at, has_time);
}

} // namespace

Env::Env(const dates::DateTime& now, bool kb_is_1024, parser::Names& names)
    : now(now), kb_is_1024(kb_is_1024), names_(&names) {}

Env::Env(const dates::DateTime& now, bool kb_is_1024)
    : now(now), kb_is_1024(kb_is_1024), names_(&own_names_) {}

Result Env::eval_line(const parser::Line& line) {
    return eval_line(line.expr, line.target ? names_->add(*line.target) : parser::Names::NONE,
                     line.may_be_derived, line.uses_earlier_lines);
}

Result Env::eval_line(const Expr& expr, std::uint32_t target, bool may_be_derived,
                      bool uses_earlier_lines) {
    // Most lines are arithmetic on plain numbers: tried first on bare decimals, without the
    // general evaluation's values and errors, which then decides every other line and every
    // line where an operation fails.
    const std::optional<Decimal> plain = plain_number(expr);
    Result v = plain ? Result(Value::number(*plain)) : eval(expr);
    if (!v) {
        return v;
    }
    // Without derived variables only prev, sum and avg can make a line derived, and the parser
    // has noted whether the line uses them: no need to walk the tree.
    const bool is_derived =
        may_be_derived &&
        (uses_earlier_lines || (derived_count_ > 0 && expr.is_derived([&](std::string_view name) {
             return this->is_derived(name);
         })));
    if (target != parser::Names::NONE) {
        if (target >= vars_.size()) {
            vars_.resize(names_->size());
        }
        Variable& var = vars_[target];
        var.value = *v;
        var.set = true;
        if (var.derived != is_derived) {
            var.derived = is_derived;
            derived_count_ = is_derived ? derived_count_ + 1 : derived_count_ - 1;
        }
    }
    if (!is_derived) {
        block.push_back(*v);
    }
    prev = *v;
    return v;
}

const Env::Variable* Env::slot(std::uint32_t slot) const {
    if (slot >= vars_.size() || !vars_[slot].set) {
        return nullptr;
    }
    return &vars_[slot];
}

bool Env::defines(std::string_view name) const {
    return slot(names_->find(name)) != nullptr;
}

bool Env::is_derived(std::string_view name) const {
    const Variable* var = slot(names_->find(name));
    return var && var->derived;
}

// eval recurses once per level of the tree, through the helper of the node's kind. The
// helpers are kept out of line so that every frame on that path holds only its own locals:
// the deepest tree the parser allows must fit the stack comfortably.
Result Env::eval(const Expr& expr) const {
    switch (expr.kind()) {
    case Expr::Kind::Number:
        return Value::number(expr.get<Expr::Number>()->value);
    case Expr::Kind::Var:
        return variable(*expr.get<Expr::Var>());
    case Expr::Kind::Neg:
        return negation(*expr.get<Expr::Neg>()->operand);
    case Expr::Kind::Percent:
        return percent(*expr.get<Expr::Percent>()->operand);
    case Expr::Kind::Binary:
        return binary_expr(*expr.get<Expr::Binary>());
    case Expr::Kind::Call:
        return call(*expr.get<Expr::Call>());
    case Expr::Kind::WithUnit:
        return with_unit(*expr.get<Expr::WithUnit>());
    case Expr::Kind::Compound:
        return compound(expr);
    case Expr::Kind::Convert:
        return convert(*expr.get<Expr::Convert>());
    case Expr::Kind::DateLit:
        return date_literal(*expr.get<Expr::DateLit>());
    case Expr::Kind::Keyword:
        return keyword(expr.get<Expr::Keyword>()->kind);
    case Expr::Kind::Shift:
        return shift(*expr.get<Expr::Shift>());
    }
    return unknown_expression();
}

const Env::Variable* Env::variable_of(const Expr::Var& var) const {
    // The node's slot is this environment's when the node views the name kept for that slot
    // here, i.e. it was parsed with names(); a node parsed with other names is found by name.
    const bool ours = var.slot < names_->size() && names_->name(var.slot).data() == var.name.data();
    return slot(ours ? var.slot : names_->find(var.name));
}

[[gnu::noinline]] Result Env::variable(const Expr::Var& var) const {
    const Variable* v = variable_of(var);
    if (!v) {
        return std::unexpected(error::Error::unknown_variable(std::string(var.name)));
    }
    return v->value;
}

// Numbers, variables holding numbers, minus, the functions and the six arithmetic operators,
// each giving exactly what the general evaluation gives for numbers (the same decimal steps in
// the same order); nothing as soon as anything else is met or an operation fails. Evaluating
// changes nothing, so giving up costs only the work done so far.
std::optional<Decimal> Env::plain_number(const Expr& expr) const {
    switch (expr.kind()) {
    case Expr::Kind::Number:
        return expr.get<Expr::Number>()->value;
    case Expr::Kind::Var: {
        const Variable* var = variable_of(*expr.get<Expr::Var>());
        const auto* n = var ? std::get_if<Value::Number>(&var->value.v) : nullptr;
        if (!n) {
            return std::nullopt;
        }
        return n->value;
    }
    case Expr::Kind::Neg: {
        const auto v = plain_number(*expr.get<Expr::Neg>()->operand);
        if (!v) {
            return v;
        }
        return -*v;
    }
    case Expr::Kind::Call: {
        const auto& c = *expr.get<Expr::Call>();
        const auto arg = plain_number(*c.arg);
        if (!arg) {
            return arg;
        }
        auto r = call_number(c.fn, *arg);
        if (!r) {
            return std::nullopt;
        }
        return *r;
    }
    case Expr::Kind::Binary:
        return plain_chain(*expr.get<Expr::Binary>());
    default:
        return std::nullopt;
    }
}

// A chain of operators on plain numbers, walked from its lowest link up as binary_chain does.
std::optional<Decimal> Env::plain_chain(const Expr::Binary& top) const {
    const std::size_t base = chain_.size();
    const Expr::Binary* lowest = &top;
    while (lowest->left->kind() == Expr::Kind::Binary) {
        chain_.push_back(lowest);
        lowest = lowest->left->get<Expr::Binary>();
    }
    std::optional<Decimal> acc = plain_number(*lowest->left);
    if (acc) {
        acc = plain_right(*lowest, *acc);
    }
    for (std::size_t i = chain_.size(); acc && i > base; --i) {
        acc = plain_right(*static_cast<const Expr::Binary*>(chain_[i - 1]), *acc);
    }
    chain_.resize(base);
    return acc;
}

// `left` and the right operand of `link` combined by its operator, as `binary` combines two
// numbers; the percentage operators need a percentage and are left to the general evaluation.
std::optional<Decimal> Env::plain_right(const Expr::Binary& link, const Decimal& left) const {
    if (link.op == BinOp::Of || link.op == BinOp::On || link.op == BinOp::Off) {
        return std::nullopt;
    }
    const auto right = plain_number(*link.right);
    if (!right) {
        return right;
    }
    return arithmetic_value(link.op, left, *right);
}

[[gnu::noinline]] Result Env::negation(const Expr& operand) const {
    Result v = eval(operand);
    if (!v) {
        return v;
    }
    return negate(*v);
}

[[gnu::noinline]] Result Env::percent(const Expr& operand) const {
    Result v = eval(operand);
    if (!v) {
        return v;
    }
    if (const auto* n = std::get_if<Value::Number>(&v->v)) {
        return Value::percent(n->value);
    }
    return fail(fmt::format("{} needs a number, not {}", "'%'", v->kind_name()));
}

[[gnu::noinline]] Result Env::binary_expr(const Expr::Binary& b) const {
    if (b.left->kind() == Expr::Kind::Binary) {
        return binary_chain(b);
    }
    if ((b.op == BinOp::Add || b.op == BinOp::Sub) &&
        (part_count(*b.left) > 1 || part_count(*b.right) > 1)) {
        return add_or_sub_parts(b.op, *b.left, *b.right);
    }
    // With one part on each side, adding and subtracting is the plain operator.
    Result left = eval(*b.left);
    if (!left) {
        return left;
    }
    return apply_right(b, std::move(*left));
}

// `left` and the right operand of `b`, evaluated now, combined by b's operator.
Result Env::apply_right(const Expr::Binary& b, Value left) const {
    if ((b.op == BinOp::Add || b.op == BinOp::Sub) && part_count(*b.right) > 1) {
        const std::vector<Value> rs = TRY(parts(*b.right));
        return combine_parts(b.op, std::span<const Value>(&left, 1), rs);
    }
    Result right = eval(*b.right);
    if (!right) {
        return right;
    }
    return binary(kb_is_1024, b.op, left, *right);
}

// A chain of operators ("1 + 2 - 3 …", which leans left: the last operator is the root) in a
// loop from its lowest link up, so that a chain of any length costs one frame. The links wait
// on the chain stack, shared by the chains inside operands as a stack.
[[gnu::noinline]] Result Env::binary_chain(const Expr::Binary& top) const {
    const std::size_t base = chain_.size();
    const Expr::Binary* lowest = &top;
    for (;;) {
        chain_.push_back(lowest);
        const Expr& left = *lowest->left;
        if (left.kind() != Expr::Kind::Binary) {
            break;
        }
        lowest = left.get<Expr::Binary>();
    }
    chain_.pop_back();
    Result acc = binary_expr(*lowest);
    for (std::size_t i = chain_.size(); acc && i > base; --i) {
        acc = apply_right(*static_cast<const Expr::Binary*>(chain_[i - 1]), std::move(*acc));
    }
    chain_.resize(base);
    return acc;
}

// The parts added from left to right as they come, as `sum` adds them. Every part after the
// first is a number with a unit, which cannot fail, so the first error is the one that adding
// all parts after evaluating them would meet.
[[gnu::noinline]] Result Env::compound(const Expr& expr) const {
    const auto& items = expr.get<Expr::Compound>()->parts;
    Result total = eval(items.front());
    for (std::size_t i = 1; total && i < items.size(); ++i) {
        Result v = eval(items[i]);
        if (!v) {
            return v;
        }
        total = binary(kb_is_1024, BinOp::Add, *total, *v);
    }
    return total;
}

std::expected<std::vector<Value>, error::Error> Env::parts(const Expr& expr) const {
    const Expr* inner = &expr;
    const bool negated = expr.kind() == Expr::Kind::Neg &&
                         expr.get<Expr::Neg>()->operand->kind() == Expr::Kind::Compound;
    if (negated) {
        inner = expr.get<Expr::Neg>()->operand.get();
    }
    std::vector<Value> out;
    if (const auto* compound = inner->get<Expr::Compound>()) {
        out.reserve(compound->parts.size());
        for (const Expr& part : compound->parts) {
            Result v = eval(part);
            if (v && negated) {
                v = negate(*v);
            }
            out.push_back(TRY(v));
        }
        return out;
    }
    out.push_back(TRY(eval(expr)));
    return out;
}

// Adding or subtracting where a side is a compound quantity: the parts decide, so that a date
// moves by a compound span part by part.
[[gnu::noinline]] Result Env::add_or_sub_parts(BinOp op, const Expr& left,
                                               const Expr& right) const {
    const std::vector<Value> ls = TRY(parts(left));
    const std::vector<Value> rs = TRY(parts(right));
    return combine_parts(op, ls, rs);
}

Result Env::combine_parts(BinOp op, std::span<const Value> ls, std::span<const Value> rs) const {
    // A date moved by a compound span: date ± span, or span + date.
    if (ls.size() == 1 && rs.size() >= 2) {
        if (const auto* d = std::get_if<Value::Date>(&ls.front().v)) {
            return move_date(d->at, d->has_time, rs, op == BinOp::Add);
        }
    }
    if (op == BinOp::Add && rs.size() == 1 && ls.size() >= 2) {
        if (const auto* d = std::get_if<Value::Date>(&rs.front().v)) {
            return move_date(d->at, d->has_time, ls, true);
        }
    }
    Result l = sum(kb_is_1024, ls);
    if (!l) {
        return l;
    }
    Result r = sum(kb_is_1024, rs);
    if (!r) {
        return r;
    }
    return binary(kb_is_1024, op, *l, *r);
}

[[gnu::noinline]] Result Env::call(const Expr::Call& c) const {
    Result arg = eval(*c.arg);
    if (!arg) {
        return arg;
    }
    if (const auto* n = std::get_if<Value::Number>(&arg->v)) {
        return Value::number(TRY(call_number(c.fn, n->value)));
    }
    if (c.fn == parser::MathFn::Sqrt) {
        return fail(fmt::format("can't take the square root of {}", arg->kind_name()));
    }
    if (const auto* p = std::get_if<Value::Percent>(&arg->v)) {
        return Value::percent(TRY(call_number(c.fn, p->value)));
    }
    if (const auto* q = std::get_if<Value::Quantity>(&arg->v)) {
        return Value::quantity(TRY(call_number(c.fn, q->amount)), *q->unit);
    }
    return fail(fmt::format("can't use {} with a date", function_word(c.fn)));
}

[[gnu::noinline]] Result Env::with_unit(const Expr::WithUnit& w) const {
    Result v = eval(*w.operand);
    if (!v) {
        return v;
    }
    if (const auto* n = std::get_if<Value::Number>(&v->v)) {
        return Value::quantity(n->value, *w.unit);
    }
    if (const auto* q = std::get_if<Value::Quantity>(&v->v)) {
        return fail(fmt::format("the value already has a unit ({}); use 'in {}' to convert",
                                q->unit->label(), w.unit->label()));
    }
    return fail(fmt::format("can't give a unit to {}", v->kind_name()));
}

[[gnu::noinline]] Result Env::convert(const Expr::Convert& top) const {
    // A chain of conversions ("1 m in cm in mm …") leans left like a chain of operators and
    // is walked the same way, from its lowest link up.
    const std::size_t base = chain_.size();
    const Expr::Convert* lowest = &top;
    for (;;) {
        chain_.push_back(lowest);
        const Expr& operand = *lowest->operand;
        if (operand.kind() != Expr::Kind::Convert) {
            break;
        }
        lowest = operand.get<Expr::Convert>();
    }
    Result v = eval(*lowest->operand);
    for (std::size_t i = chain_.size(); v && i > base; --i) {
        v = convert_value(*static_cast<const Expr::Convert*>(chain_[i - 1]), std::move(*v));
    }
    chain_.resize(base);
    return v;
}

// `v` converted to the target of `c`.
Result Env::convert_value(const Expr::Convert& c, Value v) const {
    if (const auto* unit = std::get_if<parser::Target::Unit>(&c.target.v)) {
        return convert_to(kb_is_1024, v, *unit->unit);
    }
    const auto& percent = std::get<parser::Target::Percent>(c.target.v);
    if (!percent.base) {
        return as_percent(v);
    }
    Result base = eval(*percent.base);
    if (!base) {
        return base;
    }
    return as_percent_of(kb_is_1024, v, *base);
}

[[gnu::noinline]] Result Env::date_literal(const Expr::DateLit& d) const {
    const std::int32_t year =
        d.year ? *d.year : static_cast<int>(std::chrono::year_month_day{now.date}.year());
    return Value::date(TRY(dates::from_ymd(year, d.month, d.day)), false);
}

Value Env::today() const {
    return Value::date(dates::DateTime{now.date, std::chrono::nanoseconds{0}}, false);
}

[[gnu::noinline]] Result Env::keyword(KeywordKind k) const {
    switch (k) {
    case KeywordKind::Today:
        return today();
    case KeywordKind::Now:
        return Value::date(now, true);
    case KeywordKind::Tomorrow:
    case KeywordKind::Yesterday: {
        const dates::DateTime midnight{now.date, std::chrono::nanoseconds{0}};
        const dates::Shifted moved = TRY(dates::shift(
            midnight, false, Decimal::from_i64(1), units::table::DAY, k == KeywordKind::Tomorrow));
        return Value::date(moved.at, moved.has_time);
    }
    case KeywordKind::Prev:
        if (!prev) {
            return std::unexpected(error::Error::no_previous());
        }
        return *prev;
    case KeywordKind::Sum:
        return TRY(block_total()).total;
    case KeywordKind::Avg:
        break;
    }
    const Total t = TRY(block_total());
    if (t.count == 0) {
        return std::unexpected(error::Error::nothing_to_average());
    }
    return binary(kb_is_1024, BinOp::Div, t.total,
                  Value::number(Decimal::from_u64(static_cast<std::uint64_t>(t.count))));
}

[[gnu::noinline]] Result Env::shift(const Expr::Shift& s) const {
    const DirectionWords words = direction_words(s.direction);
    const std::vector<Value> amount = TRY(parts(*s.amount));
    for (const Value& part : amount) {
        const auto* q = std::get_if<Value::Quantity>(&part.v);
        if (q == nullptr || q->unit->category != units::UnitCategory::Time) {
            return fail(fmt::format("{} needs a time on its left, like {}, not {}", words.word,
                                    words.example, part.kind_name()));
        }
    }
    bool any_needs_time = false;
    for (const Value& part : amount) {
        const auto& q = std::get<Value::Quantity>(part.v);
        const bool needs = TRY(dates::needs_time(q.amount, *q.unit));
        any_needs_time = any_needs_time || needs;
    }
    dates::DateTime at;
    bool has_time;
    const auto* base_keyword = s.base ? s.base->get<Expr::Keyword>() : nullptr;
    if (!s.base || (base_keyword && base_keyword->kind == KeywordKind::Now)) {
        has_time = any_needs_time;
        at = has_time ? now : dates::DateTime{now.date, std::chrono::nanoseconds{0}};
    } else {
        Result base = eval(*s.base);
        if (!base) {
            return base;
        }
        const auto* d = std::get_if<Value::Date>(&base->v);
        if (d == nullptr) {
            return fail(fmt::format("{} needs a date on its right, like {}, not {}", words.word,
                                    words.example, base->kind_name()));
        }
        at = d->at;
        has_time = d->has_time;
    }
    const bool forward =
        s.direction == ShiftDirection::From || s.direction == ShiftDirection::After;
    return move_date(at, has_time, amount, forward);
}

std::expected<Env::Total, error::Error> Env::block_total() const {
    // Adding is a pure function of the values in order, so the sum of the lines that entered
    // since the last call only extends the one kept; a failed addition stays the answer.
    Block::Sum& sum = block.sum_;
    if (sum.kb_is_1024 != kb_is_1024) {
        sum = {};
        sum.kb_is_1024 = kb_is_1024;
    }
    const std::vector<Value>& values = block.values_;
    for (; !sum.error && sum.added < values.size(); ++sum.added) {
        const Value& v = values[sum.added];
        const Value::Kind kind = v.kind();
        if (kind != Value::Kind::Number && kind != Value::Kind::Quantity) {
            continue;
        }
        ++sum.count;
        if (!sum.total) {
            sum.total = v;
            continue;
        }
        Result added = binary(kb_is_1024, BinOp::Add, *sum.total, v);
        if (!added) {
            sum.error = std::move(added.error());
            break;
        }
        sum.total = *added;
    }
    if (sum.error) {
        return std::unexpected(*sum.error);
    }
    if (!sum.total) {
        return Total{Value::number(Decimal()), 0};
    }
    return Total{*sum.total, sum.count};
}

Result sum(bool kb_is_1024, std::span<const Value> values) {
    if (values.empty()) {
        return Value::number(Decimal());
    }
    Value total = values.front();
    for (const Value& v : values.subspan(1)) {
        Result added = binary(kb_is_1024, BinOp::Add, total, v);
        if (!added) {
            return added;
        }
        total = *added;
    }
    return total;
}

Result negate(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Number:
        return Value::number(-std::get<Value::Number>(value.v).value);
    case Value::Kind::Percent:
        return Value::percent(-std::get<Value::Percent>(value.v).value);
    case Value::Kind::Quantity: {
        const auto& q = std::get<Value::Quantity>(value.v);
        return Value::quantity(-q.amount, *q.unit);
    }
    case Value::Kind::Date:
        break;
    }
    return fail("can't negate a date");
}

} // namespace eval
