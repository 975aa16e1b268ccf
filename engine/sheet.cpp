#include "engine/sheet.h"

#include "engine/eval.h"
#include "engine/lexer.h"
#include "engine/parser.h"
#include "engine/prepared_lines.h"
#include "engine/sheet_lines.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace {

using sheet_lines::Buffers;
using sheet_lines::Code;
using sheet_lines::code_of;
using sheet_lines::for_each_line;
using sheet_lines::line_count;
using sheet_lines::PreparedLines;
using sheet_lines::Shape;

// The result of a line that shows no text (empty, header, comment), in `r`, which may hold
// the result of an earlier evaluation.
void plain(LineResult& r, LineKind kind) {
    r.kind = kind;
    r.display.reset();
    r.error.reset();
    r.copy.reset();
}

void failed(LineResult& r, std::string_view message) {
    r.kind = LineKind::Error;
    r.display.reset();
    r.copy.reset();
    if (r.error) {
        r.error->assign(message);
    } else {
        r.error.emplace(message);
    }
}

void failed(LineResult& r, const error::Error& e) {
    failed(r, e.to_string());
}

} // namespace

std::string_view line_kind_text(LineKind kind) {
    switch (kind) {
    case LineKind::Empty:
        return "empty";
    case LineKind::Header:
        return "header";
    case LineKind::Comment:
        return "comment";
    case LineKind::Value:
        return "value";
    case LineKind::Error:
        return "error";
    }
    return {};
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_line(text, [&](std::string_view line) { out.push_back(line); });
    return out;
}

namespace {

// The value a result's text was formatted from, when the result still shows it.
struct Shown {
    eval::Value value;
    bool valid = false;
};

// A line's value (or its error) into `r`. With `shown` (the value r last showed, under the
// same format options), a value identical to it keeps r's text as it is: re-evaluating an
// edited sheet then formats only the lines whose values changed.
void show(const std::expected<eval::Value, error::Error>& value, const EvalOptions& options,
          LineResult& r, Shown* shown) {
    if (!value) {
        if (shown) {
            shown->valid = false;
        }
        return failed(r, value.error());
    }
    if (shown && shown->valid && r.kind == LineKind::Value && identical(shown->value, *value)) {
        return;
    }
    r.kind = LineKind::Value;
    r.error.reset();
    std::string& display = r.display ? *r.display : r.display.emplace();
    format::format_value(*value, options.decimals, options.number_format, options.date_format,
                         display, r.copy);
    if (shown) {
        shown->value = *value;
        shown->valid = true;
    }
}

// A line that shows no value (empty, header, comment) in `r`; an empty line or a header also
// ends the block. False for the shapes the caller evaluates.
bool shows_no_value(Shape shape, eval::Env& env, LineResult& r) {
    switch (shape) {
    case Shape::Empty:
        env.block.clear();
        plain(r, LineKind::Empty);
        return true;
    case Shape::Header:
        env.block.clear();
        plain(r, LineKind::Header);
        return true;
    case Shape::Comment:
        plain(r, LineKind::Comment);
        return true;
    case Shape::TooLong:
    case Shape::Calculation:
        break;
    }
    return false;
}

// One line evaluated into `r`, which may hold the result of an earlier evaluation: its texts
// are overwritten in place, keeping their capacity.
void evaluate_into(std::string_view line, eval::Env& env, const EvalOptions& options,
                   Buffers& buffers, LineResult& r) {
    const Code c = code_of(line);
    if (shows_no_value(c.shape, env, r)) {
        return;
    }
    if (c.shape == Shape::TooLong) {
        return failed(r, LINE_TOO_LONG_MESSAGE);
    }
    if (auto lexed = lexer::lex(c.code, options.accept_both_separators, options.number_format,
                                buffers.tokens);
        !lexed) {
        return failed(r, lexed.error());
    }
    auto parsed = parser::parse_line(buffers.tokens, buffers.nodes, env.names());
    if (!parsed) {
        return failed(r, parsed.error());
    }
    show(env.eval_line(*parsed), options, r, nullptr);
}

// What a sheet evaluator keeps beyond its results: the prepared lines, and the value each
// result shows, with the options they were formatted under.
struct Reuse {
    PreparedLines lines;
    std::vector<Shown> shown; // one per result
    std::uint32_t decimals = 0;
    NumberFormat number_format = NumberFormat::En;
    DateFormat date_format = DateFormat::Long;

    void begin(const EvalOptions& options) {
        if (options.decimals != decimals || options.number_format != number_format ||
            options.date_format != date_format) {
            forget_shown();
            decimals = options.decimals;
            number_format = options.number_format;
            date_format = options.date_format;
        }
    }

