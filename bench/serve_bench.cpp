// Cost of answering one web-view request from the compiled-in asset store (decompressed afresh
// on every request).
#include "app/assets/embedded.h"
#include "app/assets/serve.h"
#include "app/config/content_policy.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Store and policy are made before the loop, so an iteration costs just the call to serve and the
// release of its response.
void serve_path(benchmark::State& state, const std::string& path) {
    const auto store = assets::embedded_store();
    const auto policy = config::ContentPolicy::release();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = assets::serve(store, policy, path);
        benchmark::DoNotOptimize(response);
        // A failed response adds nothing and the loop goes on, so a path that cannot be served
        // shows up as a throughput of zero.
        bytes += response ? response->body.size() : 0;
    }
    // The sum already covers all iterations and is not multiplied by their number.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The largest stored file (a font) and the main page with its policy header.
void BM_ServeMainPage(benchmark::State& state) {
    serve_path(state, "/");
}

void BM_ServeLargestFile(benchmark::State& state) {
    const auto store = assets::embedded_store();
    std::string largest;
    std::size_t size = 0;
    for (const auto& f : store.files()) {
        // Compares sizes as stored, not the sizes of the served bodies. Of equal sizes the first
        // file stays.
        if (f.data.size() > size) {
            size = f.data.size();
            largest = f.key;
        }
    }
    // Names the chosen file in the report, since the choice follows the contents of the store.
    state.SetLabel(largest);
    serve_path(state, largest);
}

// One iteration serves the whole store, so the reported time is for all files together; the
// "files" counter lets it be divided.
void BM_ServeAllFiles(benchmark::State& state) {
    const auto store = assets::embedded_store();
    const auto policy = config::ContentPolicy::release();
    for (auto _ : state) {
        for (const auto& f : store.files()) {
            auto response = assets::serve(store, policy, f.key);
            benchmark::DoNotOptimize(response);
        }
    }
    state.counters["files"] = static_cast<double>(store.files().size());
}

} // namespace

BENCHMARK(BM_ServeMainPage);
BENCHMARK(BM_ServeLargestFile);
BENCHMARK(BM_ServeAllFiles)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
