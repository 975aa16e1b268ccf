#include "engine/parser.h"

#include "engine/words.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <utility>

namespace parser {

using lexer::Token;
using words::classify;
using words::Word;

namespace {

// A parsed expression and the depth of its tree (1 for a leaf). A null expression means the
// parse failed; the parser keeps the error. Being two words, a node passes up through the
// levels of the descent in registers.
struct Node {
    Expr* e = nullptr;
    std::size_t depth = 0;
    explicit operator bool() const { return e != nullptr; }
};

error::Error too_deep() {
    return error::Error::message(MAX_DEPTH_MESSAGE);
}

// The token kinds, and END for the position past the last token.
using Kind = Token::Kind;
constexpr Kind END = static_cast<Kind>(static_cast<int>(Kind::Equals) + 1);

// Recursive descent over the token list with one position. The first error met ends the
// descent: it is kept here and every level returns a null node up to the top.
class Parser {
public:
    Parser(std::span<const Token> tokens, std::size_t pos, NodePool& pool, Names& names)
        : tokens_(tokens), pos_(pos), pool_(pool), names_(names) {
        if (tokens.size() < inline_info_.size()) {
            info_ = inline_info_.data();
        } else {
            heap_info_ = std::make_unique<TokenInfo[]>(tokens.size() + 1);
            info_ = heap_info_.get();
        }
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            const auto* ident = t.get<Token::Ident>();
            info_[i] = {t.kind(), ident ? classify(ident->text) : Word::None, false, nullptr};
        }
        info_[tokens.size()] = {END, Word::None, true, nullptr};
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool at_end() const { return kind_at(pos_) == END; }
    // Whether the expression so far names a variable or uses prev, sum or avg.
    bool may_be_derived() const { return may_be_derived_; }
    // Whether the expression so far uses prev, sum or avg.
    bool uses_earlier_lines() const { return uses_earlier_lines_; }
    std::size_t position() const { return pos_; }
    error::Error take_error() { return std::move(*error_); }

    // Level 1: an operand, then any number of "in", "into", "to" or "as" targets.
    Node conversion() {
        Nesting nesting(*this);
        if (!nesting.ok()) {
            return fail_too_deep();
        }
        Node e = conversion_operand();
        while (e && is_conversion_word(word_at(pos_))) {
            ++pos_;
            if (at_end()) {
                return fail_incomplete();
            }
            if (kind_at(pos_) == Kind::Percent) {
                ++pos_;
                Box base;
                std::size_t base_depth = 0;
                if (word_at(pos_) == Word::Of) {
                    ++pos_;
                    const Node b = conversion_operand();
                    if (!b) {
                        return b;
                    }
                    base_depth = b.depth;
                    base = b.e;
                }
                e = make(Expr::Convert{e.e, Target{Target::Percent{base}}},
                         chain_child_depth(e, Expr::Kind::Convert, base_depth));
            } else if (const units::Unit* unit = unit_at(pos_)) {
                ++pos_;
                e = make(Expr::Convert{e.e, Target{Target::Unit{unit}}},
                         chain_child_depth(e, Expr::Kind::Convert, 0));
            } else {
                return fail_expected("'%' or a unit");
            }
        }
        return e;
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

    // The failures, each kept out of line so that the levels of the descent carry no error
    // on their frames.
    [[gnu::cold, gnu::noinline]] Node fail_too_deep() {
        error_ = too_deep();
        return {};
    }
    [[gnu::cold, gnu::noinline]] Node fail_incomplete() {
        error_ = error::Error::incomplete();
        return {};
    }
    [[gnu::cold, gnu::noinline]] Node fail_expected(std::string_view what) {
        error_ = error::Error::expected(what);
        return {};
    }
    [[gnu::cold, gnu::noinline]] Node fail_unexpected(std::size_t i) {
        error_ = error::Error::unexpected(tokens_[i].describe());
        return {};
    }

    // A node over children whose deepest is `child_depth` deep.
    template <class T> Node make(T&& node, std::size_t child_depth) {
        if (child_depth + 1 > MAX_DEPTH) {
            return fail_too_deep();
        }
        return {pool_.make(std::forward<T>(node)), child_depth + 1};
    }

    // An operator over two operands. When the left operand is itself an operator, the two
    // are links of one chain, which evaluation walks in a loop: the chain is as deep as its
    // deepest operand plus one, however many links it has.
    Node binary(BinOp op, Node left, Node right) {
        return make(Expr::Binary{op, left.e, right.e},
                    chain_child_depth(left, Expr::Kind::Binary, right.depth));
    }

    // The child depth of a new link over `left` (of kind `link` when it continues a chain) and
    // further operands `other_depth` deep.
    static std::size_t chain_child_depth(Node left, Expr::Kind link, std::size_t other_depth) {
        const std::size_t left_depth = left.e->kind() == link ? left.depth - 1 : left.depth;
        return std::max(left_depth, other_depth);
    }

    // The kind of token i, End at the end (i never passes the end by more than one).
    Kind kind_at(std::size_t i) const { return info_[i].kind; }

    // The language word at token i (None at the end and for other tokens).
    Word word_at(std::size_t i) const { return info_[i].word; }

    static bool is_conversion_word(Word w) {
        return w == Word::In || w == Word::Into || w == Word::To || w == Word::As;
    }

    // The unit the word at token i names, looked up once per token.
    const units::Unit* unit_at(std::size_t i) {
        TokenInfo& info = info_[i];
        if (!info.unit_known) {
            const auto* ident = tokens_[i].get<Token::Ident>();
            info.unit = ident ? units::lookup(ident->text) : nullptr;
            info.unit_known = true;
        }
        return info.unit;
    }

    // A whole number from 0 to 2^32 - 1 at token i: a day of a written date.
    std::optional<std::uint32_t> day_at(std::size_t i) const {
        if (kind_at(i) != Kind::Number) {
            return std::nullopt;
        }
        auto v = tokens_[i].get<Token::Number>()->value.to_u64();
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*v);
    }

