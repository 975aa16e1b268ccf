// Any text evaluated as a sheet, under any options, must give one result per line, the same
// from a fresh evaluation as from an evaluator that met other lines before, valid JSON text,
// and no crash, leak or undefined behaviour. Every line that parses must also give the same
// value or error by the quick route for plain arithmetic as by the general evaluation.

#include "app/core/line_results_json.h"
#include "engine/eval.h"
#include "engine/lexer.h"
#include "engine/parser.h"
#include "engine/sheet.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each line taken whole as an expression, in one environment: `eval_line` (which tries plain
// arithmetic on bare decimals first) against `eval` (the general evaluation alone).
void compare_routes(std::string_view sheet, const EvalOptions& options) {
    eval::Env env(options.now, options.kb_is_1024);
    std::vector<lexer::Token> tokens;
    parser::NodePool pool;
    while (!sheet.empty()) {
        const auto end = sheet.find('\n');
        const std::string_view line = sheet.substr(0, end);
        sheet.remove_prefix(end == std::string_view::npos ? sheet.size() : end + 1);
        if (!lexer::lex(line, options.accept_both_separators, options.number_format, tokens)) {
            continue;
        }
        auto parsed = parser::parse_line(tokens, pool, env.names());
        if (!parsed) {
            continue;
        }
        const auto general = env.eval(parsed->expr);
        const auto quick = env.eval_line(*parsed);
        if (quick.has_value() != general.has_value() ||
            (quick ? !identical(*quick, *general) : !(quick.error() == general.error()))) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the options; a NUL byte splits the globals from the sheet.
    const std::uint8_t flags = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    EvalOptions options;
    options.now = {std::chrono::sys_days{std::chrono::year(2026) / 12 / 17},
                   std::chrono::hours(14) + std::chrono::minutes(30)};
    options.decimals = (flags & 3) * 2;
    options.kb_is_1024 = flags & 4;
    options.accept_both_separators = flags & 8;
    options.number_format = static_cast<NumberFormat>((flags >> 4) % 3);
    options.date_format = static_cast<DateFormat>((flags >> 6) % 3);
    std::string_view sheet = input;
    if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
        options.globals = std::string(input.substr(0, nul));
        sheet = input.substr(nul + 1);
    }
    const auto results = evaluate_sheet(sheet, options);
    const auto expected =
        static_cast<std::size_t>(std::count(sheet.begin(), sheet.end(), '\n')) + 1;
    if (results.size() != expected) {
        std::abort();
    }
    // An evaluator that keeps lines from earlier evaluations gives the same results, after
    // another sheet under other options (the globals as a sheet) and again after itself.
    SheetEvaluator evaluator;
    EvalOptions other = options;
    other.number_format = static_cast<NumberFormat>((flags + 1) % 3);
    other.decimals = 3;
    other.globals.clear();
    evaluator.evaluate(options.globals + "\n" + std::string(sheet), other);
    if (evaluator.evaluate(sheet, options) != results ||
        evaluator.evaluate(sheet, options) != results) {
        std::abort();
    }
    // A byte taken out of the middle and put back: the lines around the edit are found again.
    if (!sheet.empty()) {
        std::string edited(sheet);
        edited.erase(edited.size() / 2, 1);
        if (evaluator.evaluate(edited, options) != evaluate_sheet(edited, options) ||
            evaluator.evaluate(sheet, options) != results) {
            std::abort();
        }
    }
    compare_routes(sheet, options);
    const auto json = line_results::to_json(results);
    if (json.size() < 2 || json.front() != '[' || json.back() != ']') {
        std::abort();
    }
    return 0;
}
