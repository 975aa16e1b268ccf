#include "engine/sheet.h"

#include "engine/eval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

EvalOptions options() {
    EvalOptions o;
    o.now = {sys_days{2026y / December / 17}, hours{14} + minutes{30}};
    return o;
}

// Each result as "value <display>", "error <message>" or the bare kind.
std::vector<std::string> summary(const std::vector<LineResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
        std::string s(line_kind_text(r.kind));
        if (r.display) {
            s += " " + *r.display;
        }
        if (r.error) {
            s += " " + *r.error;
        }
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> run(std::string_view text, const EvalOptions& o = options()) {
    return summary(evaluate_sheet(text, o));
}

using Lines = std::vector<std::string>;

TEST(Lines, SplitsAtLineBreaksAndDropsTrailingCarriageReturns) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(lines(""), V{""});
    EXPECT_EQ(lines("a\n"), (V{"a", ""}));
    EXPECT_EQ(lines("a\r\n"), (V{"a", ""}));
    EXPECT_EQ(lines("1\n2\n"), (V{"1", "2", ""}));
    EXPECT_EQ(lines("a\rb\r\r\nc"), (V{"a\rb", "c"}));
    EXPECT_EQ(lines("\n\n"), (V{"", "", ""}));
}

TEST(EvaluateSheet, OneResultPerLine) {
    EXPECT_EQ(run(""), Lines{"empty"});
    EXPECT_EQ(run("1\n2\n"), (Lines{"value 1", "value 2", "empty"}));
    EXPECT_EQ(run("1\r\n2"), (Lines{"value 1", "value 2"}));
    EXPECT_EQ(run("10\n5 +\nprev"), (Lines{"value 10", "error incomplete expression", "value 10"}));
}

TEST(EvaluateSheet, EmptyHeaderAndCommentLines) {
    EXPECT_EQ(run(" \t\n\u00a0\u2003\n  # Title\n#Title\n5 # x"),
              (Lines{"empty", "empty", "header", "header", "error unexpected character '#'"}));
    EXPECT_EQ(run("5 + 3 // eight\n// note\n   // note"), (Lines{"value 8", "comment", "comment"}));
}

TEST(EvaluateSheet, HeadersAndEmptyLinesEndTheBlockCommentsDoNot) {
    EXPECT_EQ(run("10\n20\n# next\nsum"), (Lines{"value 10", "value 20", "header", "value 0"}));
    EXPECT_EQ(run("10\n// note\nsum"), (Lines{"value 10", "comment", "value 10"}));
    EXPECT_EQ(run("10\n\nsum"), (Lines{"value 10", "empty", "value 0"}));
    // A header keeps the previous result.
    EXPECT_EQ(run("10\n# next\nprev"), (Lines{"value 10", "header", "value 10"}));
}

TEST(EvaluateSheet, Labels) {
    EXPECT_EQ(run("Rent: 1200\nTotal:\nMy item 2: 5\n  Rent : 1200\n\u00c9t\u00e9_1: 7\n"
                  "\u2003Rent\u00a0\u2003: 3"),
              (Lines{"value 1,200", "comment", "value 5", "value 1,200", "value 7", "value 3"}));
    EXPECT_EQ(run("12:30\n2x: 5\nNote: a: 5\nRent // x: 5\nmy\titem: 5"),
              (Lines{"error unexpected character ':'", "error unexpected character ':'",
                     "error unexpected character ':'", "error unknown variable 'Rent'",
                     "error unexpected character ':'"}));
}

TEST(EvaluateSheet, Globals) {
    auto o = options();
    o.globals = "rate = 0.2";
    EXPECT_EQ(run("100 * rate", o), Lines{"value 20"});
    o.globals = "5";
    EXPECT_EQ(run("prev\nsum", o), (Lines{"error no result above for 'prev'", "value 0"}));
    o.globals = "x =\ny = 2";
    EXPECT_EQ(run("y\nx", o), (Lines{"value 2", "error unknown variable 'x'"}));
}

TEST(EvaluateSheet, OptionsReachTheFormatterAndTheUnits) {
    auto o = options();
    o.number_format = NumberFormat::Ro;
    o.decimals = 2;
    o.kb_is_1024 = true;
    o.date_format = DateFormat::Iso;
    EXPECT_EQ(run("1234,567\n1 KB in B\ntoday", o),
              (Lines{"value 1.234,57", "value 1.024 B", "value 2026-12-17"}));
    o.accept_both_separators = false;
    o.number_format = NumberFormat::En;
    EXPECT_EQ(run("1,5", o), Lines{"error invalid number '1,5'"});
}