    // A written date's day and month are read; a whole number from 1000 to 9999 after them
    // is its year.
    Node written_date(std::uint32_t month, std::uint32_t day) {
        std::optional<std::int32_t> year;
        if (kind_at(pos_) == Kind::Number) {
            const auto y = tokens_[pos_].get<Token::Number>()->value.to_u64();
            if (y && *y >= 1000 && *y <= 9999) {
                year = static_cast<std::int32_t>(*y);
                ++pos_;
            }
        }
        return make(Expr::DateLit{month, day, year}, 0);
    }

    // Levels 2 to 4 are folded into level 1, so that an operand costs one call for the four
    // levels instead of one each; recursion goes through level 1 and level 5 only.

    // Level 2: an operand, then at most one shift ("ago", or "from", "after", "before" and a
    // base).
    [[gnu::always_inline]] Node conversion_operand() {
        const Node amount = additive();
        if (!amount) {
            return amount;
        }
        const Word w = word_at(pos_);
        if (w == Word::Ago) {
            ++pos_;
            return make(Expr::Shift{ShiftDirection::Ago, nullptr, amount.e}, amount.depth);
        }
        if (auto direction = shift_direction(w)) {
            ++pos_;
            const Node base = additive();
            if (!base) {
                return base;
            }
            return make(Expr::Shift{*direction, base.e, amount.e},
                        std::max(amount.depth, base.depth));
        }
        return amount;
    }

    // Level 3: "+", "plus", "-", "minus", left to right.
    [[gnu::always_inline]] Node additive() {
        Node e = multiplicative();
        while (e) {
            const Kind k = kind_at(pos_);
            const Word w = word_at(pos_);
            BinOp op;
            if (k == Kind::Plus || w == Word::Plus) {
                op = BinOp::Add;
            } else if (k == Kind::Minus || w == Word::Minus) {
                op = BinOp::Sub;
            } else {
                break;
            }
            ++pos_;
            const Node right = multiplicative();
            if (!right) {
                return right;
            }
            e = binary(op, e, right);
        }
        return e;
    }

