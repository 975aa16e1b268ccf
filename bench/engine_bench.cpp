// Re-evaluation of whole sheets of mixed content: numbers, units, percentages, dates,
// variables, totals, labels, comments and headers. The cost should be linear in lines.
// Square roots and real powers are measured apart: they are rare in sheets and cost more.

#include "engine/sheet.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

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
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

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
