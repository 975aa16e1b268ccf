// mirel-eval: reads a sheet's text on standard input and writes the compact JSON array that
// the evaluate command replies for it, for given options. A development and test tool.

#include "app/core/line_results_json.h"
#include "app/core/local_time.h"
#include "engine/sheet.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Turns command-line options into one EvalOptions, reads the whole of standard input, evaluates it
// and prints the result. The helpers parse_unsigned, parse_now and read_file answer bad input with
// nullopt, and main decides how to end the run. The sheet is read only after every option has been
// accepted. Exit status 2 means bad arguments or an unreadable globals file, 1 a failure on
// standard input or output.
constexpr std::string_view USAGE =
    "usage: mirel-eval [--now YYYY-MM-DDTHH:MM:SS] [--decimals N] [--number-format en|ro|space] "
    "[--date-format long|numeric|iso] [--kb 1000|1024] [--strict-separators] [--globals FILE] "
    "[--repeat N] < sheet";

// Never returns, so main may dereference an optional right after the check that calls this.
[[noreturn]] void usage() {
    std::cerr << USAGE << '\n';
    std::exit(2);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    // Nineteen digits stay below 2^64, so the sum in the loop can't wrap before it is compared
    // with max.
    if (s.empty() || s.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > max) {
        return std::nullopt;
    }
    return n;
}

// "YYYY-MM-DDTHH:MM:SS", a real calendar date and time of day.
std::optional<dates::DateTime> parse_now(std::string_view s) {
    // The length is tested first because the indexing after it relies on it; exactly 19 characters
    // also rules out fractions and zone suffixes.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':') {
        return std::nullopt;
    }
    auto field = [&](std::size_t at, std::size_t len) {
        return parse_unsigned(s.substr(at, len), 9999);
    };
    const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2),
               mi = field(14, 2), sec = field(17, 2);
    // Month and day ranges are left to ymd.ok() below. A seconds field of 60 is refused.
    if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                          std::chrono::month(static_cast<unsigned>(*mo)),
                                          std::chrono::day(static_cast<unsigned>(*d))};
    // Must precede the conversion to sys_days, which would silently roll 2023-02-29 over to
    // 2023-03-01.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return dates::DateTime{std::chrono::sys_days{ymd}, std::chrono::hours(*h) +
                                                           std::chrono::minutes(*mi) +
                                                           std::chrono::seconds(*sec)};
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    // An empty file gives an empty string, not nullopt: inserting no characters sets failbit on s,
    // which nothing here tests.
    s << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(s).str();
}

} // namespace

int main(int argc, char** argv) {
    EvalOptions options;
    std::optional<dates::DateTime> now;
    std::uint64_t repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Handled before the value is split off, since this flag takes none and would otherwise
        // swallow the next argument.
        if (arg == "--strict-separators") {
            options.accept_both_separators = false;
            continue;
        }
        std::string_view value;
        // Accepts both "--decimals=4" and "--decimals 4". The split is at the first '=', so
        // "--globals=a=b" names the file "a=b".
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            // Advancing i keeps the value from being read as an option on the next pass.
            value = argv[++i];
        } else {
            usage();
        }
        if (arg == "--now") {
            now = parse_now(value);
            if (!now) {
                usage();
            }
        } else if (arg == "--decimals") {
            // The bound of 28 also makes the narrowing cast below lossless.
            const auto n = parse_unsigned(value, 28);
            if (!n) {
                usage();
            }
            options.decimals = static_cast<std::uint32_t>(*n);
        } else if (arg == "--number-format") {
            if (value == "en") {
                options.number_format = NumberFormat::En;
            } else if (value == "ro") {
                options.number_format = NumberFormat::Ro;
            } else if (value == "space") {
                options.number_format = NumberFormat::Space;
            } else {
                usage();
            }
        } else if (arg == "--date-format") {
            if (value == "long") {
                options.date_format = DateFormat::Long;
            } else if (value == "numeric") {
                options.date_format = DateFormat::Numeric;
            } else if (value == "iso") {
                options.date_format = DateFormat::Iso;
            } else {
                usage();
            }
        } else if (arg == "--kb") {
            if (value != "1000" && value != "1024") {
                usage();
            }
            options.kb_is_1024 = value == "1024";
        } else if (arg == "--globals") {
            auto text = read_file(std::string(value));
            if (!text) {
                std::cerr << "mirel: can't read the globals file " << value << '\n';
                return 2;
            }
            options.globals = std::move(*text);
        } else if (arg == "--repeat") {
            // Zero is refused because the evaluation that gets printed always runs.
            const auto n = parse_unsigned(value, 1'000'000'000);
            if (!n || *n == 0) {
                usage();
            }
            repeat = *n;
        } else {
            usage();
        }
    }
    // Fixed once before the loop, so all repetitions use the same time.
    options.now = now ? *now : local_time::now();

    std::string text;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        text.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error; this tells them apart, so a partly read
    // sheet is never evaluated.
    if (std::ferror(stdin)) {
        std::cerr << "mirel: can't read standard input\n";
        return 1;
    }
    // One evaluator for every repetition, as the evaluate command keeps one: a repetition
    // costs what re-evaluating an edited sheet costs the program.
    SheetEvaluator evaluator;
    // Starts at 1 because the printed evaluation is the last repetition: with "--repeat 3" two
    // results are discarded here and the third is written.
    for (std::uint64_t i = 1; i < repeat; ++i) {
        evaluator.evaluate(text, options);
    }
    const auto json = line_results::to_json(evaluator.evaluate(text, options));
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing here lets a failed write of buffered output show in the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
