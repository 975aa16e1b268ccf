#pragma once

// How the sheet evaluator reads a text: its lines, what each line's text alone decides (its
// shape, and for a calculation the code to lex and parse) and the buffers kept from line to
// line. Shared by the evaluation of a whole sheet and the cache of prepared lines.

#include "engine/lexer.h"
#include "engine/tree.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sheet_lines {

// Storage kept from line to line, so that lexing and parsing allocate only when a line needs
// more room than any before it.
struct Buffers {
    std::vector<lexer::Token> tokens;
    parser::NodePool nodes;
};

// What the text of a line alone decides: the kind of line, and for a calculation its code
// (what is left once the label and the comment are cut).
enum class Shape : std::uint8_t { Empty, Header, Comment, TooLong, Calculation };

struct Code {
    Shape shape;
    std::string_view code;
};

Code code_of(std::string_view line);

// Calls `f` with every line of `text` as `lines` splits it.
template <class F> void for_each_line(std::string_view text, F&& f) {
    for (;;) {
        const auto nl = text.find('\n');
        auto piece = text.substr(0, nl);
        while (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        f(piece);
        if (nl == std::string_view::npos) {
            return;
        }
        text.remove_prefix(nl + 1);
    }
}

// How many bytes `a` and `b` share at their start, or (`from_end`) at their end.
std::size_t common_run(std::string_view a, std::string_view b, bool from_end);

// How many lines `for_each_line` gives: one more than there are "\n"s.
std::size_t line_count(std::string_view text);

} // namespace sheet_lines
