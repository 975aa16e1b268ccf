// The `evaluate` command on the core's side of the bridge, split where its time goes: reading the
// page's message, the evaluation with its options taken from the settings, the JSON of the reply,
// the two together, and the whole dispatch of one call. Sheets of mixed content of 100, 1,000 and
// 10,000 lines.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/core/commands.h"
#include "app/core/fake_host_test_support.h"
#include "app/core/line_results_json.h"
#include "app/core/state.h"
#include "app/core/temp_dir_test_support.h"
#include "app/shell/bridge.h"

namespace {

namespace fs = std::filesystem;

// A deterministic sheet of `count` lines: numbers, units, conversions, percentages, dates,
// variables, labels, comments, headers and block totals.
std::string make_sheet(std::size_t count) {
    std::string text;
    std::uint32_t seed = 2026;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 1000 + 1;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const auto a = next(), b = next();
        switch (i % 10) {
        case 0:
            text += fmt::format("# Part {}", i / 10);
            break;
        case 1:
            text += fmt::format("x{} = {} km", i, a);
            break;
        case 2:
            text += fmt::format("Rent: {}.{} + {} * 3", a, b, b);
            break;
        case 3:
            text += fmt::format("20% of {}", a);
            break;
        case 4:
            text += fmt::format("x{} + {} m in m", i - 3, b);
            break;
        case 5:
            text += fmt::format("today + {} days", b % 60);
            break;
        case 6:
            text += fmt::format("{} GB in MB // storage", a);
            break;
        case 7:
            text += "sum";
            break;
        case 8:
            text += fmt::format("{} + 15%", a);
            break;
        case 9:
            break;
        }
        if (i + 1 < count) {
            text += '\n';
        }
    }
    return text;
}

// An application state in a fresh folder, registered with a stand-in host.
struct Fixture {
    Fixture() {
        state =
            std::make_shared<AppState>(Settings::defaults(dir / "sheets"), dir / "config", false);
        host.state().manage(state);
    }
    test_support::TempDir dir{"mirel-bench"};
    fake::Host host;
    std::shared_ptr<AppState> state;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const std::string& sheet(std::size_t lines) {
    static std::map<std::size_t, std::string> made;
    auto& text = made[lines];
    if (text.empty()) {
        text = make_sheet(lines);
    }
    return text;
}

// The page's message as the bridge receives it: {"core":"evaluate","args":{...}} as JSON text.
std::string message(std::size_t lines) {
    nlohmann::json m{{"core", "evaluate"}, {"args", {{"src", sheet(lines)}, {"sheetId", "S"}}}};
    return m.dump();
}

void BM_ReadMessage(benchmark::State& s) {
    const std::string text = message(std::size_t(s.range(0)));
    for (auto _ : s) {
        auto parsed = shell::parse_message(text);
        benchmark::DoNotOptimize(parsed);
    }
    s.SetBytesProcessed(std::int64_t(s.iterations() * text.size()));
}

void BM_Evaluate(benchmark::State& s) {
    const std::string& src = sheet(std::size_t(s.range(0)));
    for (auto _ : s) {
        const auto& results = commands::evaluate(src, "S", *fixture().state);
        benchmark::DoNotOptimize(results.data());
    }
}

void BM_ReplyJson(benchmark::State& s) {
    const auto results =
        commands::evaluate(sheet(std::size_t(s.range(0))), std::nullopt, *fixture().state);
    std::size_t bytes = 0;
    for (auto _ : s) {
        auto json = line_results::to_json(results);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    s.counters["reply_bytes"] = double(bytes);
}

// The evaluation and its reply's JSON, without the bridge.
void BM_EvaluateToJson(benchmark::State& s) {
    const std::string& src = sheet(std::size_t(s.range(0)));
    for (auto _ : s) {
        auto json = line_results::to_json(commands::evaluate(src, std::nullopt, *fixture().state));
        benchmark::DoNotOptimize(json);
    }
}

// One whole call: the message read, dispatched, evaluated and answered.
void BM_Dispatch(benchmark::State& s) {
    const std::string text = message(std::size_t(s.range(0)));
    Fixture& f = fixture();
    for (auto _ : s) {
        auto parsed = shell::parse_message(text);
        std::string reply;
        host::Call call{std::move(parsed->name), std::move(parsed->args), "main", f.host,
                        host::Reply([&](bool, std::string json) { reply = std::move(json); })};
        commands::dispatch(call);
        benchmark::DoNotOptimize(reply);
    }
}

// A paste of 10 MB (about 400,000 lines of a mixed sheet) into the editor: one whole call, from
// the message to the reply. A text this large is answered from the blocking pool, so each round
// waits for its reply.
void BM_DispatchPaste(benchmark::State& s) {
    std::string src;
    while (src.size() < (std::size_t{10} << 20)) {
        src += sheet(10000);
        src += '\n';
    }
    src.resize(std::size_t{10} << 20);
    const std::string text =
        nlohmann::json{{"core", "evaluate"}, {"args", {{"src", src}, {"sheetId", "S"}}}}.dump();
    Fixture& f = fixture();
    for (auto _ : s) {
        auto parsed = shell::parse_message(text);
        auto reply = std::make_shared<std::promise<std::string>>();
        host::Call call{
            std::move(parsed->name), std::move(parsed->args), "main", f.host,
            host::Reply([reply](bool, std::string json) { reply->set_value(std::move(json)); })};
        commands::dispatch(call);
        benchmark::DoNotOptimize(reply->get_future().get());
    }
}
BENCHMARK(BM_DispatchPaste)->Unit(benchmark::kMillisecond)->Iterations(3);

#define SIZES Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ReadMessage)->SIZES;
BENCHMARK(BM_Evaluate)->SIZES;
BENCHMARK(BM_ReplyJson)->SIZES;
BENCHMARK(BM_EvaluateToJson)->SIZES;
BENCHMARK(BM_Dispatch)->SIZES;

} // namespace

BENCHMARK_MAIN();
