#include "engine/parser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace parser {

using lexer::Token;

Target::Target(Unit u) : v(u) {}
Target::Target(Percent p) : v(std::move(p)) {}
Target::Target(Target&&) noexcept = default;
Target& Target::operator=(Target&&) noexcept = default;
Target::~Target() = default;

namespace {

// `word` equals `lower` (a lower-case ASCII word) ignoring ASCII case.
bool equals_ignoring_case(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

template <class T, std::size_t N>
std::optional<T> find_word(std::string_view word,
                           const std::array<std::pair<std::string_view, T>, N>& table) {
    for (const auto& [name, value] : table) {
        if (equals_ignoring_case(word, name)) {
            return value;
        }
    }
    return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 24> MONTHS{{
    {"jan", 1},      {"feb", 2},       {"mar", 3},       {"apr", 4},       {"may", 5},
    {"jun", 6},      {"jul", 7},       {"aug", 8},       {"sep", 9},       {"oct", 10},
    {"nov", 11},     {"dec", 12},      {"june", 6},      {"july", 7},      {"sept", 9},
    {"march", 3},    {"april", 4},     {"august", 8},    {"january", 1},   {"october", 10},
    {"february", 2}, {"november", 11}, {"december", 12}, {"september", 9},
}};

constexpr std::array<std::pair<std::string_view, KeywordKind>, 9> KEYWORDS{{
    {"today", KeywordKind::Today},
    {"now", KeywordKind::Now},
    {"tomorrow", KeywordKind::Tomorrow},
    {"yesterday", KeywordKind::Yesterday},
    {"prev", KeywordKind::Prev},
    {"sum", KeywordKind::Sum},
    {"total", KeywordKind::Sum},
    {"avg", KeywordKind::Avg},
    {"average", KeywordKind::Avg},
}};

constexpr std::array<std::pair<std::string_view, MathFn>, 5> FUNCTIONS{{
    {"sqrt", MathFn::Sqrt},
    {"abs", MathFn::Abs},
    {"round", MathFn::Round},
    {"floor", MathFn::Floor},
    {"ceil", MathFn::Ceil},
}};

constexpr std::array<std::pair<std::string_view, ShiftDirection>, 3> SHIFT_WORDS{{
    {"from", ShiftDirection::From},
    {"after", ShiftDirection::After},
    {"before", ShiftDirection::Before},
}};

constexpr std::array<std::string_view, 36> RESERVED{
    "plus",     "minus",   "times",   "multiplied", "divided",  "by",        "mod",   "in",
    "to",       "as",      "into",    "of",         "on",       "off",       "ago",   "from",
    "after",    "before",  "today",   "now",        "tomorrow", "yesterday", "prev",  "sum",
    "total",    "avg",     "average", "sqrt",       "abs",      "round",     "floor", "ceil",
    "thousand", "million", "billion", "bn",
};

// The factor of a scale word after a number: "k", "K", "M" and "bn" in exactly this case,
// "thousand", "million" and "billion" in any case.
std::optional<Decimal> scale_factor(std::string_view word) {
    constexpr Decimal THOUSAND = Decimal::constant(1'000, 0);
    constexpr Decimal MILLION = Decimal::constant(1'000'000, 0);
    constexpr Decimal BILLION = Decimal::constant(1'000'000'000, 0);
    if (word == "k" || word == "K" || equals_ignoring_case(word, "thousand")) {
        return THOUSAND;
    }
    if (word == "M" || equals_ignoring_case(word, "million")) {
        return MILLION;
    }
    if (word == "bn" || equals_ignoring_case(word, "billion")) {
        return BILLION;
    }
    return std::nullopt;
}

// A parsed expression and the depth of its tree (1 for a leaf).
struct Node {
    Expr e;
    std::size_t depth;
};
using Result = std::expected<Node, error::Error>;

Box box(Expr&& e) {
    return std::make_unique<Expr>(std::move(e));
}

error::Error too_deep() {
    return error::Error::message(MAX_DEPTH_MESSAGE);
}

// A node over children whose deepest is `child_depth` deep.
template <class T> Result make(T&& node, std::size_t child_depth) {
    if (child_depth + 1 > MAX_DEPTH) {
        return std::unexpected(too_deep());
    }
    return Node{Expr{std::forward<T>(node)}, child_depth + 1};
}

// Recursive descent over the token list with one position.
class Parser {
public:
    Parser(std::span<const Token> tokens, std::size_t pos) : tokens_(tokens), pos_(pos) {}

    bool at_end() const { return pos_ >= tokens_.size(); }
    std::size_t position() const { return pos_; }

    // Level 1: an operand, then any number of "in", "into", "to" or "as" targets.
    [[gnu::noinline]] Result conversion() {
        Nesting nesting(*this);
        if (!nesting.ok()) {
            return std::unexpected(too_deep());
        }
        auto operand = conversion_operand();
        if (!operand) {
            return operand;
        }
        Node e = std::move(*operand);
        while (is_conversion_word(peek())) {
            ++pos_;
            if (at_end()) {
                return std::unexpected(error::Error::incomplete());
            }
            Result next;
            if (peek()->is<Token::Percent>()) {
                ++pos_;
                Box base;
                std::size_t depth = e.depth;
                if (word_is(peek(), "of")) {
                    ++pos_;
                    auto b = conversion_operand();
                    if (!b) {
                        return b;
                    }
                    depth = std::max(depth, b->depth);
                    base = box(std::move(b->e));
                }
                next = make(
                    Expr::Convert{box(std::move(e.e)), Target{Target::Percent{std::move(base)}}},
                    depth);
            } else if (const units::Unit* unit = unit_at(pos_)) {
                ++pos_;
                next =
                    make(Expr::Convert{box(std::move(e.e)), Target{Target::Unit{unit}}}, e.depth);
            } else {
                return std::unexpected(error::Error::expected("'%' or a unit"));
            }
            if (!next) {
                return next;
            }
            e = std::move(*next);
        }
        return e;
    }

    // Consumes the next token when it equals `token`.
    bool eat(const Token& token) {
        if (!at_end() && tokens_[pos_] == token) {
            ++pos_;
            return true;
        }
        return false;
    }

private:
    // Counts the recursion of the descent: parentheses nest calls without deepening the tree.
    class Nesting {
    public:
        explicit Nesting(Parser& p) : p_(p) { ++p_.nesting_; }
        ~Nesting() { --p_.nesting_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        bool ok() const { return p_.nesting_ <= MAX_NESTING; }

    private:
        Parser& p_;
    };

    const Token* peek(std::size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }

    static const std::string* word_of(const Token* t) {
        if (t == nullptr) {
            return nullptr;
        }
        const auto* ident = t->get<Token::Ident>();
        return ident ? &ident->text : nullptr;
    }

    static bool word_is(const Token* t, std::string_view lower) {
        const std::string* w = word_of(t);
        return w && equals_ignoring_case(*w, lower);
    }

    static bool is_conversion_word(const Token* t) {
        return word_is(t, "in") || word_is(t, "into") || word_is(t, "to") || word_is(t, "as");
    }

    const units::Unit* unit_at(std::size_t i) const {
        const std::string* w = word_of(i < tokens_.size() ? &tokens_[i] : nullptr);
        return w ? units::lookup(*w) : nullptr;
    }

    // A whole number from 0 to 2^32 - 1 at token i: a day of a written date.
    std::optional<std::uint32_t> day_at(std::size_t i) const {
        if (i >= tokens_.size()) {
            return std::nullopt;
        }
        const auto* n = tokens_[i].get<Token::Number>();
        if (n == nullptr) {
            return std::nullopt;
        }
        auto v = n->value.to_u64();
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*v);
    }

    // A written date's day and month are read; a whole number from 1000 to 9999 after them
    // is its year.
    Result written_date(std::uint32_t month, std::uint32_t day) {
        std::optional<std::int32_t> year;
        if (const auto* n = peek() ? peek()->get<Token::Number>() : nullptr) {
            if (auto y = n->value.to_u64(); y && *y >= 1000 && *y <= 9999) {
                year = static_cast<std::int32_t>(*y);
                ++pos_;
            }
        }
        return make(Expr::DateLit{month, day, year}, 0);
    }

    // Level 2: an operand, then at most one shift ("ago", or "from", "after", "before" and a
    // base).
    [[gnu::noinline]] Result conversion_operand() {
        auto amount = additive();
        if (!amount) {
            return amount;
        }
        if (word_is(peek(), "ago")) {
            ++pos_;
            return make(Expr::Shift{ShiftDirection::Ago, nullptr, box(std::move(amount->e))},
                        amount->depth);
        }
        const std::string* w = word_of(peek());
        if (auto direction = w ? find_word(*w, SHIFT_WORDS) : std::nullopt) {
            ++pos_;
            auto base = additive();
            if (!base) {
                return base;
            }
            return make(Expr::Shift{*direction, box(std::move(base->e)), box(std::move(amount->e))},
                        std::max(amount->depth, base->depth));
        }
        return amount;
    }

    // Level 3: "+", "plus", "-", "minus", left to right.
    [[gnu::noinline]] Result additive() {
        auto left = multiplicative();
        if (!left) {
            return left;
        }
        Node e = std::move(*left);
        for (;;) {
            const Token* t = peek();
            BinOp op;
            if (t == nullptr) {
                break;
            } else if (t->is<Token::Plus>() || word_is(t, "plus")) {
                op = BinOp::Add;
            } else if (t->is<Token::Minus>() || word_is(t, "minus")) {
                op = BinOp::Sub;
            } else {
                break;
            }
            ++pos_;
            auto right = multiplicative();
            if (!right) {
                return right;
            }
            auto joined = binary(op, std::move(e), std::move(*right));
            if (!joined) {
                return joined;
            }
            e = std::move(*joined);
        }
        return e;
    }

    // Level 4: "*", "times", "multiplied by", "/", "divided by", "mod", "of", "on", "off".
    [[gnu::noinline]] Result multiplicative() {
        auto left = unary();
        if (!left) {
            return left;
        }
        Node e = std::move(*left);
        for (;;) {
            const Token* t = peek();
            BinOp op;
            bool needs_by = false;
            if (t == nullptr) {
                break;
            } else if (t->is<Token::Star>() || word_is(t, "times")) {
                op = BinOp::Mul;
            } else if (word_is(t, "multiplied")) {
                op = BinOp::Mul;
                needs_by = true;
            } else if (t->is<Token::Slash>()) {
                op = BinOp::Div;
            } else if (word_is(t, "divided")) {
                op = BinOp::Div;
                needs_by = true;
            } else if (word_is(t, "mod")) {
                op = BinOp::Mod;
            } else if (word_is(t, "of")) {
                op = BinOp::Of;
            } else if (word_is(t, "on")) {
                op = BinOp::On;
            } else if (word_is(t, "off")) {
                op = BinOp::Off;
            } else {
                break;
            }
            ++pos_;
            if (needs_by) {
                if (!word_is(peek(), "by")) {
                    return std::unexpected(error::Error::expected("by"));
                }
                ++pos_;
            }
            auto right = unary();
            if (!right) {
                return right;
            }
            auto joined = binary(op, std::move(e), std::move(*right));
            if (!joined) {
                return joined;
            }
            e = std::move(*joined);
        }
        return e;
    }

    static Result binary(BinOp op, Node left, Node right) {
        return make(Expr::Binary{op, box(std::move(left.e)), box(std::move(right.e))},
                    std::max(left.depth, right.depth));
    }

    // Level 5: prefix signs, a primary, then its postfix forms. A "-" negates the whole
    // operand, postfix forms included (-2^2 is -(2^2), -5% is -(5%)).
    [[gnu::noinline]] Result unary() {
        Nesting nesting(*this);
        if (!nesting.ok()) {
            return std::unexpected(too_deep());
        }
        std::size_t negations = 0;
        for (const Token* t = peek(); t; t = peek()) {
            if (t->is<Token::Minus>()) {
                ++negations;
            } else if (!t->is<Token::Plus>()) {
                break;
            }
            ++pos_;
        }
        if (at_end()) {
            return std::unexpected(error::Error::incomplete());
        }
        auto operand = primary();
        if (!operand) {
            return operand;
        }
        auto e = postfix(std::move(*operand));
        for (std::size_t i = 0; e && i < negations; ++i) {
            e = make(Expr::Neg{box(std::move(e->e))}, e->depth);
        }
        return e;
    }

    [[gnu::noinline]] Result primary() {
        const Token& t = tokens_[pos_++];
        switch (t.kind()) {
        case Token::Kind::Number: {
            if (const std::string* w = word_of(peek())) {
                if (auto m = month(*w)) {
                    if (auto day = day_at(pos_ - 1)) {
                        ++pos_;
                        return written_date(*m, *day);
                    }
                }
            }
            return make(Expr::Number{t.get<Token::Number>()->value}, 0);
        }
        case Token::Kind::Date: {
            const auto& d = *t.get<Token::Date>();
            return make(Expr::DateLit{d.month, d.day, d.year}, 0);
        }
        case Token::Kind::LParen:
            return parenthesized();
        case Token::Kind::Ident:
            return word(t.get<Token::Ident>()->text);
        default:
            return std::unexpected(error::Error::unexpected(t.describe()));
        }
    }

    // A level-1 conversion closed by ")" (the "(" is consumed).
    [[gnu::noinline]] Result parenthesized() {
        auto e = conversion();
        if (!e) {
            return e;
        }
        if (!eat(Token{Token::RParen{}})) {
            return std::unexpected(error::Error::expected("')'"));
        }
        return e;
    }

    // A word as a primary: a written date, a keyword, a function, or a variable.
    [[gnu::noinline]] Result word(const std::string& w) {
        if (auto m = month(w)) {
            if (auto day = day_at(pos_)) {
                ++pos_;
                return written_date(*m, *day);
            }
        }
        if (auto keyword = find_word(w, KEYWORDS)) {
            return make(Expr::Keyword{*keyword}, 0);
        }
        if (auto fn = find_word(w, FUNCTIONS)) {
            Result arg;
            if (peek() && peek()->is<Token::LParen>()) {
                ++pos_;
                arg = parenthesized();
            } else {
                arg = unary();
            }
            if (!arg) {
                return arg;
            }
            return make(Expr::Call{*fn, box(std::move(arg->e))}, arg->depth);
        }
        if (is_reserved(w)) {
            return std::unexpected(error::Error::unexpected("'" + w + "'"));
        }
        return make(Expr::Var{w}, 0);
    }

    // Scale words, then "%" or a unit (with further number-unit parts), then "^".
    [[gnu::noinline]] Result postfix(Node e) {
        while (const std::string* w = word_of(peek())) {
            auto factor = scale_factor(*w);
            if (!factor) {
                break;
            }
            ++pos_;
            auto scaled = make(
                Expr::Binary{BinOp::Mul, box(std::move(e.e)), box(Expr{Expr::Number{*factor}})},
                e.depth);
            if (!scaled) {
                return scaled;
            }
            e = std::move(*scaled);
        }
        if (peek() && peek()->is<Token::Percent>()) {
            ++pos_;
            auto percent = make(Expr::Percent{box(std::move(e.e))}, e.depth);
            if (!percent) {
                return percent;
            }
            e = std::move(*percent);
        } else if (const units::Unit* unit = unit_at(pos_)) {
            ++pos_;
            auto first = make(Expr::WithUnit{box(std::move(e.e)), unit}, e.depth);
            if (!first) {
                return first;
            }
            e = std::move(*first);
            if (is_compound_part(pos_)) {
                std::vector<Expr> parts;
                parts.push_back(std::move(e.e));
                while (is_compound_part(pos_)) {
                    const Decimal& amount = tokens_[pos_].get<Token::Number>()->value;
                    parts.push_back(
                        Expr{Expr::WithUnit{box(Expr{Expr::Number{amount}}), unit_at(pos_ + 1)}});
                    pos_ += 2;
                }
                auto compound =
                    make(Expr::Compound{std::move(parts)}, std::max<std::size_t>(e.depth, 2));
                if (!compound) {
                    return compound;
                }
                e = std::move(*compound);
            }
        }
        if (peek() && peek()->is<Token::Caret>()) {
            ++pos_;
            auto exponent = unary();
            if (!exponent) {
                return exponent;
            }
            return binary(BinOp::Pow, std::move(e), std::move(*exponent));
        }
        return e;
    }

    // A number followed by a unit word at token i: one more part of a compound quantity.
    bool is_compound_part(std::size_t i) const {
        return i + 1 < tokens_.size() && tokens_[i].is<Token::Number>() && unit_at(i + 1);
    }

    std::span<const Token> tokens_;
    std::size_t pos_;
    std::size_t nesting_ = 0;
};

} // namespace

bool Expr::is_derived_impl(bool (*call)(const void*, std::string_view), const void* pred) const {
    const auto child = [&](const Box& b) { return b && b->is_derived_impl(call, pred); };
    switch (kind()) {
    case Kind::Number:
    case Kind::DateLit:
        return false;
    case Kind::Var:
        return call(pred, get<Var>()->name);
    case Kind::Keyword: {
        const KeywordKind k = get<Keyword>()->kind;
        return k == KeywordKind::Prev || k == KeywordKind::Sum || k == KeywordKind::Avg;
    }
    case Kind::Neg:
        return child(get<Neg>()->operand);
    case Kind::Percent:
        return child(get<Percent>()->operand);
    case Kind::Call:
        return child(get<Call>()->arg);
    case Kind::WithUnit:
        return child(get<WithUnit>()->operand);
    case Kind::Binary: {
        const Binary& b = *get<Binary>();
        return child(b.left) || child(b.right);
    }
    case Kind::Compound:
        return std::ranges::any_of(get<Compound>()->parts, [&](const Expr& part) {
            return part.is_derived_impl(call, pred);
        });
    case Kind::Convert: {
        const Convert& c = *get<Convert>();
        if (child(c.operand)) {
            return true;
        }
        const auto* percent = std::get_if<Target::Percent>(&c.target.v);
        return percent && child(percent->base);
    }
    case Kind::Shift: {
        const Shift& s = *get<Shift>();
        return child(s.amount) || child(s.base);
    }
    }
    return false;
}

std::expected<Line, error::Error> parse_line(std::span<const lexer::Token> tokens) {
    std::optional<std::string> target;
    std::size_t start = 0;
    if (tokens.size() >= 2 && tokens[0].is<Token::Ident>() && tokens[1].is<Token::Equals>()) {
        const std::string& name = tokens[0].get<Token::Ident>()->text;
        if (is_reserved(name)) {
            return std::unexpected(error::Error::reserved_word(name));
        }
        target = name;
        start = 2;
    }
    Parser parser(tokens, start);
    auto e = parser.conversion();
    if (!e) {
        return std::unexpected(std::move(e.error()));
    }
    if (!parser.at_end()) {
        return std::unexpected(error::Error::unexpected(tokens[parser.position()].describe()));
    }
    return Line{std::move(target), std::move(e->e)};
}

bool is_reserved(std::string_view word) {
    if (word == "k" || word == "K" || word == "M") {
        return true;
    }
    return std::ranges::any_of(RESERVED,
                               [&](std::string_view r) { return equals_ignoring_case(word, r); });
}

std::optional<std::uint32_t> month(std::string_view word) {
    return find_word(word, MONTHS);
}

} // namespace parser
