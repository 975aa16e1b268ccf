#pragma once

// The parser: one line's tokens become an optional assignment target and an expression tree.
// (The tree and parse_line are added beside these enums.)

namespace parser {

enum class BinOp { Add, Sub, Mul, Div, Mod, Pow, Of, On, Off };

enum class MathFn { Sqrt, Abs, Round, Floor, Ceil };

enum class KeywordKind { Today, Now, Tomorrow, Yesterday, Prev, Sum, Avg };

} // namespace parser
