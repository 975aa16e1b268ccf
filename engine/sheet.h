#pragma once

// The engine's doors: a whole sheet text and the options of one evaluation in, one line
// result per line out. A line never stops the sheet: its error shows on it and evaluation
// goes on with the next line.

#include "engine/dates.h"
#include "engine/format.h"
#include "engine/styles.h"

#include <cstdint>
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

// The compact JSON of one result, appended to `out`: the keys "kind", "display", "error",
// "copy" in this order, absent fields as null. Invalid UTF-8 is written as U+FFFD.
void append_json(std::string& out, const LineResult& result);
// The compact JSON array of results, as the evaluate command replies.
std::string to_json(std::span<const LineResult> results);
