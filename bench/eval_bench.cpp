// Lexing, parsing and evaluating a generated 10,000-line mixed sheet (numbers, units,
// percentages, dates, variables, totals), each stage alone and all three together.

#include "engine/eval.h"
#include "engine/lexer.h"
#include "engine/parser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// A fixed clock rather than the system's, so that lines such as "today + 2 weeks" and "25 dec -
// today" ask for the same work on every run.
const dates::DateTime NOW{std::chrono::sys_days{std::chrono::year{2026} / 12 / 17},
                          std::chrono::hours{14}};

// Repeats the sixteen patterns in order. The two assignments come first, so the lines that use
// price and tax find them set, and the empty string closes each group. With 10,000 lines there are
// exactly 625 full groups.
std::vector<std::string> sheet_lines(std::size_t n) {
    const char* pattern[] = {
        "price = 1,234.50",
        "tax = 19%",
        "price + tax",
        "2 GB in MB",
        "3 km + 250 m",
        "1 h 30 min in min",
        "20% of 350",
        "price * 3 - 10%",
        "today + 2 weeks",
        "25 dec - today",
        "sum",
        "avg * 2",
        "5k / 12",
        "(12 + 8) * 1.5 kg in g",
        "prev + 1",
        "",
    };
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        lines.emplace_back(pattern[i % std::size(pattern)]);
    }
    return lines;
}

// Built at the first call and then shared by reference, so that all benchmarks read the same
// unchanging text.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = sheet_lines(10'000);
    return l;
}

void BM_Lex(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& line : lines()) {
            benchmark::DoNotOptimize(lexer::lex(line, true, NumberFormat::En));
        }
    }
    // An item is one line, blank lines included: 3 iterations count as 30,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines().size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// The lexing happens before the timed loop, which leaves parse_line as the measured work. The
// lexer's result is dereferenced without a check, so a pattern added to sheet_lines must lex
// without error.
void BM_Parse(benchmark::State& state) {
    std::vector<std::vector<lexer::Token>> tokens;
    for (const std::string& line : lines()) {
        tokens.push_back(*lexer::lex(line, true, NumberFormat::En));
    }
    for (auto _ : state) {
        for (const auto& t : tokens) {
            // A line without tokens never reaches the parser, though the item count below still
            // includes it.
            if (!t.empty()) {
                benchmark::DoNotOptimize(parser::parse_line(t));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Eval(benchmark::State& state) {
    std::vector<std::optional<parser::Line>> parsed;
    for (const std::string& line : lines()) {
        auto t = lexer::lex(line, true, NumberFormat::En);
        if (t->empty()) {
            // An empty optional keeps the place of a line without tokens, so the timed loop meets
            // it at the right point in the order.
            parsed.emplace_back();
        } else {
            parsed.emplace_back(std::move(*parser::parse_line(*t)));
        }
    }
    for (auto _ : state) {
        // A new Env for each pass keeps the state of one pass out of the next; its construction is
        // part of the measured time.
        eval::Env env(NOW, false);
        for (const auto& line : parsed) {
            if (line) {
                benchmark::DoNotOptimize(env.eval_line(*line));
            } else {
                // Empties the block between groups, at the same points as in BM_LexParseEval, so
                // both evaluate the same sequence.
                env.block.clear();
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines().size()));
}
BENCHMARK(BM_Eval)->Unit(benchmark::kMillisecond);

// The three stages as the sheet runs them, line by line.
void BM_LexParseEval(benchmark::State& state) {
    for (auto _ : state) {
        eval::Env env(NOW, false);
        for (const std::string& line : lines()) {
            auto tokens = lexer::lex(line, true, NumberFormat::En);
            if (tokens->empty()) {
                env.block.clear();
                continue;
            }
            auto parsed = parser::parse_line(*tokens);
            benchmark::DoNotOptimize(env.eval_line(*parsed));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines().size()));
}
BENCHMARK(BM_LexParseEval)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
