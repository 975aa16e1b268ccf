// sheets::list on a folder of sheets, given as (sheets, lines a sheet):
// - BM_SheetsList: every sheet read in full: one metadata read, one full read with UTF-8 check
//   and one line count per sheet, then the sort;
// - BM_SheetsListCached: the listing the program repeats when nothing changed since the last
//   one: the folder's entries and the files' findings taken from the cache after one metadata
//   read per sheet, and the last result given again;
// - BM_SheetsListCachedTwoAtOnce: two such listings at the same time, as the main window asks
//   for its list and its first sheet at start;
// - BM_SheetsListJson: the JSON text of a listing, as the reply carries it.

#include "app/core/sheet_listing.h"
#include "app/core/storage.h"
#include "app/core/temp_dir_test_support.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class SheetsFolder {
public:
    SheetsFolder(int count, int lines) : dir_("mirel-bench") {
        std::string text;
        for (int line = 0; line < lines; ++line) {
            text += fmt::format("price {} = {} EUR * 1.19 in USD\n", line, line * 37 % 1000);
        }
        for (int i = 0; i < count; ++i) {
            if (!storage::atomic_write(dir_ / fmt::format("Sheet {:05}.txt", i), text)) {
                std::abort();
            }
        }
    }
    const fs::path& path() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
};

bool listed_all(benchmark::State& state,
                const std::expected<std::vector<SheetInfo>, IoError>& listed) {
    if (!listed || listed->size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("list failed");
        return false;
    }
    return true;
}

void BM_SheetsList(benchmark::State& state) {
    const SheetsFolder folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto listed = sheets::list(folder.path());
        if (!listed_all(state, listed)) {
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SheetsList)->Args({1000, 100})->Args({10000, 50})->Unit(benchmark::kMillisecond);

void BM_SheetsListCached(benchmark::State& state) {
    const SheetsFolder folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    sheets::LineCountCache cache; // as the program keeps it
    // The cache keeps only files that have settled; a folder written just now has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    if (!listed_all(state, sheets::list(folder.path(), &cache))) {
        return;
    }
    for (auto _ : state) {
        auto listed = sheets::list(folder.path(), &cache);
        if (!listed_all(state, listed)) {
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SheetsListCached)->Args({10000, 50})->Unit(benchmark::kMillisecond);

// Two listings at once, as the main window asks for its list and its first sheet at start.
void BM_SheetsListCachedTwoAtOnce(benchmark::State& state) {
    const SheetsFolder folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    sheets::LineCountCache cache;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    if (!listed_all(state, sheets::list(folder.path(), &cache))) {
        return;
    }
    for (auto _ : state) {
        std::expected<std::vector<SheetInfo>, IoError> other;
        std::jthread second([&] { other = sheets::list(folder.path(), &cache); });
        auto listed = sheets::list(folder.path(), &cache);
        second.join();
        if (!listed_all(state, listed) || !listed_all(state, other)) {
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_SheetsListCachedTwoAtOnce)->Args({10000, 50})->Unit(benchmark::kMillisecond);

// The reply of a listing of 10,000 sheets: the JSON array the page receives.
void BM_SheetsListJson(benchmark::State& state) {
    std::vector<SheetInfo> listed;
    for (int i = 0; i < state.range(0); ++i) {
        const auto id = fmt::format("Sheet {:05}", i);
        listed.push_back(SheetInfo{id, id, 50, 1'700'000'000'000u + static_cast<std::uint64_t>(i)});
    }
    for (auto _ : state) {
        auto json = sheets::list_json(listed);
        benchmark::DoNotOptimize(json.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SheetsListJson)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
