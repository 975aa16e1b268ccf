#pragma once

// The engine's doors: a whole sheet text and the options of one evaluation in, one line
// result per line out. A line never stops the sheet: its error shows on it and evaluation
// goes on with the next line.

#include "engine/dates.h"
#include "engine/format.h"
#include "engine/styles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eval {
class Env;
}

// The options of one evaluation, read-only in the engine.
struct EvalOptions {
    std::string globals;   // lines evaluated before every sheet; their results are dropped
    dates::DateTime now{}; // the moment of the call, local time; every line sees the same
    std::uint32_t decimals = 6;
    bool accept_both_separators = true;
    bool kb_is_1024 = false;
    NumberFormat number_format = NumberFormat::En;
    DateFormat date_format = DateFormat::Long;
};

enum class LineKind { Empty, Header, Comment, Value, Error };

// "empty", "header", "comment", "value" or "error".
std::string_view line_kind_text(LineKind kind);

struct LineResult {
    LineKind kind = LineKind::Empty;
    std::optional<std::string> display; // kind Value: the shown text
    std::optional<std::string> error;   // kind Error: the message
    std::optional<CopyParts> copy;      // kind Value, except for dates

    friend bool operator==(const LineResult&, const LineResult&) = default;
};

// Limits that keep one evaluation quick and small whatever text it is given (a paste of many
// megabytes, a line of one long number). A sheet is evaluated up to MAX_SHEET_BYTES (the most
// a sheet file holds); every line that ends beyond it gets SHEET_TOO_LONG_MESSAGE as its error,
// without being looked at. A line whose code (what is left once the comment and the label are
// cut) is longer than MAX_LINE_BYTES gets LINE_TOO_LONG_MESSAGE without being lexed: no
// calculation is that long, and a line of megabytes would cost seconds and gigabytes of tokens.
// The globals are evaluated within the same limits.
inline constexpr std::size_t MAX_SHEET_BYTES = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t MAX_LINE_BYTES = 10'000;
// Short enough to be kept in the result's string itself: a text past the limit may have
// millions of lines.
inline constexpr std::string_view SHEET_TOO_LONG_MESSAGE = "sheet too long";
inline constexpr std::string_view LINE_TOO_LONG_MESSAGE = "line too long to evaluate";

// `text` without Unicode White_Space at either end, as a line is trimmed before it is read. Bytes
// that are not well-formed UTF-8 count as text, so they are never trimmed away.
std::string_view trim_white_space(std::string_view text);

// The lines of `text`: split at every "\n", trailing "\r"s removed from each piece, the last
// piece kept even when empty (so there is always at least one line).
std::vector<std::string_view> lines(std::string_view text);

// One line (without its line break) evaluated in `env`, which it changes as the line asks:
// empty and header lines end the block, comment lines leave the state alone, and every other
// line runs through lexer, parser, evaluator and formatter. Never fails.
LineResult evaluate_line(std::string_view line, eval::Env& env, const EvalOptions& options);

// The globals, then every line of `text`, in one fresh evaluation state. Exactly one result
// per line of `text`. Never fails.
std::vector<LineResult> evaluate_sheet(std::string_view text, const EvalOptions& options);

// Evaluates as evaluate_sheet does, but hands each line's result to `take`, in line order,
// instead of keeping them: the memory used stays that of one line whatever the number of lines
// (a text of millions). The result is valid only during the call of `take`.
void evaluate_sheet_each(std::string_view text, const EvalOptions& options,
                         const std::function<void(const LineResult&)>& take);

// Evaluates sheets as evaluate_sheet does, keeping its storage from one evaluation to the next
// (the results with the capacity of their texts, the tokens, the tree's nodes): re-evaluating
// a sheet after an edit then allocates nothing, where a fresh list of a 100,000-line sheet
// would cost tens of megabytes of new pages every time. It also keeps every line it met lexed
// and parsed, by its text, and the value each result shows: a line met again is only
// evaluated, and its text formatted again only when its value changed. For one thread at a
// time.
class SheetEvaluator {
public:
    // Sheets up to this many lines keep their storage after `trim`; a larger evaluation's is
    // dropped there, so that one huge paste does not hold hundreds of megabytes for good.
    static constexpr std::size_t KEEP_LINES = 131'072;
    // It keeps the trees of at most this many nodes (32 bytes each): a text of long
    // calculations would otherwise hold many times its size in trees (a 15 MiB one, 250 MB).
    // The lines past them are parsed again at each evaluation.
    static constexpr std::size_t KEEP_NODES = 2'097'152;

    explicit SheetEvaluator(std::size_t keep_nodes = KEEP_NODES);
    ~SheetEvaluator();
    SheetEvaluator(SheetEvaluator&&) noexcept;
    SheetEvaluator& operator=(SheetEvaluator&&) noexcept;

    // The results of `text`, exactly as evaluate_sheet gives them. They stay valid until the
    // next call of evaluate, trim or take_results. Never fails.
    const std::vector<LineResult>& evaluate(std::string_view text, const EvalOptions& options);

    // Drops the results and their storage when the last evaluation was larger than KEEP_LINES
    // lines, and tells whether it did; otherwise keeps everything for the next evaluation.
    bool trim();

    // Once evaluations have stopped for a while: drops what `trim` drops and the storage kept
    // only to spare the next evaluation allocations (earlier texts, a tree pool much larger
    // than the trees kept, as after a text of long calculations gave way to a smaller one), and
    // tells whether it let go of anything. The next evaluation gives the same results; it may
    // parse again lines it would have found ready.
    bool settle();

    // The results of the last evaluation, handed over; the evaluator keeps no results.
    std::vector<LineResult> take_results();

    // About how many tree nodes it keeps for the lines it prepared: those of the last
    // evaluation's lines, and at most as many again (plus a few thousand) of lines since
    // edited away before it lets them go; never more than the bound it was made with.
    std::size_t kept_nodes() const;

private:
    struct Scratch;
    std::vector<LineResult> results_;
    std::unique_ptr<Scratch> scratch_;
    std::size_t keep_nodes_ = KEEP_NODES;
};
