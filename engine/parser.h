#pragma once

// The parser: one line's tokens become an optional assignment target and an expression tree.
// Words of the language (operator words, keywords, functions, month names, units) are
// resolved here, once, so evaluation never looks at text again except for variable names.

#include "engine/error.h"
#include "engine/lexer.h"
#include "engine/tree.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace parser {

// Bounds that keep the recursion over a line within the stack; a line beyond either fails
// with MAX_DEPTH_MESSAGE. MAX_DEPTH bounds the depth of recursion that evaluating and testing
// a tree need: 1000 nested negations or functions are too deep, but a chain of operators of
// one level ("1 + 2 - 3 + …", "2 * 3 / 4 …", "1 m in cm in mm …") leans left and is walked in
// a loop, so only its operands count and a chain of any length fits. MAX_NESTING bounds the
// recursion of the parser itself, which parentheses deepen without deepening the tree: each
// pair of parentheses counts two, each function word or "^" one.
inline constexpr std::size_t MAX_DEPTH = 512;
inline constexpr std::size_t MAX_NESTING = 128;
inline constexpr std::string_view MAX_DEPTH_MESSAGE = "expression too deeply nested";

// Parses one line's tokens. Fails with the first error: ReservedWord, Unexpected, Incomplete,
// Expected, or a Message when the tree would be deeper than MAX_DEPTH.
std::expected<Line, error::Error> parse_line(std::span<const lexer::Token> tokens);

// The same, with the nodes made in `pool` and the variables' names added to `names` instead of
// the line's own: the pool is cleared first, so a line parsed into it before must no longer be
// used, and the pool and the names must outlive the line. One pool reused line after line
// spares an allocation a line.
std::expected<Line, error::Error> parse_line(std::span<const lexer::Token> tokens, NodePool& pool,
                                             Names& names);

// The same, adding the nodes to those `pool` holds: lines parsed into it before stay valid, so
// that one pool can keep the trees of many lines (each line's root stays in the Line).
std::expected<Line, error::Error> parse_line_adding(std::span<const lexer::Token> tokens,
                                                    NodePool& pool, Names& names);

} // namespace parser
