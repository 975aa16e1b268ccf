// Re-evaluation of whole sheets of mixed content: numbers, units, percentages, dates,
// variables, totals, labels, comments and headers. The cost should be linear in lines.
// Square roots and real powers are measured apart: they are rare in sheets and cost more.

#include "engine/sheet.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A deterministic sheet of `count` lines in sections of 20: a block of lengths and numbers
// with its total and average, an empty line, then conversions, percentages and functions.
std::string make_sheet(std::size_t count) {
    std::string text;
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 1000 + 1;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const auto a = next(), b = next();
        switch (i % 20) {
        case 0:
            text += fmt::format("# Section {}", i / 20);
            break;
        case 1:
            text += fmt::format("x{} = {} km", i, a);
            break;
        case 2:
            text += fmt::format("{}.{} + {} * 3", a, b, b);
            break;
        case 3:
            text += fmt::format("20% of {}", a);
            break;
        case 4:
            text += fmt::format("x{} + {} m", i - 3, b);
            break;
        case 5:
            text += fmt::format("today + {} days", b % 60);
            break;
        case 6:
            text += fmt::format("Rent: {},{}00", a % 9 + 1, b % 10);
            break;
        case 7:
            text += "// a note about the numbers above";
            break;
        case 8:
            text += "sum";
            break;
        case 9:
            text += "avg";
            break;
        case 10:
            break; // an empty line ends the block
        case 11:
            text += fmt::format("{} kg in lb", a);
            break;
        case 12:
            text += fmt::format("{} GB in MB", a);
            break;
        case 13:
            text += fmt::format("{} as % of {}", a, a + b);
            break;
        case 14:
            text += "prev * 1.1";
            break;
        case 15:
            text += fmt::format("{} + 15%", a);
            break;
        case 16:
            text += fmt::format("1 h {} min in min", b % 60);
            break;
        case 17:
            text += fmt::format("round({}.{}) + abs(-{})", b, a, a);
            break;
        case 18:
            text += fmt::format("(1 + {}/100) ^ 12", a % 20);
            break;
        default:
            text += fmt::format("{} dec 2026 - today", b % 28 + 1);
            break;
        }
        if (i + 1 < count) {
            text += '\n';
        }
    }
    return text;
}

// A deterministic sheet of `count` lines of arithmetic with variables, like the peers'
// benchmark's: "+ - * / ^ mod", parentheses, decimals; every 25th line empty, every 100th a
// header. Division makes many results full-precision decimals.
std::string make_arith_sheet(std::size_t count) {
    std::uint32_t seed = 42;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<std::string> vars;
    auto operand = [&]() -> std::string {
        if (!vars.empty() && next(100) < 45) {
            return vars[next(static_cast<std::uint32_t>(vars.size()))];
        }
        const std::uint32_t decimals = std::array<std::uint32_t, 5>{0, 0, 1, 2, 3}[next(5)];
        std::string n = fmt::format("{}", next(2000) + 1);
        if (decimals > 0) {
            n += '.';
            for (std::uint32_t d = 0; d < decimals; ++d) {
                n += static_cast<char>('0' + next(10));
            }
        }
        return n;
    };
    auto expr = [&](auto& self, int depth) -> std::string {
        const auto k = next(100);
        if (depth == 0 && k < 8) {
            return fmt::format("({} mod {})", next(9990) + 10, next(96) + 2);
        }
        if (depth == 0 && k < 16) {
            return fmt::format("({}) ^ {}", operand(), next(2) + 2);
        }
        const auto n = next(depth == 0 ? 4 : 2) + 2;
        std::string text = operand();
        for (std::uint32_t i = 1; i < n; ++i) {
            const char op = "+-*/"[next(4)];
            const std::string right =
                depth < 1 && next(100) < 25 ? "(" + self(self, depth + 1) + ")" : operand();
            if ((op == '*' || op == '/') && text.find_first_of("+-") != std::string::npos) {
                text = "(" + text + ")";
            }
            text += fmt::format(" {} {}", op, right);
        }
        return text;
    };
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) {
        if (i % 100 == 0) {
            text += fmt::format("# section {}", i / 100);
        } else if (i % 25 != 0) {
            std::string line = expr(expr, 0);
            if (next(100) < 30) {
                const std::string name = fmt::format("v_{}", static_cast<char>('a' + next(26)));
                line = name + " = " + line;
                if (std::find(vars.begin(), vars.end(), name) == vars.end()) {
                    vars.push_back(name);
                }
            }
            text += line;
        }
        text += '\n';
    }
    return text;
}

EvalOptions options() {
    EvalOptions o;
    o.now = {std::chrono::sys_days{std::chrono::year(2026) / 12 / 17}, std::chrono::hours(14)};
    o.globals = "rate = 0.2\nvat = 19%";
    return o;
}

void BM_EvaluateSheet(benchmark::State& state) {
    const auto text = make_sheet(static_cast<std::size_t>(state.range(0)));
    const auto opts = options();
    for (auto _ : state) {
        auto results = evaluate_sheet(text, opts);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EvaluateSheet)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// The same sheets re-evaluated by one evaluator, as the evaluate command does: after the first
// evaluation nothing is allocated, so the cost a line stays flat up to large sheets.
void BM_SheetEvaluator(benchmark::State& state) {
    const auto text = make_sheet(static_cast<std::size_t>(state.range(0)));
    const auto opts = options();
    SheetEvaluator evaluator;
    for (auto _ : state) {
        const auto& results = evaluator.evaluate(text, opts);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SheetEvaluator)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Arithmetic with variables, powers, "mod" and decimals, re-evaluated by one evaluator.
void BM_ArithSheet(benchmark::State& state) {
    const auto text = make_arith_sheet(static_cast<std::size_t>(state.range(0)));
    const auto opts = options();
    SheetEvaluator evaluator;
    for (auto _ : state) {
        const auto& results = evaluator.evaluate(text, opts);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArithSheet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same while typing: every evaluation sees one more character at the end of a line in the
// middle, so that the lines before and after it are found again around the edit.
void BM_ArithSheetTyping(benchmark::State& state) {
    const auto text = make_arith_sheet(static_cast<std::size_t>(state.range(0)));
    const std::size_t middle = text.find('\n', text.size() / 2);
    const auto opts = options();
    SheetEvaluator evaluator;
    std::string typed = text;
    for (auto _ : state) {
        typed.insert(middle, "1");
        const auto& results = evaluator.evaluate(typed, opts);
        benchmark::DoNotOptimize(results.data());
        if (typed.size() > text.size() + 8) {
            typed = text;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArithSheetTyping)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The math functions and real powers, which go through wider arithmetic than the rest.
void BM_EvaluateFunctions(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += i % 2 == 0 ? fmt::format("sqrt({})\n", i + 2) : fmt::format("{}.5 ^ 0.5\n", i);
    }
    const auto opts = options();
    for (auto _ : state) {
        auto results = evaluate_sheet(text, opts);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EvaluateFunctions)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