// A long sum is a chain, not a nesting: however many terms, it evaluates.
TEST(EvaluateSheet, LongChainsEvaluate) {
    std::string sum = "1";
    for (int i = 1; i < 513; ++i) {
        sum += "+1";
    }
    std::string nested(600, '(');
    nested += "1" + std::string(600, ')');
    EXPECT_EQ(run(sum + "\n" + nested),
              (std::vector<std::string>{"value 513", "error expression too deeply nested"}));
}

// A line whose code is longer than any calculation gets an error without being lexed; a long
// comment or header is still what it is.
TEST(EvaluateSheet, LongLines) {
    std::string longest = "1";
    while (longest.size() + 2 <= MAX_LINE_BYTES) {
        longest += "+1";
    }
    longest.resize(MAX_LINE_BYTES, ' ');
    const std::string too_long = longest + "1";
    const std::string words(MAX_LINE_BYTES * 3, 'x');
    const auto results = run(longest + "\n" + too_long + "\nRent: " + too_long + "\n5 // " + words +
                             "\n# " + words + "\n// " + words + "\n" + words + "\nprev");
    EXPECT_EQ(results, (std::vector<std::string>{
                           "value 5,000",
                           "error line too long to evaluate",
                           "error line too long to evaluate",
                           "value 5",
                           "header",
                           "comment",
                           "error line too long to evaluate",
                           "value 5",
                       }));
}

// A text longer than a sheet may be is evaluated up to the limit; every line that ends beyond
// it shows the same error, and there is still one result per line.
TEST(EvaluateSheet, TextsPastTheSheetLimit) {
    // "1", then a comment line that ends exactly at the limit, then three more lines.
    std::string text = "1\n// ";
    text.resize(MAX_SHEET_BYTES, 'x');
    const auto at_limit = run(text + "\n2\n\n3");
    EXPECT_EQ(at_limit, (std::vector<std::string>{"value 1", "comment", "error sheet too long",
                                                  "error sheet too long", "error sheet too long"}));
    // One byte more, and the comment line ends beyond.
    EXPECT_EQ(run(text + "x\n2"), (std::vector<std::string>{"value 1", "error sheet too long",
                                                            "error sheet too long"}));
    // A single line past the limit.
    EXPECT_EQ(run(std::string(MAX_SHEET_BYTES + 1, ' ')),
              (std::vector<std::string>{"error sheet too long"}));
    // Globals past the limit are not evaluated either.
    auto o = options();
    o.globals = text + "\nx = 5";
    EXPECT_EQ(run("x", o), (std::vector<std::string>{"error unknown variable 'x'"}));
}

// An evaluator kept from one evaluation to the next gives exactly what a fresh evaluation
// does, whatever the earlier sheets held line by line, and drops a huge evaluation's storage.
TEST(SheetEvaluator, ReusesItsStorageWithTheSameResults) {
    const std::string sheets[] = {
        "1234.5\n5 +\n# Head\n// note\n\n2026-12-25\n1 kg in lb\n20%",
        "# Head\n1234.5\n2026-12-25\n5 +\n1 h 30 min\nsum\n",
        "",
        "x = 3\nx * 1000000\n1/3\nprev",
        "1234.5\n5 +\n# Head\n// note\n\n2026-12-25\n1 kg in lb\n20%",
    };
    SheetEvaluator evaluator;
    for (const auto& sheet : sheets) {
        EXPECT_EQ(evaluator.evaluate(sheet, options()), evaluate_sheet(sheet, options())) << sheet;
        EXPECT_FALSE(evaluator.trim());
    }
    EXPECT_EQ(evaluator.take_results(), evaluate_sheet(sheets[4], options()));

    const std::string many(SheetEvaluator::KEEP_LINES, '\n');
    EXPECT_EQ(evaluator.evaluate(many, options()).size(), SheetEvaluator::KEEP_LINES + 1);
    EXPECT_TRUE(evaluator.trim());
    EXPECT_EQ(evaluator.take_results().capacity(), 0u);
    EXPECT_EQ(evaluator.evaluate("2", options()), evaluate_sheet("2", options()));
}

