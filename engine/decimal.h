#pragma once

// The calculator's number: a 96-bit unsigned integer mantissa, a sign and a decimal
// scale of 0 to 28, so the value is (-1)^sign * mantissa / 10^scale.
//
// Arithmetic is exact where the result fits; otherwise digits beyond 28 decimal places, or
// beyond what 96 bits hold, are rounded away (to nearest, halves to even). Only a result
// whose magnitude exceeds MAX (79,228,162,514,264,337,593,543,950,335) is an overflow.
//
// A value keeps the scale it was made with (1.50 stays "1.50"); equality and ordering are
// by value (1.50 == 1.5, -0 == 0).

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

class Decimal {
public:
    using u128 = unsigned __int128;

    static constexpr std::uint32_t MAX_SCALE = 28;
    // 2^96 - 1: the largest mantissa.
    static constexpr u128 MAX_MANTISSA = (u128{1} << 96) - 1;

    enum class Error {
        Overflow,       // the magnitude of the result exceeds MAX
        DivisionByZero, // division or remainder by zero
    };

    enum class Rounding {
        HalfAwayFromZero,
        HalfEven,
        Down,    // towards zero
        Floor,   // towards minus infinity
        Ceiling, // towards plus infinity
    };

    constexpr Decimal() = default; // zero, scale 0

    // The integer `value` with scale 0.
    static Decimal from_i64(std::int64_t value);
    static Decimal from_u64(std::uint64_t value);
    // `value` / 10^scale, e.g. (1500, 3) is 1.500; nanoseconds are (ns, 9). scale <= 28.
    static Decimal new_scaled(std::int64_t value, std::uint32_t scale);
    // A constant for tables, e.g. constant(125, 3) is 0.125. The caller guarantees
    // mantissa <= MAX_MANTISSA and scale <= MAX_SCALE.
    static constexpr Decimal constant(u128 mantissa, std::uint32_t scale, bool negative = false) {
        Decimal d;
        d.low_ = static_cast<std::uint64_t>(mantissa);
        d.high_ = static_cast<std::uint32_t>(mantissa >> 64);
        d.scale_ = static_cast<std::uint16_t>(scale);
        d.negative_ = negative;
        return d;
    }
    // Raw parts; nothing when the mantissa exceeds 96 bits or the scale exceeds 28.
    static std::optional<Decimal> from_parts(u128 mantissa, bool negative, std::uint32_t scale);

    // Parses ASCII digits with at most one '.' (no sign, no exponent, no grouping): "12",
    // "12.50", ".5", "5.". Nothing when the text is empty, holds anything else, has no digit,
    // or its integer part does not fit 96 bits. Fraction digits beyond what the type can hold
    // (28 places, or fewer when the integer part is large) are rounded, halves to even.
    static std::optional<Decimal> parse(std::string_view text);

    static Decimal max();
    static Decimal min(); // -max()

    // Exact arithmetic, rounded as described above.
    std::expected<Decimal, Error> add(const Decimal& other) const;
    std::expected<Decimal, Error> sub(const Decimal& other) const;
    std::expected<Decimal, Error> mul(const Decimal& other) const;
    // An exact quotient keeps the scale sa - sb where it can (3.00 / 1 is 3.00) and otherwise
    // takes the fewest places that hold it (10 / 4 is 2.5, 1 / 8 is 0.125); an inexact one
    // gets as many digits as fit (1 / 3 is 0.3333333333333333333333333333).
    std::expected<Decimal, Error> div(const Decimal& other) const;
    // Remainder of truncating division: the sign follows the dividend (-7 rem 2 is -1).
    std::expected<Decimal, Error> rem(const Decimal& other) const;
    // Quotient and remainder by the divisor other * g / f (f and g positive) without rounding
    // that divisor first: (this * f) / (other * g), and ((this * f) rem (other * g)) / f, with
    // every step but the last exact however many digits it needs, so the result is rounded
    // once, as div rounds. An amount divided by one in another unit is this, f and g being the
    // two units' sizes: a divisor such as 1 ms in years has more digits than the type holds.
    // A remainder is below the divisor in magnitude; only a quotient can overflow.
    std::expected<Decimal, Error> div_scaled(const Decimal& f, const Decimal& other,
                                             const Decimal& g) const;
    std::expected<Decimal, Error> rem_scaled(const Decimal& f, const Decimal& other,
                                             const Decimal& g) const;

    // Integer power; a negative exponent gives 1 / x^-n. Nothing when the result overflows
    // or 0 is raised to a negative power.
    std::optional<Decimal> powi(std::int64_t exponent) const;
    // Real power, good to at least 20 significant digits. Nothing when there is no real
    // result (a negative base with a non-integer exponent, 0 to a negative power) or it
    // overflows. An integer exponent is computed exactly through powi.
    std::optional<Decimal> powd(const Decimal& exponent) const;
    // Square root, correct to the last digit the type holds; nothing for a negative number.
    std::optional<Decimal> sqrt() const;

    // Rounds to `places` decimal places (places >= the current scale leaves the value as it
    // is). The result's scale is min(scale, places).
    Decimal round_dp(std::uint32_t places, Rounding mode = Rounding::HalfAwayFromZero) const;
    Decimal floor() const;
    Decimal ceil() const;
    Decimal trunc() const;
    Decimal fract() const; // value - trunc(value), keeps the sign
    Decimal abs() const;
    Decimal operator-() const; // negation; a negated zero is zero in value
    // The same value with trailing fraction zeros removed (1.500 -> 1.5, 2.0 -> 2).
    Decimal normalize() const;
    // The same value with the scale raised to `scale` when that fits; otherwise unchanged.
    Decimal rescale_up(std::uint32_t scale) const;

    bool is_zero() const { return (low_ | high_) == 0; }
    // True for a value below zero (never for zero, whatever its sign bit).
    bool is_negative() const { return negative_ && !is_zero(); }
    bool is_integer() const;
    std::uint32_t scale() const { return scale_; }
    u128 mantissa() const { return (u128{high_} << 64) | low_; }

    // Whole values only; nothing for a fraction or a value out of range.
    std::optional<std::int64_t> to_i64() const;
    std::optional<std::uint64_t> to_u64() const;
    double to_double() const;

    // ASCII text keeping the scale: "-1.50", "0.001", "42". No grouping, no exponent.
    // Zero is "0" (or "0.00" with scale 2), never "-0".
    std::string to_string() const;

    friend bool operator==(const Decimal& a, const Decimal& b);
    // The same sign, mantissa and scale: equal values that also show the same digits (1.50
    // and 1.5 are equal, not identical).
    friend bool identical(const Decimal& a, const Decimal& b) {
        return a.low_ == b.low_ && a.high_ == b.high_ && a.scale_ == b.scale_ &&
               a.negative_ == b.negative_;
    }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    // The mantissa (< 2^96) in two words rather than one 128-bit integer, so that a decimal
    // takes 16 bytes instead of 32 and the values, tokens and nodes holding one stay small.
    std::uint64_t low_ = 0;
    std::uint32_t high_ = 0;
    std::uint16_t scale_ = 0;
    bool negative_ = false;
};
