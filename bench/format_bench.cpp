// Number, value and date text.

#include "engine/dates.h"
#include "engine/format.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FormatNumber(benchmark::State& state) {
    // The values differ in size, sign and scale (3, 0, 1 and 7), so that the time is not that of a
    // single easy case.
    const Decimal values[] = {Decimal::new_scaled(12345678912, 3), Decimal::new_scaled(25, 0),
                              Decimal::new_scaled(-15, 1), Decimal::new_scaled(1, 7)};
    for (auto _ : state) {
        for (const Decimal& v : values) {
            benchmark::DoNotOptimize(format::format_number(v, 2, NumberFormat::En));
        }
    }
    // An item is one formatted number, four to an iteration.
    state.SetItemsProcessed(state.iterations() * std::size(values));
}
BENCHMARK(BM_FormatNumber);

void BM_FormatQuantity(benchmark::State& state) {
    // Built once outside the loop, which leaves only the formatting to be timed.
    const auto value =
        eval::Value::quantity(Decimal::new_scaled(1609344, 3), units::table::KILOMETER);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            format::format_value(value, 2, NumberFormat::Space, DateFormat::Long));
    }
}
BENCHMARK(BM_FormatQuantity);

void BM_FormatDate(benchmark::State& state) {
    auto at = dates::from_ymd(2026, 12, 1).value();
    // A time of day makes dates::format take its longer path. The text is "Tue, 1 Dec 2026 14:30",
    // without seconds because they are zero.
    at.time = std::chrono::hours(14) + std::chrono::minutes(30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dates::format(at, true, DateFormat::Long));
    }
}
BENCHMARK(BM_FormatDate);

void BM_ShiftDate(benchmark::State& state) {
    // The last day of a long month makes the one-month shift clamp to 28 February. The shift by
    // 1.5 days takes the other path, through seconds, and gives 1 February 12:00.
    const auto at = dates::from_ymd(2026, 1, 31).value();
    const Decimal one = Decimal::from_i64(1);
    const Decimal days = Decimal::new_scaled(15, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dates::shift(at, false, one, units::table::MONTH, true));
        benchmark::DoNotOptimize(dates::shift(at, false, days, units::table::DAY, true));
    }
    // Each iteration makes two shifts.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ShiftDate);

} // namespace

BENCHMARK_MAIN();