// Settling lets go of the storage only the next evaluation's allocations would use: a tree pool
// grown for long calculations once a small text replaced them, and the texts kept for reuse.
// What the evaluator gives afterwards stays what a fresh evaluation gives.
TEST(SheetEvaluator, SettlingLetsGoOfStorageTheTextNoLongerNeeds) {
    std::string sums;
    for (int line = 0; line < 200; ++line) {
        for (int term = 0; term < 500; ++term) {
            sums += "1 + ";
        }
        sums += "1\n";
    }
    const std::string small = "a = 2\nb = a * 3\nsum\nprev + 1";
    SheetEvaluator evaluator;
    EXPECT_EQ(evaluator.evaluate(sums, options()), evaluate_sheet(sums, options()));
    EXPECT_FALSE(evaluator.settle()) << "its storage all holds the text's trees";
    EXPECT_EQ(evaluator.evaluate(sums, options()), evaluate_sheet(sums, options()));

    EXPECT_EQ(evaluator.evaluate(small, options()), evaluate_sheet(small, options()));
    EXPECT_GT(evaluator.kept_nodes(), 200'000u) << "the long lines' trees wait for the next edit";
    EXPECT_TRUE(evaluator.settle());
    EXPECT_EQ(evaluator.kept_nodes(), 0u);
    EXPECT_EQ(evaluator.evaluate(small, options()), evaluate_sheet(small, options()));
    EXPECT_LT(evaluator.kept_nodes(), 100u);
    EXPECT_FALSE(evaluator.settle()) << "nothing more to let go of";
    EXPECT_EQ(evaluator.evaluate(sums, options()), evaluate_sheet(sums, options()));
    EXPECT_EQ(evaluator.evaluate(small, options()), evaluate_sheet(small, options()));
}

// An evaluator keeps each line lexed and parsed, and the value each result shows: what it gives
// must never differ from a fresh evaluation, whatever changed between two evaluations (the
// lines, their order, the values their variables hold, the number and format options) and
// however many sheets it has seen.
TEST(SheetEvaluator, KeepsNothingThatChangesAResult) {
    const auto with = [](auto change) {
        EvalOptions o = options();
        change(o);
        return o;
    };
    const EvalOptions ro = with([](EvalOptions& o) { o.number_format = NumberFormat::Ro; });
    const EvalOptions strict = with([](EvalOptions& o) { o.accept_both_separators = false; });
    const EvalOptions two = with([](EvalOptions& o) { o.decimals = 2; });
    const EvalOptions iso = with([](EvalOptions& o) { o.date_format = DateFormat::Iso; });
    const EvalOptions kib = with([](EvalOptions& o) { o.kb_is_1024 = true; });
    const EvalOptions globals = with([](EvalOptions& o) { o.globals = "x = 7\nrate: 2"; });
    const EvalOptions later = with([](EvalOptions& o) { o.now.date += days{40}; });
    const std::string sheet = "x = 2\nx * 1,5\n1/3\n1 KB in B\ntoday\nx = 2\n5 +\n1,234.5\nprev";
    // Variables kept lines find by number: names differing in case only, an assignment that
    // fails, values derived from earlier lines and assigned again.
    const std::string vars = "X = 5\nx * 2\nx = 1\nz = 1/0\nz\nw = prev\nw = w + X\nsum\nX * x";
    // Past the limit from its first line, then a single line past it.
    std::string too_long = "1\n// ";
    too_long.resize(MAX_SHEET_BYTES, 'x');
    const std::pair<std::string, EvalOptions> steps[] = {
        {sheet, options()},
        {sheet, options()},
        {sheet, ro},                              // "1,5" and "1,234.5" lex otherwise
        {sheet, strict},                          // so does "1,5" here
        {sheet, two},                             // 1/3 shows fewer places
        {sheet, iso},                             // today shows otherwise
        {sheet, kib},                             // 1 KB is 1024 B
        {sheet, later},                           // today is another day
        {"x = 3\n" + sheet.substr(6), options()}, // x * 1,5 holds another value
        {"\n" + sheet, options()},                // every line moved
        {"x * 1,5\n" + sheet, options()},         // x unknown on the first line, known after
        {sheet, globals},
        {"x * 1,5\n" + sheet, options()},
        {"", options()},
        {sheet + "\n# Head\n// note\n" + std::string(MAX_LINE_BYTES + 1, '1'), options()},
        {vars, options()},
        {vars.substr(6), options()},          // X never assigned
        {"x = 3\nz = 4\n" + vars, options()}, // x and z hold values before their lines
        {vars, globals},                      // x from the globals
        // Edits before, after and between lines found again unchanged or moved.
        {vars + "\n", options()},
        {vars + "\n", options()},
        {vars + "\n\n", options()},
        {vars, options()},
        {"x = 1\nx = 1\nx = 1\nx", options()},
        {"x = 1\nx = 1\nx", options()},           // the same lines on both sides of the edit
        {"x = 1\nx = 10\nx", options()},          // a line longer by its end
        {"x = 1\nx = 1x = 10\nx", options()},     // a break gone
        {"x = 1\r\nx = 2\r\r\nx\r\n", options()}, // breaks of carriage returns
        {"x = 1\r\nx = 2\r\nx\r\n", options()},
        {"x = 1\r\nx = 2\rx\r\n", options()},
        {"x = 7\r\nx = 2\rx\r\n", options()},
        {"", options()},
        {too_long + "\n2\n\n3", options()},
        {too_long + "x\n2", options()},
        {std::string(MAX_SHEET_BYTES + 1, ' '), options()},
        {too_long + "\n2\n\n3", options()},
        {sheet, options()},
    };
    SheetEvaluator evaluator;
    for (const auto& [text, o] : steps) {
        EXPECT_EQ(evaluator.evaluate(text, o), evaluate_sheet(text, o)) << text;
    }
    // Results handed over are not shown again.
    const auto& last = std::end(steps)[-1];
    EXPECT_EQ(evaluator.take_results(), evaluate_sheet(last.first, last.second));
    EXPECT_EQ(evaluator.evaluate(sheet, options()), evaluate_sheet(sheet, options()));
    // Many sheets, each with lines not met before: the evaluator lets the old ones go and
    // stays right.
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "y = " + std::to_string(i) + "\ny / 7\n" + sheet;
        ASSERT_EQ(evaluator.evaluate(text, options()), evaluate_sheet(text, options())) << text;
        ASSERT_LE(evaluator.kept_nodes(), 5000u);
    }
    EXPECT_EQ(evaluator.evaluate(sheet, options()), evaluate_sheet(sheet, options()));
}

