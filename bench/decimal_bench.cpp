/*
 * Times single operations of Decimal: arithmetic, parsing, formatting, comparison, rounding, roots
 * and powers. Operands are parsed before the timed loop, so except in the two parse benchmarks
 * only the operation itself is measured. Benchmarks over mixed operands go through run, which
 * cycles through the shared table in pairs; the others fix their input to time one particular
 * case.
 */
#include "engine/decimal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

namespace {

// The result is dereferenced unchecked, so the text must be a literal that Decimal::parse accepts.
Decimal parsed(std::string_view text) {
    return *Decimal::parse(text);
}

// Operand pairs typical of a sheet line (prices, rates, unit factors), plus wide ones.
const std::array<std::pair<Decimal, Decimal>, 4>& pairs() {
    // Built once, on the first call, which run makes before its loop starts.
    static const std::array<std::pair<Decimal, Decimal>, 4> values = {{
        {parsed("1234.56"), parsed("78.90")},
        {parsed("19.99"), parsed("0.2")},
        {parsed("3600"), parsed("1.609344")},
        {parsed("7922816251426.4337593543950335"), parsed("3.1415926535897932384626433832")},
    }};
    return values;
}

// The reported time is a mean over the four pairs, so a change that affects only the wide pair
// shows up diluted.
template <typename Op> void run(benchmark::State& state, Op op) {
    const auto& values = pairs();
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, so i = 5 picks pair 1. It works only for a table of exactly
        // four; another size needs another mask.
        const auto& [a, b] = values[i++ & 3];
        benchmark::DoNotOptimize(op(a, b));
    }
}

void BM_AddSameScale(benchmark::State& state) {
    const Decimal a = parsed("1234.56");
    const Decimal b = parsed("78.90");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.add(b));
    }
}
BENCHMARK(BM_AddSameScale);

void BM_Add(benchmark::State& state) {
    run(state, [](const Decimal& a, const Decimal& b) { return a.add(b); });
}
BENCHMARK(BM_Add);

void BM_Mul(benchmark::State& state) {
    run(state, [](const Decimal& a, const Decimal& b) { return a.mul(b); });
}
BENCHMARK(BM_Mul);

void BM_Div(benchmark::State& state) {
    run(state, [](const Decimal& a, const Decimal& b) { return a.div(b); });
}
BENCHMARK(BM_Div);

// 10 / 4 ends at 2.5, in contrast to 1 / 3 below, whose digits never end and fill the available
// precision.
void BM_DivExact(benchmark::State& state) {
    const Decimal a = parsed("10");
    const Decimal b = parsed("4");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.div(b));
    }
}
BENCHMARK(BM_DivExact);

void BM_DivOneThird(benchmark::State& state) {
    const Decimal a = parsed("1");
    const Decimal b = parsed("3");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.div(b));
    }
}
BENCHMARK(BM_DivOneThird);

void BM_ParseShort(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decimal::parse("1234.56"));
    }
}
BENCHMARK(BM_ParseShort);

void BM_ParseLong(benchmark::State& state) {
    for (auto _ : state) {
        // 33 significant digits, four more than the wide operands in pairs have.
        benchmark::DoNotOptimize(Decimal::parse("7922816251426.43375935439503351234"));
    }
}
BENCHMARK(BM_ParseLong);

void BM_ToStringShort(benchmark::State& state) {
    const Decimal a = parsed("1234.56");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.to_string());
    }
}
BENCHMARK(BM_ToStringShort);

void BM_ToStringLong(benchmark::State& state) {
    const Decimal a = Decimal::max();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.to_string());
    }
}
BENCHMARK(BM_ToStringLong);

void BM_Compare(benchmark::State& state) {
    // The left operand is the larger in all four pairs, so the comparison always yields false.
    run(state, [](const Decimal& a, const Decimal& b) { return a < b; });
}
BENCHMARK(BM_Compare);

void BM_RoundDp(benchmark::State& state) {
    // A tie at the tenth decimal: half-even rounding to nine goes to the even neighbour,
    // 1.000000002.
    const Decimal a = parsed("1.0000000015");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.round_dp(9, Decimal::Rounding::HalfEven));
    }
}
BENCHMARK(BM_RoundDp);

void BM_Sqrt(benchmark::State& state) {
    const Decimal a = parsed("2");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.sqrt());
    }
}
BENCHMARK(BM_Sqrt);

void BM_PowInteger(benchmark::State& state) {
    const Decimal a = parsed("1.05");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.powi(12));
    }
}
BENCHMARK(BM_PowInteger);

void BM_PowReal(benchmark::State& state) {
    const Decimal a = parsed("2");
    // An exponent of 0.5 gives the same root of 2 as BM_Sqrt, so the two timings can be compared.
    const Decimal b = parsed("0.5");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.powd(b));
    }
}
BENCHMARK(BM_PowReal);

} // namespace

BENCHMARK_MAIN();
