#pragma once

// The evaluator: one parsed line becomes a value inside the environment of one sheet
// evaluation, which remembers variables, the previous result and the current block of lines.

#include "engine/dates.h"
#include "engine/error.h"
#include "engine/parser.h"
#include "engine/value.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eval {

// The results of the current block that entered it, in line order. The block also keeps the
// running sum of the numbers and quantities among them (a cache that Env::block_total extends,
// so like the rest of an Env for one thread at a time), so that a total or an average after
// many lines does not add them all again.
class Block {
public:
    void push_back(const Value& v) { values_.push_back(v); }
    void clear() noexcept {
        values_.clear();
        sum_ = {};
    }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const std::vector<Value>& values() const { return values_; }

private:
    friend class Env;
    struct Sum {
        std::size_t added = 0;      // values_[0, added) are in it
        std::optional<Value> total; // none before the first number or quantity
        std::size_t count = 0;
        std::optional<error::Error> error; // the first addition that failed; it ends the sum
        bool kb_is_1024 = false;           // the rule the additions followed
    };
    std::vector<Value> values_;
    mutable Sum sum_;
};

// The state of one sheet evaluation. It changes only through eval_line and, between the
// globals and the sheet and at empty and header lines, through the sheet entry point clearing
// `prev` and `block` directly.
class Env {
public:
    // The results of the current block that entered it, in line order.
    Block block;
    // The result of the last line that evaluated without error.
    std::optional<Value> prev;
    // The moment of the evaluation (local, no zone).
    dates::DateTime now;
    // Whether kilobyte to petabyte count in powers of 1024.
    bool kb_is_1024;

    // An empty environment: no block, no prev, no variables. Its variables are numbered in
    // `names`, which must outlive it: trees parsed with the same names find their variables by
    // their slots, any other tree by name.
    Env(const dates::DateTime& now, bool kb_is_1024, parser::Names& names);
    // The same with names of its own.
    Env(const dates::DateTime& now, bool kb_is_1024);
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // The names its variables are numbered in; parse lines for it with these.
    parser::Names& names() const { return *names_; }

    // Evaluates a line and records it: assigns the target, appends to the block unless the
    // value is derived, and becomes prev. A failing line changes nothing.
    std::expected<Value, error::Error> eval_line(const parser::Line& line);
    // The same for a line given by its parts: the tree, the target's slot in names() (or
    // parser::Names::NONE), and what the parser noted about the line (parser::Line's fields of
    // the same names).
    std::expected<Value, error::Error> eval_line(const parser::Expr& expr, std::uint32_t target,
                                                 bool may_be_derived, bool uses_earlier_lines);

    // Whether a variable of that name (exact, case included) holds a value.
    bool defines(std::string_view name) const;
    // Whether the variable's current value was computed from prev, a block total or average,
    // or another derived variable.
    bool is_derived(std::string_view name) const;

    // The value of an expression in this environment; changes nothing.
    std::expected<Value, error::Error> eval(const parser::Expr& expr) const;

    // The parts of a compound quantity (each negated under a minus), or the one value of any
    // other expression.
    std::expected<std::vector<Value>, error::Error> parts(const parser::Expr& expr) const;

    struct Total {
        Value total;
        std::size_t count;
    };
    // The sum and count of the numbers and quantities in the block (percentages and dates are
    // skipped); the number 0 and a count of 0 for none.
    std::expected<Total, error::Error> block_total() const;

private:
    struct Variable {
        Value value;
        bool set = false;
        bool derived = false;
    };

    // The variable of a slot in names(), or null when it holds no value.
    const Variable* slot(std::uint32_t slot) const;
    // The variable a node names, or null when it holds no value.
    const Variable* variable_of(const parser::Expr::Var& var) const;
    std::expected<Value, error::Error> variable(const parser::Expr::Var& var) const;
    // The value of arithmetic on plain numbers, or nothing for anything else (see eval_line).
    std::optional<Decimal> plain_number(const parser::Expr& expr) const;
    std::optional<Decimal> plain_chain(const parser::Expr::Binary& top) const;
    std::optional<Decimal> plain_right(const parser::Expr::Binary& link, const Decimal& left) const;
    std::expected<Value, error::Error> negation(const parser::Expr& operand) const;
    std::expected<Value, error::Error> percent(const parser::Expr& operand) const;
    std::expected<Value, error::Error> binary_expr(const parser::Expr::Binary& binary) const;
    std::expected<Value, error::Error> binary_chain(const parser::Expr::Binary& top) const;
    std::expected<Value, error::Error> apply_right(const parser::Expr::Binary& binary,
                                                   Value left) const;
    std::expected<Value, error::Error> add_or_sub_parts(parser::BinOp op, const parser::Expr& left,
                                                        const parser::Expr& right) const;
    std::expected<Value, error::Error> combine_parts(parser::BinOp op, std::span<const Value> left,
                                                     std::span<const Value> right) const;
    std::expected<Value, error::Error> compound(const parser::Expr& expr) const;
    std::expected<Value, error::Error> call(const parser::Expr::Call& call) const;
    std::expected<Value, error::Error> with_unit(const parser::Expr::WithUnit& with) const;
    std::expected<Value, error::Error> convert(const parser::Expr::Convert& convert) const;
    std::expected<Value, error::Error> convert_value(const parser::Expr::Convert& convert,
                                                     Value v) const;
    std::expected<Value, error::Error> date_literal(const parser::Expr::DateLit& date) const;
    std::expected<Value, error::Error> keyword(parser::KeywordKind keyword) const;
    std::expected<Value, error::Error> shift(const parser::Expr::Shift& shift) const;
    Value today() const;

    // The links of the chains being evaluated (operators or conversions), a stack shared by
    // nested chains; kept so that a chain's walk allocates nothing once it has room.
    mutable std::vector<const void*> chain_;

    parser::Names own_names_;
    parser::Names* names_;
    std::vector<Variable> vars_; // by slot in names_; may be shorter than names_
    std::size_t derived_count_ = 0;
};

// The values added from left to right (the list is never empty).
std::expected<Value, error::Error> sum(bool kb_is_1024, std::span<const Value> values);

// The value with its sign flipped; a date cannot be negated.
std::expected<Value, error::Error> negate(const Value& value);

} // namespace eval
