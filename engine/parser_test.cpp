/*
 * Checks the parser by turning text into trees and comparing them, written as nested prefix
 * expressions, with expected strings. Text is lexed first and its tokens are then parsed; the
 * resulting tree is rendered by a recursive printer, while a failure becomes a prefixed message,
 * so one string comparison covers both outcomes. Further tests query the word tables directly,
 * compare what a tree says about depending on earlier lines with the flag set while parsing, and
 * push line length and nesting up to and past the parser's bounds. Those long inputs go through a
 * helper that reports only success or the error, because printing recurses as deep as the tree
 * does.
 */
#include "engine/parser.h"
#include "engine/words.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>

namespace {

using parser::BinOp;
using parser::Expr;

// Declared ahead because the two overloads call each other: a box shows the expression it holds,
// and an expression shows its boxed operands.
std::string show(const Expr& e);

// An empty box is printed rather than skipped, so a missing operand is visible in the expected
// text: "3 days ago" has no base and gives "(ago (3 day) null)".
std::string show(const parser::Box& b) {
    return b ? show(*b) : "null";
}

std::string show(const Expr& e) {
    switch (e.kind()) {
    case Expr::Kind::Number:
        return e.get<Expr::Number>()->value.to_string();
    case Expr::Kind::Var:
        return std::string(e.get<Expr::Var>()->name);
    case Expr::Kind::Neg:
        return "(neg " + show(e.get<Expr::Neg>()->operand) + ")";
    case Expr::Kind::Percent:
        return "(% " + show(e.get<Expr::Percent>()->operand) + ")";
    case Expr::Kind::Binary: {
        // Indexed by the operator's numeric value, so the strings must stay in the order in which
        // BinOp declares its values. An operator inserted in the middle of the enum needs its
        // string at the same place here. The same holds for the tables of functions, keywords and
        // shift directions below.
        constexpr const char* ops[] = {"+", "-", "*", "/", "mod", "^", "of", "on", "off"};
        const auto& b = *e.get<Expr::Binary>();
        return fmt::format("({} {} {})", ops[static_cast<int>(b.op)], show(b.left), show(b.right));
    }
    case Expr::Kind::Call: {
        constexpr const char* fns[] = {"sqrt", "abs", "round", "floor", "ceil"};
        const auto& c = *e.get<Expr::Call>();
        return fmt::format("({} {})", fns[static_cast<int>(c.fn)], show(c.arg));
    }
    // Prints the name held by the resolved unit, not the word that was typed, so the tests also
    // see which unit was found: "5 km" shows kilometer and "3 inches" shows inch.
    case Expr::Kind::WithUnit: {
        const auto& w = *e.get<Expr::WithUnit>();
        return fmt::format("({} {})", show(w.operand), w.unit->name);
    }
    // The parts are one flat list walked in a loop, so a compound of thousands of parts adds no
    // recursion here.
    case Expr::Kind::Compound: {
        std::string out = "(compound";
        for (const Expr& part : e.get<Expr::Compound>()->parts) {
            out += " " + show(part);
        }
        return out + ")";
    }
    // The target is either a unit or a percentage, and a percentage may have a base: "0.25 in %"
    // has none and gives "(in 0.25 %)", while "20 as % of 50" gives "(in 20 % of 50)". The words
    // "in" and "as" leave no trace in the output.
    case Expr::Kind::Convert: {
        const auto& c = *e.get<Expr::Convert>();
        if (const auto* u = std::get_if<parser::Target::Unit>(&c.target.v)) {
            return fmt::format("(in {} {})", show(c.operand), u->unit->name);
        }
        const auto& p = std::get<parser::Target::Percent>(c.target.v);
        return p.base ? fmt::format("(in {} % of {})", show(c.operand), show(p.base))
                      : fmt::format("(in {} %)", show(c.operand));
    }
    // Month comes before day whatever the order typed, so "25 dec" and "dec 25" both give
    // "date(12-25)". The numbers are printed unchecked, which lets a case show that parsing
    // accepts "2026-13-45" as it stands.
    case Expr::Kind::DateLit: {
        const auto& d = *e.get<Expr::DateLit>();
        return d.year ? fmt::format("date({}-{}-{})", *d.year, d.month, d.day)
                      : fmt::format("date({}-{})", d.month, d.day);
    }
    // The "#" tells a keyword from a variable, which prints its bare name. Synonyms share one
    // kind: "total" and "SUM" both show as "#sum".
    case Expr::Kind::Keyword: {
        constexpr const char* words[] = {"#today", "#now", "#tomorrow", "#yesterday",
                                         "#prev",  "#sum", "#avg"};
        return words[static_cast<int>(e.get<Expr::Keyword>()->kind)];
    }
    // The amount is printed before the base, as in the source: "2 weeks from today" gives "(from
    // (2 week) #today)".
    case Expr::Kind::Shift: {
        constexpr const char* dirs[] = {"ago", "from", "after", "before"};
        const auto& s = *e.get<Expr::Shift>();
        return fmt::format("({} {} {})", dirs[static_cast<int>(s.direction)], show(s.amount),
                           show(s.base));
    }
    }
    return "?";
}

// The line as "target = tree" or "tree", or "error: " and the message.
std::string parse(std::string_view text) {
    // The flag makes the lexer accept both separators, the setting that sheets pass as
    // accept_both_separators.
    auto tokens = lexer::lex(text, true, NumberFormat::En);
    if (!tokens) {
        // A prefix of its own keeps a lexer failure from matching an expectation of "error: ",
        // which stands for the parser's errors.
        return "lex error: " + tokens.error().to_string();
    }
    auto line = parser::parse_line(*tokens);
    if (!line) {
        return "error: " + line.error().to_string();
    }
    // This overload of parse_line makes the nodes in the line's own pool, so the tree has to be
    // rendered while the line is still alive.
    return (line->target ? *line->target + " = " : "") + show(line->expr);
}

TEST(Parser, Trees) {
    // Some pairs differ by little on purpose. "5 m" is metres but "5 M" multiplies by a million;
    // "1 h 30 min" is a compound but "1 h -30 min" a subtraction; "sqrt 16 km" takes the unit into
    // the argument, while "round(2.5) km" applies it to the result. In "-2^2" the power binds
    // tighter than the sign, and "dec" without a day is an ordinary variable.
    const std::pair<const char*, const char*> cases[] = {
        // Precedence and associativity.
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"8 / 4 / 2", "(/ (/ 8 4) 2)"},
        {"2^3^2", "(^ 2 (^ 3 2))"},
        {"-2^2", "(neg (^ 2 2))"},
        {"2^-1", "(^ 2 (neg 1))"},
        {"-5%", "(neg (% 5))"},
        {"+-5", "(neg 5)"},
        {"--5", "(neg (neg 5))"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"7 mod 3 + 1", "(+ (mod 7 3) 1)"},
        // Operator words, in any case.
        {"1 plus 2 minus 3", "(- (+ 1 2) 3)"},
        {"2 times 3", "(* 2 3)"},
        {"10 divided by 2", "(/ 10 2)"},
        {"3 MULTIPLIED BY 4", "(* 3 4)"},
        {"3 Times 4", "(* 3 4)"},
        // Percentages.
        {"20% of 50", "(of (% 20) 50)"},
        {"5% on 200", "(on (% 5) 200)"},
        {"10% off 80", "(off (% 10) 80)"},
        {"20 as % of 50", "(in 20 % of 50)"},
        {"0.25 in %", "(in 0.25 %)"},
        {"x as % of 2 km in m", "(in (in x % of (2 kilometer)) meter)"},
        // Scale words and units.
        {"5 m", "(5 meter)"},
        {"5 M", "(* 5 1000000)"},
        {"5 k", "(* 5 1000)"},
        {"5K", "(* 5 1000)"},
        {"5 thousand", "(* 5 1000)"},
        {"5 Thousand", "(* 5 1000)"},
        {"2 bn", "(* 2 1000000000)"},
        {"2 million km", "((* 2 1000000) kilometer)"},
        {"5k%", "(% (* 5 1000))"},
        {"5 km^2", "(^ (5 kilometer) 2)"},
        {"5 km in m in cm", "(in (in (5 kilometer) meter) centimeter)"},
        {"1 h 30 min", "(compound (1 hour) (30 minute))"},
        {"1 ft 3 inches", "(compound (1 foot) (3 inch))"},
        {"1 h -30 min", "(- (1 hour) (30 minute))"},
        {"5 min", "(5 minute)"},
        {"(2 + 3) km", "((+ 2 3) kilometer)"},
        // Written dates.
        {"25 dec", "date(12-25)"},
        {"dec 25", "date(12-25)"},
        {"25 DEC 2026", "date(2026-12-25)"},
        {"Dec 25 2026", "date(2026-12-25)"},
        {"sept 5", "date(9-5)"},
        {"5 mar", "date(3-5)"},
        {"2026-12-25", "date(2026-12-25)"},
        {"2026-13-45", "date(2026-13-45)"},
        {"dec", "dec"},
        {"dec + 1", "(+ dec 1)"},
        // Keywords, functions, shifts.
        {"today + 1 day", "(+ #today (1 day))"},
        {"SUM", "#sum"},
        {"Total / average", "(/ #sum #avg)"},
        {"prev * 2", "(* #prev 2)"},
        {"sqrt(16)", "(sqrt 16)"},
        {"sqrt 16", "(sqrt 16)"},
        {"sqrt 16 + 9", "(+ (sqrt 16) 9)"},
        {"sqrt 16 km", "(sqrt (16 kilometer))"},
        {"round(2.5) km", "((round 2.5) kilometer)"},
        {"abs -3", "(abs (neg 3))"},
        {"3 days ago", "(ago (3 day) null)"},
        {"2 weeks from today", "(from (2 week) #today)"},
        {"2 days after 25 dec", "(after (2 day) date(12-25))"},
        {"2 days before 25 dec", "(before (2 day) date(12-25))"},
        {"1 day 2 hours from now in days", "(in (from (compound (1 day) (2 hour)) #now) day)"},
        // Assignments; names keep their case.
        {"x = 5", "x = 5"},
        {"X = 5", "X = 5"},
        {"m = 5", "m = 5"},
        {"jan = 5", "jan = 5"},
        {"Résumé_2 = x²", "Résumé_2 = x²"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(parse(text), want) << text;
    }
}

TEST(Parser, Failures) {
    // "incomplete expression" is expected when the tokens run out where an operand or target is
    // due, as in "5 in"; a wrong token there gives another message, as in "5 in 3". Words are
    // quoted as typed, hence 'SUM'. Leftovers are errors too: 999 is not taken as a year in "25
    // dec 999", so it remains as an unexpected number.
    const std::pair<const char*, const char*> cases[] = {
        {"sum = 5", "'sum' is a reserved word and can't be a variable"},
        {"SUM = 5", "'SUM' is a reserved word and can't be a variable"},
        {"k = 5", "'k' is a reserved word and can't be a variable"},
        {"M = 5", "'M' is a reserved word and can't be a variable"},
        {"In = 5", "'In' is a reserved word and can't be a variable"},
        {"x =", "incomplete expression"},
        {"= 5", "unexpected '='"},
        {"x = y = 5", "unexpected '='"},
        {"5 in", "incomplete expression"},
        {"5 to", "incomplete expression"},
        {"5 +", "incomplete expression"},
        {"-", "incomplete expression"},
        {"sqrt", "incomplete expression"},
        {"5 in xyz", "expected '%' or a unit"},
        {"5 in 3", "expected '%' or a unit"},
        {"5 as % of", "incomplete expression"},
        {"(5", "expected ')'"},
        {"sqrt(16", "expected ')'"},
        {"()", "unexpected ')'"},
        {"5)", "unexpected ')'"},
        {"*5", "unexpected '*'"},
        {"5 %%", "unexpected '%'"},
        {"5 km %", "unexpected '%'"},
        {"10 divided 2", "expected by"},
        {"3 multiplied 4", "expected by"},
        {"3 multiplied", "expected by"},
        {"25 dec 999", "unexpected number '999'"},
        {"2.5 dec", "unexpected 'dec'"},
        {"1 h 30", "unexpected number '30'"},
        {"1,234 5", "unexpected number '5'"},
        {"2 x", "unexpected 'x'"},
        {"plus 3", "unexpected 'plus'"},
        {"5 + in", "unexpected 'in'"},
        {"k", "unexpected 'k'"},
        {"5 BN", "unexpected 'BN'"},
        {"3 ago ago", "unexpected 'ago'"},
        {"1 day from today ago", "unexpected 'ago'"},
        {"2026-12-25 2026-12-26", "unexpected date '2026-12-26'"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(parse(text), std::string("error: ") + want) << text;
    }
    // In the styles en and ro the spaces only separate tokens.
    auto tokens = lexer::lex("1 234,5", true, NumberFormat::Ro);
    // The comma is the decimal separator in this style and the space does not group digits, so the
    // text lexes as 1 and 234,5. The second number has no place after the first, and the message
    // writes it with a point.
    EXPECT_EQ(parser::parse_line(*tokens).error().to_string(), "unexpected number '234.5'");
}

TEST(Parser, ReservedWordsAndMonths) {
    for (const char* w :
         {"plus",     "MINUS",   "Times",   "multiplied", "divided",  "by",        "mod",   "in",
          "to",       "as",      "into",    "of",         "on",       "off",       "ago",   "from",
          "after",    "before",  "today",   "now",        "tomorrow", "yesterday", "prev",  "sum",
          "total",    "avg",     "average", "sqrt",       "abs",      "round",     "floor", "ceil",
          "thousand", "million", "billion", "bn",         "BN",       "k",         "K",     "M"}) {
        // Being reserved is wider than being accepted as a scale: "BN" is reserved here, yet "5
        // BN" fails to parse in the cases above.
        EXPECT_TRUE(words::is_reserved(w)) << w;
    }
    // Units and month names stay free for variables, which is why "m = 5" and "jan = 5" are
    // assignments. Case decides for the one letter: "M" is reserved and "m" is not.
    for (const char* w : {"m", "x", "dec", "km", "kk", "", "inch", "sums", "mm"}) {
        EXPECT_FALSE(words::is_reserved(w)) << w;
    }
    const std::pair<const char*, std::uint32_t> months[] = {
        {"jan", 1},      {"FEB", 2},       {"Mar", 3},       {"apr", 4},      {"may", 5},
        {"jun", 6},      {"jul", 7},       {"aug", 8},       {"sep", 9},      {"oct", 10},
        {"nov", 11},     {"dec", 12},      {"june", 6},      {"july", 7},     {"sept", 9},
        {"march", 3},    {"april", 4},     {"august", 8},    {"january", 1},  {"october", 10},
        {"february", 2}, {"november", 11}, {"DECEMBER", 12}, {"september", 9}};
    for (const auto& [w, m] : months) {
        EXPECT_EQ(words::month(w), m) << w;
    }
    // A month matches by its three-letter form, its full name or "sept"; other beginnings such as
    // "janu" do not count.
    for (const char* w : {"ja", "janu", "decem", "mai", "min", ""}) {
        EXPECT_EQ(words::month(w), std::nullopt) << w;
    }
}

TEST(Parser, IsDerived) {
    // The transparent comparison lets contains take a string_view without building a string.
    const std::set<std::string, std::less<>> derived = {"d"};
    const auto is_derived_name = [&](std::string_view name) { return derived.contains(name); };
    // With only "d" marked as derived, a tree is derived when "d", prev, a sum or an average
    // occurs anywhere in it, including the base of a percentage ("5 as % of d") or of a shift ("2
    // days from prev"). Today and now do not count, and "D" is a different name.
    const std::pair<const char*, bool> cases[] = {
        {"5", false},
        {"x", false},
        {"d", true},
        {"D", false},
        {"prev", true},
        {"sum", true},
        {"total", true},
        {"avg + 1", true},
        {"average", true},
        {"today + now + tomorrow - yesterday", false},
        {"25 dec", false},
        {"-(prev)", true},
        {"prev%", true},
        {"sqrt(sum)", true},
        {"d km", true},
        {"1 h 30 min", false},
        {"x + 2 * (3 - d)", true},
        {"x in km", false},
        {"d in km", true},
        {"5 as % of d", true},
        {"5 as % of x", false},
        {"d as %", true},
        {"3 days ago", false},
        {"d days ago", true},
        {"2 days from prev", true},
        {"2 days after x", false},
    };
    for (const auto& [text, want] : cases) {
        auto tokens = lexer::lex(text, true, NumberFormat::En);
        auto line = parser::parse_line(*tokens);
        // Stops the test at a failed parse, since the tree read below exists only on success.
        ASSERT_TRUE(line) << text;
        EXPECT_EQ(line->expr.is_derived(is_derived_name), want) << text;
        // Checks one direction only: the flag must be set whenever the tree is derived, but may
        // also be set when it is not, because parsing doesn't know which variables are derived.
        EXPECT_TRUE(line->may_be_derived || !want) << text;
    }
    // Lines that name no variable and use no earlier line are known not to be derived.
    for (const char* text : {"5", "today + now + tomorrow - yesterday", "1 h 30 min in min"}) {
        auto tokens = lexer::lex(text, true, NumberFormat::En);
        auto line = parser::parse_line(*tokens);
        ASSERT_TRUE(line) << text;
        EXPECT_FALSE(line->may_be_derived) << text;
    }
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Only the error of a line, or "ok": long lines would make trees too deep to show.
std::string parse_error(std::string_view text) {
    auto tokens = lexer::lex(text, true, NumberFormat::En);
    if (!tokens) {
        return "lex error: " + tokens.error().to_string();
    }
    auto line = parser::parse_line(*tokens);
    return line ? "ok" : "error: " + line.error().to_string();
}

// Deep input gives a line error, never a crash: the tree and the descent are both bounded.
// Long chains of one level are not deep, however long.
TEST(Parser, DepthIsBounded) {
    const std::string too_deep = "error: expression too deeply nested";
    // With balanced or missing closing parentheses the result is the same: the descent meets its
    // bound before it reaches the end of the line.
    EXPECT_EQ(parse_error(repeat("(", 10000) + "1" + repeat(")", 10000)), too_deep);
    EXPECT_EQ(parse_error(repeat("(", 10000)), too_deep);
    EXPECT_EQ(parse_error(repeat("-", 100000) + "1"), too_deep);
    EXPECT_EQ(parse_error("2" + repeat("^2", 10000)), too_deep);
    EXPECT_EQ(parse_error(repeat("sqrt ", 10000) + "1"), too_deep);
    EXPECT_EQ(parse_error(repeat("sqrt(", 10000) + "1" + repeat(")", 10000)), too_deep);
    // Percent signs don't stack, so the second one is rejected before depth matters. The 17
    // characters compared are just the length of "error: unexpected".
    EXPECT_EQ(parse_error("1" + repeat("%", 10000)).substr(0, 17), "error: unexpected");
    // A chain whose operands nest deeper than the limit is deep, however short.
    EXPECT_EQ(parse_error("1 + " + repeat("-", 600) + "1 + 1"), too_deep);

    // Long but shallow lines are fine: chains of one level of any length, prefix signs.
    for (const std::string& text : {
             "1" + repeat("+1", 100000),
             "1" + repeat(" - 2 + 3", 50000),
             "1" + repeat("*1", 100000),
             "2" + repeat(" × 3 ÷ 3 / 1 * 1", 20000),
             "7" + repeat(" mod 5 of 2", 20000),
             "1" + repeat(" in m", 10000),
             "1" + repeat(" k", 10000),
             "1 m" + repeat(" in cm as % of 2 m", 10000),
             "(1" + repeat(" + 2 * (3 - 1)", 50000) + ")",
             repeat("+", 100000) + "1",
         }) {
        // Only the start of the text is reported, as some of these lines run to hundreds of
        // thousands of characters.
        EXPECT_EQ(parse_error(text), "ok") << text.substr(0, 40);
    }
    // The first 27 characters cover the opening and two parts, enough to show that the long run
    // became one flat compound.
    EXPECT_EQ(parse("(" + repeat("1 h ", 20000) + "1 h)").substr(0, 27),
              "(compound (1 hour) (1 hour)");

    // The limits themselves: a tree whose recursion is exactly MAX_DEPTH deep parses, one more
    // fails; likewise for the nesting of parentheses and powers.
    const std::size_t n = parser::MAX_DEPTH;
    // The number itself counts as a level: 511 negations and the 1 make 512, which fits, and one
    // more sign makes 513. Inside a chain of additions the chain takes a level too, so the operand
    // below may have only 510 signs.
    EXPECT_NE(parse_error(repeat("-", n - 1) + "1"), too_deep);
    EXPECT_EQ(parse_error(repeat("-", n) + "1"), too_deep);
    EXPECT_NE(parse_error("1 + " + repeat("-", n - 2) + "1 + 1"), too_deep);
    EXPECT_EQ(parse_error("1 + " + repeat("-", n - 1) + "1 + 1"), too_deep);
    // Each pair counts two and two levels of the bound are left over, so (128 - 2) / 2 = 63 pairs
    // parse and 64 fail. Powers count one each, which gives 126 below.
    const std::size_t parens = (parser::MAX_NESTING - 2) / 2;
    EXPECT_EQ(parse(repeat("(", parens) + "1" + repeat(")", parens)), "1");
    EXPECT_EQ(parse_error(repeat("(", parens + 1) + "1" + repeat(")", parens + 1)), too_deep);
    const std::size_t powers = parser::MAX_NESTING - 2;
    EXPECT_NE(parse_error("1" + repeat("^1", powers)), too_deep);
    EXPECT_EQ(parse_error("1" + repeat("^1", powers + 1)), too_deep);
}

} // namespace