// The trees it keeps stay within its bound however long the calculations; the lines past it
// are parsed again and give the same results, before and after edits around them.
TEST(SheetEvaluator, KeepsTreesWithinItsBound) {
    std::string sum_of_ones = "1";
    for (int i = 0; i < 100; ++i) {
        sum_of_ones += " + 1";
    }
    std::string sheet;
    for (int i = 0; i < 20; ++i) {
        sheet += "x = " + sum_of_ones + " + " + std::to_string(i) + "\nx * 2\n1/0\nprev\n";
    }
    sheet += "sum\nx";
    const std::string edits[] = {
        sheet,
        sheet,
        sheet + " + 1",                                 // the last line, past the bound, changed
        "x = 5\n" + sheet,                              // every line moved
        "y = 1\n" + sheet.substr(sheet.find('\n') + 1), // the first line, within it, changed
        sheet,
    };
    SheetEvaluator unbounded;
    unbounded.evaluate(sheet, options());
    ASSERT_GT(unbounded.kept_nodes(), 2000u);
    SheetEvaluator evaluator(1000);
    for (const auto& text : edits) {
        EXPECT_EQ(evaluator.evaluate(text, options()), evaluate_sheet(text, options())) << text;
        EXPECT_LE(evaluator.kept_nodes(), 1000u);
        EXPECT_GT(evaluator.kept_nodes(), 0u);
    }
}

TEST(EvaluateLine, ChangesTheStateItIsGiven) {
    const auto o = options();
    eval::Env env(o.now, o.kb_is_1024);
    EXPECT_EQ(evaluate_line("x = 4", env, o).kind, LineKind::Value);
    EXPECT_EQ(evaluate_line("// comment", env, o).kind, LineKind::Comment);
    EXPECT_EQ(env.block.size(), 1u);
    EXPECT_EQ(evaluate_line("   ", env, o).kind, LineKind::Empty);
    EXPECT_TRUE(env.block.empty());
    EXPECT_TRUE(env.prev.has_value());
    EXPECT_EQ(*evaluate_line("x * 2", env, o).display, "8");
}

TEST(Trim, RemovesUnicodeWhiteSpaceButNeverIllFormedBytes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\u00A0x\u3000\u2029", "x"},
        {"\xFF ", "\xFF"},
        {" \xE2\x80", "\xE2\x80"},            // a white space character cut short stays
        {"\xE2\x80\xA8\xE2\x80", "\xE2\x80"}, // U+2028 goes, the cut-short one stays
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(text);
    }
}

} // namespace
