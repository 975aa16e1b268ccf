// Unit lookup (called for every word the parser meets) and conversion.

#include "engine/units.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

namespace {

// A mix of unit words in several cases and ordinary words that are no units.
constexpr std::array<std::string_view, 16> WORDS = {
    "km",           "Hours", "rent",   "MB", "kg",     "total", "in",    "x",
    "milliseconds", "days",  "salary", "m",  "Metres", "lbs",   "price", "B"};

void BM_Lookup(benchmark::State& state) {
    for (auto _ : state) {
        for (std::string_view word : WORDS) {
            benchmark::DoNotOptimize(units::lookup(word));
        }
    }
    state.SetItemsProcessed(state.iterations() * WORDS.size());
}
BENCHMARK(BM_Lookup);

void BM_Convert(benchmark::State& state) {
    const Decimal amount = Decimal::new_scaled(15, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            units::convert(amount, units::table::MILE, units::table::KILOMETER, false));
        benchmark::DoNotOptimize(
            units::convert(amount, units::table::GIGABYTE, units::table::MEBIBYTE, true));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_Convert);

} // namespace

BENCHMARK_MAIN();