    void forget_shown() {
        for (Shown& s : shown) {
            s.valid = false;
        }
    }
};

// One prepared line of the sheet evaluated into `r` as evaluate_into evaluates its text.
void evaluate_prepared(const PreparedLines::Line& p, const PreparedLines& lines, eval::Env& env,
                       const EvalOptions& options, Buffers& buffers, LineResult& r, Shown& shown) {
    if (!p.kept) {
        shown.valid = false;
        return evaluate_into(lines.text(p), env, options, buffers, r);
    }
    if (p.parsed) {
        const auto value = env.eval_line(*p.expr, p.target, p.may_be_derived, p.uses_earlier_lines);
        return show(value, options, r, &shown);
    }
    shown.valid = false;
    if (shows_no_value(p.shape, env, r)) {
        return;
    }
    failed(r, lines.error(p));
}

// The part of `text` whose lines are evaluated: every line that ends within MAX_SHEET_BYTES
// (all of them when the text is no longer), or none when not even the first does.
std::optional<std::string_view> evaluated_part(std::string_view text) {
    if (text.size() <= MAX_SHEET_BYTES) {
        return text;
    }
    // The line that ends exactly at the limit (its break is the byte after) is still in.
    const auto nl = text.substr(0, MAX_SHEET_BYTES + 1).rfind('\n');
    if (nl == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(0, nl);
}

// Calls `f` with every line of `text` that ends within MAX_SHEET_BYTES.
template <class F> void for_each_evaluated_line(std::string_view text, F&& f) {
    if (const auto part = evaluated_part(text)) {
        for_each_line(*part, f);
    }
}

// Runs a fresh evaluation state through the globals, their results dropped, and readies it for
// the sheet: no previous result and an empty block.
void run_globals(eval::Env& env, const EvalOptions& options, Buffers& buffers) {
    if (!options.globals.empty()) {
        LineResult dropped;
        for_each_evaluated_line(options.globals, [&](std::string_view line) {
            evaluate_into(line, env, options, buffers, dropped);
        });
    }
    env.prev.reset();
    env.block.clear();
}

// The lines of `text` past those that end within MAX_SHEET_BYTES, which are not looked at.
std::size_t lines_beyond(std::string_view text, const std::optional<std::string_view>& part) {
    if (!part) {
        return line_count(text);
    }
    return part->size() < text.size() ? line_count(text.substr(part->size() + 1)) : 0;
}

// The globals, then `text`, into `results` (resized to one entry per line, entries reused),
// with what `reuse` keeps from earlier evaluations.
void evaluate_all(std::string_view text, const EvalOptions& options, Buffers& buffers,
                  std::vector<LineResult>& results, Reuse& reuse) {
    const auto part = evaluated_part(text);
    const std::size_t beyond = lines_beyond(text, part);
    buffers.tokens.reserve(32);
    // First, as it may let the prepared lines and their names go.
    reuse.begin(options);
    reuse.lines.prepare(part, options, buffers);
    results.resize(reuse.lines.lines().size() + beyond);
    reuse.shown.resize(results.size());
    eval::Env env(options.now, options.kb_is_1024, reuse.lines.names());
    run_globals(env, options, buffers);
    std::size_t i = 0;
    for (const PreparedLines::Line& p : reuse.lines.lines()) {
        evaluate_prepared(p, reuse.lines, env, options, buffers, results[i], reuse.shown[i]);
        ++i;
    }
    for (; i < results.size(); ++i) {
        failed(results[i], SHEET_TOO_LONG_MESSAGE);
        reuse.shown[i].valid = false;
    }
}

} // namespace

LineResult evaluate_line(std::string_view line, eval::Env& env, const EvalOptions& options) {
    Buffers buffers;
    LineResult r;
    evaluate_into(line, env, options, buffers, r);
    return r;
}

void evaluate_sheet_each(std::string_view text, const EvalOptions& options,
                         const std::function<void(const LineResult&)>& take) {
    Buffers buffers;
    buffers.tokens.reserve(32);
    parser::Names names;
    eval::Env env(options.now, options.kb_is_1024, names);
    run_globals(env, options, buffers);
    const auto part = evaluated_part(text);
    LineResult r;
    if (part) {
        for_each_line(*part, [&](std::string_view line) {
            evaluate_into(line, env, options, buffers, r);
            take(r);
        });
    }
    failed(r, SHEET_TOO_LONG_MESSAGE);
    for (std::size_t i = lines_beyond(text, part); i > 0; --i) {
        take(r);
    }
}

std::vector<LineResult> evaluate_sheet(std::string_view text, const EvalOptions& options) {
    std::vector<LineResult> results;
    results.reserve(line_count(text));
    evaluate_sheet_each(text, options, [&](const LineResult& r) { results.push_back(r); });
    return results;
}

struct SheetEvaluator::Scratch {
    explicit Scratch(std::size_t keep_nodes) { reuse.lines = PreparedLines(keep_nodes); }
    Buffers buffers;
    Reuse reuse;
};

SheetEvaluator::SheetEvaluator(std::size_t keep_nodes)
    : scratch_(std::make_unique<Scratch>(keep_nodes)), keep_nodes_(keep_nodes) {}
SheetEvaluator::~SheetEvaluator() = default;
SheetEvaluator::SheetEvaluator(SheetEvaluator&&) noexcept = default;
SheetEvaluator& SheetEvaluator::operator=(SheetEvaluator&&) noexcept = default;

const std::vector<LineResult>& SheetEvaluator::evaluate(std::string_view text,
                                                        const EvalOptions& options) {
    if (!scratch_) {
        scratch_ = std::make_unique<Scratch>(keep_nodes_);
    }
    evaluate_all(text, options, scratch_->buffers, results_, scratch_->reuse);
    return results_;
}

bool SheetEvaluator::trim() {
    // The tokens and nodes are bounded by the longest line evaluated, MAX_LINE_BYTES; the
    // results, the values they show and the prepared lines grow with the sheet.
    if (results_.capacity() <= KEEP_LINES) {
        return false;
    }
    std::vector<LineResult>().swap(results_);
    if (scratch_) {
        std::vector<Shown>().swap(scratch_->reuse.shown);
        scratch_->reuse.lines.release();
    }
    return true;
}

bool SheetEvaluator::settle() {
    const bool trimmed = trim();
    const bool settled = scratch_ && scratch_->reuse.lines.settle();
    return trimmed || settled;
}

std::vector<LineResult> SheetEvaluator::take_results() {
    if (scratch_) {
        scratch_->reuse.forget_shown();
    }
    return std::move(results_);
}

std::size_t SheetEvaluator::kept_nodes() const {
    return scratch_ ? scratch_->reuse.lines.kept_nodes() : 0;
}
