// sheets::list on a folder of 1,000 sheets of 100 lines each: one metadata read, one full read
// with UTF-8 check and one line count per sheet, then the sort.

#include "app/core/sheets.h"
#include "app/core/storage.h"
#include "app/core/temp_dir_test_support.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>

namespace {

namespace fs = std::filesystem;

class SheetsFolder {
public:
    explicit SheetsFolder(int count) : dir_("mirel-bench") {
        std::string text;
        for (int line = 0; line < 100; ++line) {
            text += fmt::format("price {} = {} EUR * 1.19 in USD\n", line, line * 37 % 1000);
        }
        for (int i = 0; i < count; ++i) {
            if (!storage::atomic_write(dir_ / fmt::format("Sheet {:04}.txt", i), text)) {
                std::abort();
            }
        }
    }
    const fs::path& path() const { return dir_.path(); }

private:
    test_support::TempDir dir_;
};

void BM_SheetsList(benchmark::State& state) {
    const SheetsFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto listed = sheets::list(folder.path());
        if (!listed || listed->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("list failed");
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SheetsList)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