    // Level 4: "*", "times", "multiplied by", "/", "divided by", "mod", "of", "on", "off".
    [[gnu::always_inline]] Node multiplicative() {
        Node e = unary();
        while (e) {
            const Kind k = kind_at(pos_);
            const Word w = word_at(pos_);
            BinOp op;
            bool needs_by = false;
            if (k == Kind::Star || w == Word::Times) {
                op = BinOp::Mul;
            } else if (w == Word::Multiplied) {
                op = BinOp::Mul;
                needs_by = true;
            } else if (k == Kind::Slash) {
                op = BinOp::Div;
            } else if (w == Word::Divided) {
                op = BinOp::Div;
                needs_by = true;
            } else if (w == Word::Mod) {
                op = BinOp::Mod;
            } else if (w == Word::Of) {
                op = BinOp::Of;
            } else if (w == Word::On) {
                op = BinOp::On;
            } else if (w == Word::Off) {
                op = BinOp::Off;
            } else {
                break;
            }
            ++pos_;
            if (needs_by) {
                if (word_at(pos_) != Word::By) {
                    return fail_expected("by");
                }
                ++pos_;
            }
            const Node right = unary();
            if (!right) {
                return right;
            }
            e = binary(op, e, right);
        }
        return e;
    }

    // Level 5: prefix signs, a primary, then its postfix forms. A "-" negates the whole
    // operand, postfix forms included (-2^2 is -(2^2), -5% is -(5%)).
    Node unary() {
        Nesting nesting(*this);
        if (!nesting.ok()) {
            return fail_too_deep();
        }
        std::size_t negations = 0;
        for (;; ++pos_) {
            const Kind k = kind_at(pos_);
            if (k == Kind::Minus) {
                ++negations;
            } else if (k != Kind::Plus) {
                break;
            }
        }
        if (at_end()) {
            return fail_incomplete();
        }
        const Node operand = primary();
        if (!operand) {
            return operand;
        }
        Node e = postfix(operand);
        for (std::size_t i = 0; e && i < negations; ++i) {
            e = make(Expr::Neg{e.e}, e.depth);
        }
        return e;
    }

    // A number, a date, a parenthesized conversion or a word. Like postfix, folded into level
    // 5, its one caller.
    [[gnu::always_inline]] Node primary() {
        const std::size_t i = pos_++;
        switch (kind_at(i)) {
        case Kind::Number: {
            if (auto m = month_of(word_at(pos_))) {
                if (auto day = day_at(i)) {
                    ++pos_;
                    return written_date(*m, *day);
                }
            }
            return make(Expr::Number{tokens_[i].get<Token::Number>()->value}, 0);
        }
        case Kind::Date: {
            const auto& d = *tokens_[i].get<Token::Date>();
            return make(Expr::DateLit{d.month, d.day, d.year}, 0);
        }
        case Kind::LParen:
            return parenthesized();
        case Kind::Ident:
            return word(i);
        default:
            return fail_unexpected(i);
        }
    }

    // A level-1 conversion closed by ")" (the "(" is consumed).
    Node parenthesized() {
        const Node e = conversion();
        if (!e) {
            return e;
        }
        if (kind_at(pos_) != Kind::RParen) {
            return fail_expected("')'");
        }
        ++pos_;
        return e;
    }

    // A word as a primary: a written date, a keyword, a function, or a variable.
    Node word(std::size_t i) {
        const Word w = word_at(i);
        if (auto m = month_of(w)) {
            if (auto day = day_at(pos_)) {
                ++pos_;
                return written_date(*m, *day);
            }
        }
        if (auto keyword = keyword_of(w)) {
            if (*keyword == KeywordKind::Prev || *keyword == KeywordKind::Sum ||
                *keyword == KeywordKind::Avg) {
                may_be_derived_ = true;
                uses_earlier_lines_ = true;
            }
            return make(Expr::Keyword{*keyword}, 0);
        }
        if (auto fn = function_of(w)) {
            Node arg;
            if (kind_at(pos_) == Kind::LParen) {
                ++pos_;
                arg = parenthesized();
            } else {
                arg = unary();
            }
            if (!arg) {
                return arg;
            }
            return make(Expr::Call{*fn, arg.e}, arg.depth);
        }
        const std::string_view text = tokens_[i].get<Token::Ident>()->text;
        if (is_reserved_word(w)) {
            return fail_unexpected(i);
        }
        may_be_derived_ = true;
        const std::uint32_t slot = names_.add(text);
        return make(Expr::Var{names_.name(slot), slot}, 0);
    }

    // Scale words, then "%" or a unit (with further number-unit parts), then "^".
    [[gnu::always_inline]] Node postfix(Node e) {
        while (word_at(pos_) != Word::None) {
            auto factor = scale_factor(word_at(pos_), tokens_[pos_].get<Token::Ident>()->text);
            if (!factor) {
                break;
            }
            ++pos_;
            e = binary(BinOp::Mul, e, Node{pool_.make(Expr::Number{*factor}), 1});
            if (!e) {
                return e;
            }
        }
        if (kind_at(pos_) == Kind::Percent) {
            ++pos_;
            e = make(Expr::Percent{e.e}, e.depth);
            if (!e) {
                return e;
            }
        } else if (const units::Unit* unit = unit_at(pos_)) {
            ++pos_;
            e = make(Expr::WithUnit{e.e, unit}, e.depth);
            if (!e) {
                return e;
            }
            if (is_compound_part(pos_)) {
                std::vector<Expr> parts;
                parts.push_back(std::move(*e.e));
                while (is_compound_part(pos_)) {
                    const Decimal& amount = tokens_[pos_].get<Token::Number>()->value;
                    parts.push_back(
                        Expr{Expr::WithUnit{pool_.make(Expr::Number{amount}), unit_at(pos_ + 1)}});
                    pos_ += 2;
                }
                e = make(Expr::Compound{std::move(parts)}, std::max<std::size_t>(e.depth, 2));
                if (!e) {
                    return e;
                }
            }
        }
        if (kind_at(pos_) == Kind::Caret) {
            ++pos_;
            const Node exponent = unary();
            if (!exponent) {
                return exponent;
            }
            return binary(BinOp::Pow, e, exponent);
        }
        return e;
    }

    // A number followed by a unit word at token i: one more part of a compound quantity.
    bool is_compound_part(std::size_t i) {
        return kind_at(i) == Kind::Number && kind_at(i + 1) == Kind::Ident && unit_at(i + 1);
    }

    // What the parser learns about a token: its kind, its language word, and its unit once
    // asked. One more entry past the last token says End.
    struct TokenInfo {
        Kind kind;
        Word word;
        bool unit_known;
        const units::Unit* unit;
    };

    std::span<const Token> tokens_;
    std::size_t pos_;
    NodePool& pool_;
    Names& names_;
    std::size_t nesting_ = 0;
    bool may_be_derived_ = false;
    bool uses_earlier_lines_ = false;
    std::optional<error::Error> error_;
    // Lines of up to 31 tokens need no allocation for this.
    std::array<TokenInfo, 32> inline_info_;
    std::unique_ptr<TokenInfo[]> heap_info_;
    TokenInfo* info_;
};

} // namespace

namespace {

// Parses with the nodes made in `pool`, or in the line's own pool when there is none. The
// result is built where it is returned, so the line is never moved.
std::expected<Line, error::Error> parse_into(std::span<const lexer::Token> tokens, NodePool* pool,
                                             Names* names) {
    std::expected<Line, error::Error> out(std::in_place);
    Line& line = *out;
    std::size_t start = 0;
    if (tokens.size() >= 2 && tokens[0].is<Token::Ident>() && tokens[1].is<Token::Equals>()) {
        const std::string_view name = tokens[0].get<Token::Ident>()->text;
        if (words::is_reserved(name)) {
            out = std::unexpected(error::Error::reserved_word(std::string(name)));
            return out;
        }
        line.target.emplace(name);
        start = 2;
    }
    NodePool& nodes = pool ? *pool : line.nodes;
    Names& kept_names = names ? *names : line.names;
    // Most tokens make at most one node; the pool grows for the rest.
    nodes.reserve(tokens.size() + 1);
    Parser parser(tokens, start, nodes, kept_names);
    const Node e = parser.conversion();
    if (!e) {
        out = std::unexpected(parser.take_error());
    } else if (!parser.at_end()) {
        out = std::unexpected(error::Error::unexpected(tokens[parser.position()].describe()));
    } else {
        line.expr = std::move(*e.e);
        line.may_be_derived = parser.may_be_derived();
        line.uses_earlier_lines = parser.uses_earlier_lines();
    }
    return out;
}

} // namespace

std::expected<Line, error::Error> parse_line(std::span<const lexer::Token> tokens) {
    return parse_into(tokens, nullptr, nullptr);
}

std::expected<Line, error::Error> parse_line(std::span<const lexer::Token> tokens, NodePool& pool,
                                             Names& names) {
    pool.clear();
    return parse_into(tokens, &pool, &names);
}

std::expected<Line, error::Error> parse_line_adding(std::span<const lexer::Token> tokens,
                                                    NodePool& pool, Names& names) {
    return parse_into(tokens, &pool, &names);
}

} // namespace parser
