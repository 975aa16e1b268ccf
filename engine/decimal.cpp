#include "engine/decimal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ios>
#include <utility>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>

namespace {

using u128 = Decimal::u128;
using u64 = std::uint64_t;
using Error = Decimal::Error;
using Result = std::expected<Decimal, Error>;

constexpr u128 MAXM = Decimal::MAX_MANTISSA;
constexpr int SCALE_LIMIT = static_cast<int>(Decimal::MAX_SCALE);

constexpr std::array<u128, 39> POW10 = [] {
    std::array<u128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) {
        p[i] = p[i - 1] * 10;
    }
    return p;
}();

constexpr u64 POW10_19 = 10'000'000'000'000'000'000ULL;

Decimal make(u128 mantissa, int scale, bool negative) {
    return Decimal::constant(mantissa, static_cast<std::uint32_t>(scale),
                             negative && mantissa != 0);
}

// (hi:lo) / d where hi < d, so the quotient fits 64 bits.
inline u64 div_2by1(u64 hi, u64 lo, u64 d, u64& rem) {
#if defined(__x86_64__)
    u64 q;
    u64 r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    rem = r;
    return q;
#else
    const u128 n = (u128{hi} << 64) | lo;
    rem = static_cast<u64>(n % d);
    return static_cast<u64>(n / d);
#endif
}

// n / d and n % d for a 64-bit divisor, two hardware divisions at most.
inline u128 divmod64(u128 n, u64 d, u64& rem) {
    const u64 hi = static_cast<u64>(n >> 64);
    const u64 lo = static_cast<u64>(n);
    if (hi < d) {
        return div_2by1(hi, lo, d, rem);
    }
    u64 r1;
    const u64 qhi = div_2by1(0, hi, d, r1);
    const u64 qlo = div_2by1(r1, lo, d, rem);
    return (u128{qhi} << 64) | qlo;
}

// n / 10^k and n % 10^k for k <= 38, dividing by 64-bit divisors only.
inline u128 divmod_pow10(u128 n, int k, u128& rem) {
    if (k <= 19) {
        u64 r;
        const u128 q = divmod64(n, static_cast<u64>(POW10[k]), r);
        rem = r;
        return q;
    }
    u64 low;
    const u128 q1 = divmod64(n, POW10_19, low);
    u64 high;
    const u128 q = divmod64(q1, static_cast<u64>(POW10[k - 19]), high);
    rem = u128{high} * POW10_19 + low;
    return q;
}

inline u128 divmod(u128 n, u128 d, u128& rem) {
    if ((d >> 64) == 0) {
        u64 r;
        const u128 q = divmod64(n, static_cast<u64>(d), r);
        rem = r;
        return q;
    }
    const u128 q = n / d;
    rem = n - q * d;
    return q;
}

// An unsigned 256-bit integer, little-endian 64-bit limbs: the exact intermediate of
// products and of sums at a common scale.
struct U256 {
    std::array<u64, 4> w{};

    static U256 from(u128 v) {
        return U256{{static_cast<u64>(v), static_cast<u64>(v >> 64), 0, 0}};
    }
    bool fits_u128() const { return w[2] == 0 && w[3] == 0; }
    u128 low() const { return (u128{w[1]} << 64) | w[0]; }
    bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
};

U256 mul_wide(u128 a, u128 b) {
    const u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    const u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    const u128 p00 = u128{a0} * b0;
    const u128 p01 = u128{a0} * b1;
    const u128 p10 = u128{a1} * b0;
    const u128 p11 = u128{a1} * b1;
    U256 r;
    r.w[0] = static_cast<u64>(p00);
    const u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    r.w[1] = static_cast<u64>(mid);
    const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11);
    r.w[2] = static_cast<u64>(high);
    r.w[3] = static_cast<u64>((high >> 64) + (p11 >> 64));
    return r;
}

U256 add_wide(const U256& a, const U256& b) {
    U256 r;
    u64 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const u128 s = u128{a.w[i]} + b.w[i] + carry;
        r.w[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    return r;
}

int compare_wide(const U256& a, const U256& b) {
    for (std::size_t i = 4; i-- > 0;) {
        if (a.w[i] != b.w[i]) {
            return a.w[i] < b.w[i] ? -1 : 1;
        }
    }
    return 0;
}

// a - b for a >= b.
U256 sub_wide(const U256& a, const U256& b) {
    U256 r;
    u64 borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const u64 d = a.w[i] - b.w[i];
        const u64 d2 = d - borrow;
        borrow = (a.w[i] < b.w[i] || d < borrow) ? 1 : 0;
        r.w[i] = d2;
    }
    return r;
}

// n * f; the caller guarantees the product fits 256 bits.
U256 mul_small_wide(const U256& n, u64 f) {
    U256 r;
    u64 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const u128 p = u128{n.w[i]} * f + carry;
        r.w[i] = static_cast<u64>(p);
        carry = static_cast<u64>(p >> 64);
    }
    return r;
}

// n /= d, returns n % d. Leading zero limbs stay zero without a division.
u64 divmod_wide(U256& n, u64 d) {
    std::size_t top = 4;
    while (top > 1 && n.w[top - 1] == 0) {
        --top;
    }
    u64 rem = 0;
    for (std::size_t i = top; i-- > 0;) {
        n.w[i] = div_2by1(rem, n.w[i], d, rem);
    }
    return rem;
}

// n /= 10^k; tells whether anything nonzero was cut off.
bool div_pow10_wide(U256& n, int k) {
    bool cut = false;
    while (k > 0) {
        const int step = std::min(k, 19);
        cut |= divmod_wide(n, static_cast<u64>(POW10[step])) != 0;
        k -= step;
    }
    return cut;
}

double to_double_wide(const U256& v) {
    double d = 0;
    for (std::size_t i = 4; i-- > 0;) {
        d = d * 18446744073709551616.0 + static_cast<double>(v.w[i]);
    }
    return d;
}

int digit_count(u64 v) {
    if (v == 0) {
        return 0;
    }
    // log10(2) is about 1233 / 4096: t is the count of digits, or one more.
    const int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;
    return t + (v >= POW10[t] ? 1 : 0);
}

int digit_count_wide(U256 v) {
    if (v.fits_u128() && v.w[1] != 0) {
        // As digit_count: 10^38 is the largest power of ten within 128 bits.
        const int t = ((128 - __builtin_clzll(v.w[1])) * 1233) >> 12;
        return t + (v.low() >= POW10[t] ? 1 : 0);
    }
    int d = 0;
    while (v.w[1] != 0 || !v.fits_u128()) {
        divmod_wide(v, POW10_19);
        d += 19;
    }
    return d + digit_count(v.w[0]);
}

// floor(sqrt(n)) for n < 2^194, and n - floor(sqrt(n))^2 in `rest`. A floating-point
// estimate refined by one Newton step lands within a unit or two; exact steps finish it.
u128 isqrt_wide(const U256& n, u128& rest) {
    const double nd = to_double_wide(n);
    auto root = static_cast<u128>(std::sqrt(nd));
    // Newton: root + (n - root^2) / (2 root), with the correction computed in doubles; its
    // relative error is far below what one more unit of the root would change.
    const U256 square = mul_wide(root, root);
    if (root != 0) {
        if (compare_wide(n, square) >= 0) {
            root += static_cast<u128>(to_double_wide(sub_wide(n, square)) /
                                      (2.0 * static_cast<double>(root)));
        } else {
            root -= static_cast<u128>(to_double_wide(sub_wide(square, n)) /
                                      (2.0 * static_cast<double>(root)));
        }
    }
    while (compare_wide(mul_wide(root, root), n) > 0) {
        --root;
    }
    while (compare_wide(mul_wide(root + 1, root + 1), n) <= 0) {
        ++root;
    }
    rest = sub_wide(n, mul_wide(root, root)).low();
    return root;
}

// Brings the exact value n / 10^scale (scale may exceed 28) into the type: digits beyond
// 28 places or beyond 96 bits are rounded away, halves to even. `sticky` tells that the
// true value lies a little above n (a nonzero remainder already cut off); callers only set
// it when at least one digit of n is going to be dropped. The rounding is kept out of line:
// nearly every result fits as it is, and then only the test below runs.
[[gnu::noinline]] Result round_to_fit(u128 n, int scale, bool negative, bool sticky);

inline Result fit(u128 n, int scale, bool negative, bool sticky) {
    if (scale <= SCALE_LIMIT && n <= MAXM) {
        return make(n, scale, negative);
    }
    return round_to_fit(n, scale, negative, sticky);
}

Result round_to_fit(u128 n, int scale, bool negative, bool sticky) {
    // n / 10^k <= MAX exactly when floor(n / 2^96) < 10^k.
    const u64 high = static_cast<u64>(n >> 96);
    int k = std::max({scale - SCALE_LIMIT, digit_count(high), 0});
    for (;; ++k) {
        if (k > scale) {
            return std::unexpected(Error::Overflow);
        }
        if (k > 38) {
            return make(0, scale - k, negative);
        }
        // k >= 1 here: the scale exceeds 28 or n exceeds MAX. What is cut off decides the
        // rounding against half a unit of the last digit kept.
        u128 cut;
        u128 q = divmod_pow10(n, k, cut);
        const u128 half = 5 * POW10[k - 1];
        if (cut > half || (cut == half && (sticky || (q & 1) != 0))) {
            ++q;
        }
        if (q <= MAXM) {
            return make(q, scale - k, negative);
        }
    }
}

Result fit_wide(const U256& n, int scale, bool negative, bool sticky) {
    if (n.fits_u128()) {
        return fit(n.low(), scale, negative, sticky);
    }
    U256 high = n; // floor(n / 2^96)
    high.w[0] = (n.w[1] >> 32) | (n.w[2] << 32);
    high.w[1] = (n.w[2] >> 32) | (n.w[3] << 32);
    high.w[2] = n.w[3] >> 32;
    high.w[3] = 0;
    int k = std::max(scale - SCALE_LIMIT, digit_count_wide(high));
    for (;; ++k) {
        if (k > scale) {
            return std::unexpected(Error::Overflow);
        }
        // n / 10^k in steps of 19 digits; what the last step cuts off decides the rounding
        // against half a unit, the steps before only whether anything below was nonzero.
        // k >= the digits of floor(n / 2^96), so the quotient is below 2^96.
        U256 q1 = n;
        const bool cut = div_pow10_wide(q1, (k - 1) / 19 * 19);
        const int last = k - (k - 1) / 19 * 19;
        const u64 rest = divmod_wide(q1, static_cast<u64>(POW10[last]));
        const u64 half = 5 * static_cast<u64>(POW10[last - 1]);
        u128 q = q1.low();
        if (rest > half || (rest == half && (sticky || cut || (q & 1) != 0))) {
            ++q;
        }
        if (q <= MAXM) {
            return make(q, scale - k, negative);
        }
    }
}

// m * 10^k exactly when it fits 128 bits.
inline bool scale_up(u128 m, int k, u128& out) {
    if ((m >> 64) == 0 && k <= 19) {
        out = m * static_cast<u64>(POW10[k]); // 64 x 64 bits always fits
        return true;
    }
    return !__builtin_mul_overflow(m, POW10[k], &out);
}

// Magnitudes a and b at scales sa and sb brought to the larger scale and added (or b
// subtracted from a); the result carries `negative` (flipped when b outweighs a).
Result add_magnitudes(u128 ma, int sa, u128 mb, int sb, bool negative, bool subtract) {
    const int scale = std::max(sa, sb);
    u128 a = ma;
    u128 b = mb;
    const bool narrow = sa == sb || (sa < sb ? scale_up(ma, sb - sa, a) : scale_up(mb, sa - sb, b));
    if (narrow && ((a | b) >> 127) == 0) {
        if (!subtract) {
            return fit(a + b, scale, negative, false);
        }
        if (a >= b) {
            return fit(a - b, scale, negative, false);
        }
        return fit(b - a, scale, !negative, false);
    }
    const U256 wa = sa < sb ? mul_wide(ma, POW10[sb - sa]) : U256::from(ma);
    const U256 wb = sb < sa ? mul_wide(mb, POW10[sa - sb]) : U256::from(mb);
    if (!subtract) {
        return fit_wide(add_wide(wa, wb), scale, negative, false);
    }
    if (compare_wide(wa, wb) >= 0) {
        return fit_wide(sub_wide(wa, wb), scale, negative, false);
    }
    return fit_wide(sub_wide(wb, wa), scale, !negative, false);
}

} // namespace

Decimal Decimal::from_i64(std::int64_t value) {
    const u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    return make(magnitude, 0, value < 0);
}

Decimal Decimal::from_u64(std::uint64_t value) {
    return make(value, 0, false);
}

Decimal Decimal::new_scaled(std::int64_t value, std::uint32_t scale) {
    const u64 magnitude = value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
    // A scale beyond 28 only drops digits, so this cannot overflow.
    return *fit(magnitude, static_cast<int>(std::min<std::uint32_t>(scale, 64)), value < 0, false);
}

std::optional<Decimal> Decimal::from_parts(u128 mantissa, bool negative, std::uint32_t scale) {
    if (mantissa > MAX_MANTISSA || scale > MAX_SCALE) {
        return std::nullopt;
    }
    return make(mantissa, static_cast<int>(scale), negative);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    if (text.size() <= 19) {
        // At most 19 digits: the value fits 64 bits and needs no rounding. The digits before
        // the point, then those after it.
        u64 n = 0;
        std::size_t i = 0;
        const auto digits = [&] {
            const std::size_t start = i;
            for (; i < text.size(); ++i) {
                const auto d = static_cast<unsigned>(text[i] - '0');
                if (d > 9) {
                    break;
                }
                n = n * 10 + d;
            }
            return i - start;
        };
        const std::size_t whole = digits();
        std::size_t fraction = 0;
        if (i < text.size() && text[i] == '.') {
            ++i;
            fraction = digits();
        }
        if (i != text.size() || whole + fraction == 0) {
            return std::nullopt;
        }
        return make(n, static_cast<int>(fraction), false);
    }
    u128 n = 0;
    int scale = 0;
    bool dot = false;
    bool any_digit = false;
    bool sticky = false;
    for (const char c : text) {
        if (c == '.') {
            if (dot) {
                return std::nullopt;
            }
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        any_digit = true;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (!dot) {
            n = n * 10 + digit;
            if (n > MAXM) {
                return std::nullopt;
            }
        } else if (scale <= SCALE_LIMIT && n < POW10[36]) {
            // One digit past the last place the type can hold is kept for rounding.
            n = n * 10 + digit;
            ++scale;
        } else {
            sticky |= digit != 0;
        }
    }
    if (!any_digit) {
        return std::nullopt;
    }
    const auto value = fit(n, scale, false, sticky);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

Decimal Decimal::max() {
    return make(MAXM, 0, false);
}
Decimal Decimal::min() {
    return make(MAXM, 0, true);
}

std::expected<Decimal, Decimal::Error> Decimal::add(const Decimal& other) const {
    if (this->scale() == other.scale() && negative_ == other.negative_) {
        const u128 sum = mantissa() + other.mantissa();
        if (sum <= MAXM) {
            return make(sum, static_cast<int>(this->scale()), negative_);
        }
    }
    return add_magnitudes(mantissa(), static_cast<int>(this->scale()), other.mantissa(),
                          static_cast<int>(other.scale()), negative_, negative_ != other.negative_);
}

std::expected<Decimal, Decimal::Error> Decimal::sub(const Decimal& other) const {
    return add_magnitudes(mantissa(), static_cast<int>(this->scale()), other.mantissa(),
                          static_cast<int>(other.scale()), negative_, negative_ == other.negative_);
}

std::expected<Decimal, Decimal::Error> Decimal::mul(const Decimal& other) const {
    const bool negative = negative_ != other.negative_;
    const int scale = static_cast<int>(this->scale() + other.scale());
    if (((mantissa() | other.mantissa()) >> 64) == 0) {
        return fit(mantissa() * other.mantissa(), scale, negative, false);
    }
    return fit_wide(mul_wide(mantissa(), other.mantissa()), scale, negative, false);
}

namespace {

// k when m is 10^k (k <= 38), otherwise -1. 10^k has exactly k trailing zero bits.
int power_of_ten(u128 m) {
    if (m == 0) {
        return -1;
    }
    const auto low = static_cast<u64>(m);
    const int k = low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<u64>(m >> 64));
    return k < static_cast<int>(POW10.size()) && POW10[k] == m ? k : -1;
}

// m at `scale` with its trailing zeros removed while the scale is above `floor`; `scale` is
// lowered to match. A wider m first loses eight zeros a division while it has them (an exact
// quotient carries up to 18), then one; it is only tried when its last bits allow a zero (a
// multiple of 10^8 is one of 2^8; one of 10 is even and, as 2^64 leaves 1 divided by 5, has
// halves adding up to a multiple of 5). A 64-bit m divides by constants, four zeros at a time
// while there are that many.
u128 strip_zeros(u128 m, int& scale, int floor) {
    const auto wide = [&] { return (m >> 64) != 0; };
    const auto low = [&] { return static_cast<u64>(m); };
    while (scale - floor >= 8 && wide() && (low() & 0xFF) == 0) {
        u64 rest;
        const u128 shorter = divmod64(m, 100'000'000, rest);
        if (rest != 0) {
            break;
        }
        m = shorter;
        scale -= 8;
    }
    while (scale > floor && wide() && (low() & 1) == 0 &&
           (static_cast<u64>(m >> 64) % 5 + low() % 5) % 5 == 0) {
        u64 digit;
        m = divmod64(m, 10, digit);
        --scale;
    }
    while (scale - floor >= 4 && !wide() && low() % 10000 == 0) {
        m = low() / 10000;
        scale -= 4;
    }
    while (scale > floor && !wide() && low() % 10 == 0) {
        m = low() / 10;
        --scale;
    }
    return m;
}

} // namespace

std::expected<Decimal, Decimal::Error> Decimal::div(const Decimal& other) const {
    if (other.mantissa() == 0) {
        return std::unexpected(Error::DivisionByZero);
    }
    const bool negative = negative_ != other.negative_;
    // An exact quotient keeps the scale sa - sb where it can (3.00 / 1 is 3.00), and
    // otherwise takes the fewest places that hold it (10 / 4 is 2.5).
    const int preferred =
        std::max(static_cast<int>(this->scale()) - static_cast<int>(other.scale()), 0);
    const u128 divisor = other.mantissa();
    // A divisor mantissa of 10^k only moves the point k places: when the moved value has at
    // most 28 places it is the exact quotient, which the steps below would reach as well, and
    // only its trailing zeros down to the preferred scale remain to strip.
    if (const int k = power_of_ten(divisor); k >= 0) {
        int moved = static_cast<int>(this->scale()) - static_cast<int>(other.scale()) + k;
        if (moved >= 0 && moved <= SCALE_LIMIT) {
            const u128 m = strip_zeros(mantissa(), moved, preferred);
            return make(m, moved, negative);
        }
    }
    u128 r;
    u128 q = divmod(mantissa(), divisor, r);
    int scale = static_cast<int>(this->scale()) - static_cast<int>(other.scale());
    // Each step appends up to `wanted` digits of the quotient, as many as 128 bits hold: r <
    // divisor < 2^96, so r * 10^9 fits, and r * 10^19 does when the divisor fits 64 bits (one
    // hardware division a step then); the quotient q <= 10^29 takes 9 digits more, or 19 while
    // below 10^19.
    const bool narrow = (divisor >> 64) == 0;
    const auto extend = [&](int wanted) {
        const int j = std::min(wanted, narrow && q < POW10[19] ? 19 : 9);
        u128 part_rem;
        const u128 part = divmod(r * POW10[j], divisor, part_rem);
        q = q * POW10[j] + part;
        r = part_rem;
        scale += j;
    };
    while (scale < 0) {
        if (q > MAXM) {
            return std::unexpected(Error::Overflow);
        }
        extend(-scale);
    }
    // Digits until the quotient is exact, or one digit past the 28th place, or more
    // digits than 96 bits hold (q >= 10^29 > MAX): then a guard digit decides rounding.
    while (r != 0 && scale <= SCALE_LIMIT && q < POW10[29]) {
        extend(SCALE_LIMIT + 1 - scale);
    }
    if (r == 0) {
        // Trailing zeros appended by `extend`.
        q = strip_zeros(q, scale, preferred);
    }
    return fit(q, scale, negative, r != 0);
}

std::expected<Decimal, Decimal::Error> Decimal::rem(const Decimal& other) const {
    if (other.mantissa() == 0) {
        return std::unexpected(Error::DivisionByZero);
    }
    if (this->scale() >= other.scale()) {
        u128 divisor;
        if (__builtin_mul_overflow(other.mantissa(), POW10[this->scale() - other.scale()],
                                   &divisor) ||
            divisor > mantissa()) {
            return make(mantissa(), static_cast<int>(this->scale()), negative_);
        }
        u128 r;
        divmod(mantissa(), divisor, r);
        return make(r, static_cast<int>(this->scale()), negative_);
    }
    // mantissa * 10^e mod divisor, a few digits at a time so the product fits.
    const u128 divisor = other.mantissa();
    u128 r;
    divmod(mantissa(), divisor, r);
    for (int e = static_cast<int>(other.scale() - this->scale()); e > 0 && r != 0;) {
        const int j = std::min(e, 9);
        divmod(r * POW10[j], divisor, r);
        e -= j;
    }
    return make(r, static_cast<int>(other.scale()), negative_);
}

namespace {

// Wide enough for a product of three mantissas and a power of ten: (2^96)^2 * 10^56 < 2^379.
using Wide = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<
    512, 512, boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;

Wide to_wide(u128 v) {
    return (Wide(static_cast<u64>(v >> 64)) << 64) | Wide(static_cast<u64>(v));
}

Wide wide_pow10(int k) {
    return boost::multiprecision::pow(Wide(10), static_cast<unsigned>(k));
}

// v < 2^256.
U256 to_u256(const Wide& v) {
    U256 r;
    const Wide limb_mask(~u64{0});
    for (std::size_t i = 0; i < r.w.size(); ++i) {
        r.w[i] = static_cast<u64>((v >> (64 * i)) & limb_mask);
    }
    return r;
}

// a * b, when it needs no rounding.
std::optional<Decimal> exact_product(const Decimal& a, const Decimal& b) {
    const int scale = static_cast<int>(a.scale() + b.scale());
    u128 m;
    if (scale > SCALE_LIMIT || __builtin_mul_overflow(a.mantissa(), b.mantissa(), &m) || m > MAXM) {
        return std::nullopt;
    }
    return make(m, scale, a.is_negative() != b.is_negative());
}

// The magnitude of a * b as a whole number of units of 10^-scale, for scale >= the scales of a
// and b added.
Wide product_at(const Decimal& a, const Decimal& b, int scale) {
    return to_wide(a.mantissa()) * to_wide(b.mantissa()) *
           wide_pow10(scale - static_cast<int>(a.scale() + b.scale()));
}

// The value n / (d * 10^scale) for d > 0, brought into the type as div brings its quotients:
// halves to even, an exact value with its trailing zeros down to `preferred` places.
Result from_fraction(const Wide& n, const Wide& d, int scale, bool negative, int preferred) {
    // One place past the last the type holds, so that a value with digits beyond it always
    // drops one and the remainder can decide the rounding.
    constexpr int GUARD = SCALE_LIMIT + 1;
    Wide q;
    Wide r;
    if (scale <= GUARD) {
        boost::multiprecision::divide_qr(n * wide_pow10(GUARD - scale), d, q, r);
    } else {
        boost::multiprecision::divide_qr(n, d * wide_pow10(scale - GUARD), q, r);
    }
    if (q >= (to_wide(MAXM) + 1) * wide_pow10(GUARD)) {
        return std::unexpected(Error::Overflow);
    }
    int places = GUARD;
    if (r == 0) {
        while (places > preferred && q % 10 == 0) {
            q /= 10;
            --places;
        }
    }
    return fit_wide(to_u256(q), places, negative, r != 0);
}

} // namespace

std::expected<Decimal, Decimal::Error> Decimal::div_scaled(const Decimal& f, const Decimal& other,
                                                           const Decimal& g) const {
    if (other.is_zero() || g.is_zero()) {
        return std::unexpected(Error::DivisionByZero);
    }
    const auto dividend = exact_product(*this, f);
    const auto divisor = exact_product(other, g);
    if (dividend && divisor) {
        return dividend->div(*divisor);
    }
    // Both products at one scale, which the quotient cancels.
    const int sa = static_cast<int>(this->scale() + f.scale());
    const int sb = static_cast<int>(other.scale() + g.scale());
    const int scale = std::max(sa, sb);
    const bool negative =
        (is_negative() != f.is_negative()) != (other.is_negative() != g.is_negative());
    return from_fraction(product_at(*this, f, scale), product_at(other, g, scale), 0, negative,
                         std::clamp(sa - sb, 0, SCALE_LIMIT));
}

std::expected<Decimal, Decimal::Error> Decimal::rem_scaled(const Decimal& f, const Decimal& other,
                                                           const Decimal& g) const {
    if (f.is_zero() || other.is_zero() || g.is_zero()) {
        return std::unexpected(Error::DivisionByZero);
    }
    const auto dividend = exact_product(*this, f);
    const auto divisor = exact_product(other, g);
    if (dividend && divisor) {
        const auto r = dividend->rem(*divisor);
        return r ? r->div(f) : r;
    }
    // (n rem d) / 10^scale is the exact remainder of the products, and that divided by f,
    // mf / 10^sf, is (n rem d) / (mf * 10^(scale - sf)).
    const int scale =
        static_cast<int>(std::max(this->scale() + f.scale(), other.scale() + g.scale()));
    const Wide r = product_at(*this, f, scale) % product_at(other, g, scale);
    const int places = scale - static_cast<int>(f.scale());
    return from_fraction(r, to_wide(f.mantissa()), places, is_negative(),
                         std::min(places, SCALE_LIMIT));
}

Decimal Decimal::round_dp(std::uint32_t places, Rounding mode) const {
    if (places >= this->scale()) {
        return *this;
    }
    const u128 unit = POW10[this->scale() - places];
    u128 r;
    u128 q = divmod(mantissa(), unit, r);
    bool up = false;
    if (r != 0) {
        const u128 twice = r * 2;
        switch (mode) {
        case Rounding::HalfAwayFromZero:
            up = twice >= unit;
            break;
        case Rounding::HalfEven:
            up = twice > unit || (twice == unit && (q & 1) != 0);
            break;
        case Rounding::Down:
            break;
        case Rounding::Floor:
            up = negative_;
            break;
        case Rounding::Ceiling:
            up = !negative_;
            break;
        }
    }
    if (up) {
        ++q; // cannot pass MAX: q < MAX / 10
    }
    return make(q, static_cast<int>(places), negative_);
}

Decimal Decimal::floor() const {
    return round_dp(0, Rounding::Floor);
}
Decimal Decimal::ceil() const {
    return round_dp(0, Rounding::Ceiling);
}
Decimal Decimal::trunc() const {
    return round_dp(0, Rounding::Down);
}

Decimal Decimal::fract() const {
    u128 r;
    divmod(mantissa(), POW10[this->scale()], r);
    return make(r, static_cast<int>(this->scale()), negative_);
}

Decimal Decimal::abs() const {
    return make(mantissa(), static_cast<int>(this->scale()), false);
}

Decimal Decimal::operator-() const {
    return make(mantissa(), static_cast<int>(this->scale()), !negative_);
}

Decimal Decimal::normalize() const {
    if (mantissa() == 0) {
        return Decimal{};
    }
    int scale = static_cast<int>(this->scale());
    const u128 m = strip_zeros(mantissa(), scale, 0);
    return make(m, scale, negative_);
}

Decimal Decimal::rescale_up(std::uint32_t scale) const {
    if (scale <= this->scale() || scale > MAX_SCALE) {
        return *this;
    }
    u128 m;
    if (__builtin_mul_overflow(mantissa(), POW10[scale - this->scale()], &m) || m > MAXM) {
        return *this;
    }
    return make(m, static_cast<int>(scale), negative_);
}

bool Decimal::is_integer() const {
    if (this->scale() == 0) {
        return true;
    }
    u128 r;
    divmod(mantissa(), POW10[this->scale()], r);
    return r == 0;
}

std::optional<std::int64_t> Decimal::to_i64() const {
    u128 r;
    const u128 whole = divmod(mantissa(), POW10[this->scale()], r);
    if (r != 0) {
        return std::nullopt;
    }
    constexpr u128 limit = u128{1} << 63;
    if (is_negative()) {
        if (whole > limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(0 - static_cast<u64>(whole));
    }
    if (whole >= limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<std::uint64_t> Decimal::to_u64() const {
    u128 r;
    const u128 whole = divmod(mantissa(), POW10[this->scale()], r);
    if (r != 0 || (is_negative()) || (whole >> 64) != 0) {
        return std::nullopt;
    }
    return static_cast<u64>(whole);
}

double Decimal::to_double() const {
    // Powers of ten up to 10^22 are exact doubles.
    double v = static_cast<double>(mantissa());
    std::uint32_t scale = this->scale();
    if (scale > 22) {
        v /= 1e22;
        scale -= 22;
    }
    v /= static_cast<double>(POW10[scale]);
    return negative_ && mantissa() != 0 ? -v : v;
}

std::string Decimal::to_string() const {
    char reversed[48];
    int n = 0;
    u128 m = mantissa();
    while (m >= POW10_19) {
        u64 chunk;
        m = divmod64(m, POW10_19, chunk);
        for (int i = 0; i < 19; ++i) {
            reversed[n++] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    u64 low = static_cast<u64>(m);
    do {
        reversed[n++] = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    const int scale = static_cast<int>(this->scale());
    while (n <= scale) {
        reversed[n++] = '0';
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 2);
    if (is_negative()) {
        out += '-';
    }
    for (int i = n - 1; i >= 0; --i) {
        out += reversed[i];
        if (i == scale && scale > 0) {
            out += '.';
        }
    }
    return out;
}

namespace {

int compare_magnitudes(u128 ma, std::uint32_t sa, u128 mb, std::uint32_t sb) {
    if (sa < sb && __builtin_mul_overflow(ma, POW10[sb - sa], &ma)) {
        return 1;
    }
    if (sb < sa && __builtin_mul_overflow(mb, POW10[sa - sb], &mb)) {
        return -1;
    }
    return ma < mb ? -1 : (ma > mb ? 1 : 0);
}

} // namespace

bool operator==(const Decimal& a, const Decimal& b) {
    return (a <=> b) == 0;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const bool na = a.is_negative();
    const bool nb = b.is_negative();
    if (na != nb) {
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    int c = compare_magnitudes(a.mantissa(), a.scale(), b.mantissa(), b.scale());
    if (na) {
        c = -c;
    }
    return c <=> 0;
}

namespace {

using Big = boost::multiprecision::cpp_dec_float_50;

Big to_big(const Decimal& d) {
    return Big(d.to_string());
}

// The nearest decimal to a 50-digit value, halves to even; nothing when it exceeds MAX.
std::optional<Decimal> from_big(const Big& value) {
    if (!boost::multiprecision::isfinite(value)) {
        return std::nullopt;
    }
    if (value.is_zero()) {
        return Decimal{};
    }
    // "d.ddd...e+XX": 45 significant digits, well past the 29 the type holds.
    const std::string sci =
        Big(boost::multiprecision::abs(value)).str(45, std::ios_base::scientific);
    const auto e_at = sci.find('e');
    if (e_at == std::string::npos) {
        return std::nullopt;
    }
    const long exponent = std::strtol(sci.c_str() + e_at + 1, nullptr, 10);
    if (exponent > 29) {
        return std::nullopt;
    }
    if (exponent < -30) {
        return Decimal{};
    }
    std::string digits;
    for (const char c : std::string_view(sci).substr(0, e_at)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string plain;
    if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < whole) {
            digits.append(whole - digits.size(), '0');
        }
        plain = digits.substr(0, whole) + "." + digits.substr(whole);
    } else {
        plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    const auto parsed = Decimal::parse(plain);
    if (!parsed) {
        return std::nullopt;
    }
    return value < 0 ? -*parsed : *parsed;
}

} // namespace

std::optional<Decimal> Decimal::powi(std::int64_t exponent) const {
    if (exponent == 0) {
        return from_i64(1);
    }
    if (mantissa() == 0) {
        if (exponent < 0) {
            return std::nullopt;
        }
        return Decimal{};
    }
    // Exponentiation by squaring, exact while no product needs rounding; a rounded
    // product would let errors grow with every step, so that case is redone at 50 digits.
    u64 n = exponent < 0 ? 0 - static_cast<u64>(exponent) : static_cast<u64>(exponent);
    Decimal result = from_i64(1);
    Decimal base = *this;
    bool exact = true;
    bool overflow = false;
    const auto multiply = [&](Decimal& into, const Decimal& by) {
        const auto product = into.mul(by);
        if (!product) {
            overflow = true;
            return;
        }
        exact = exact && product->scale() == into.scale() + by.scale();
        into = *product;
    };
    while (exact && !overflow) {
        if ((n & 1) != 0) {
            multiply(result, base);
        }
        n >>= 1;
        if (n == 0) {
            break;
        }
        // A square beyond MAX only comes from |base| > 1, and a later factor still needs it.
        multiply(base, base);
    }
    if (overflow) {
        // |x^n| > MAX: a positive power overflows, a negative one is below 28 places.
        if (exponent > 0) {
            return std::nullopt;
        }
        return Decimal{};
    }
    if (exact) {
        if (exponent > 0) {
            return result;
        }
        const auto reciprocal = from_i64(1).div(result);
        if (!reciprocal) {
            return std::nullopt;
        }
        return *reciprocal;
    }
    try {
        const auto value = from_big(boost::multiprecision::pow(to_big(*this), exponent));
        if (!value) {
            return std::nullopt;
        }
        return value->normalize();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Decimal> Decimal::powd(const Decimal& exponent) const {
    if (exponent.is_integer()) {
        if (const auto n = exponent.to_i64()) {
            return powi(*n);
        }
        // An integer exponent beyond 64 bits: only 0 and ±1 stay in range, anything
        // further from 1 overflows or shrinks below the last place.
        const Decimal whole = exponent.trunc();
        const int side = compare_magnitudes(mantissa(), this->scale(), 1, 0);
        if (mantissa() == 0) {
            return exponent.is_negative() ? std::nullopt : std::optional<Decimal>{Decimal{}};
        }
        if (side == 0) {
            const bool odd = (whole.mantissa() & 1) != 0;
            return from_i64(is_negative() && odd ? -1 : 1);
        }
        if ((side > 0) == exponent.is_negative()) {
            return Decimal{};
        }
        return std::nullopt;
    }
    if (is_negative()) {
        return std::nullopt;
    }
    if (mantissa() == 0) {
        return exponent.is_negative() ? std::nullopt : std::optional<Decimal>{Decimal{}};
    }
    if (exponent == constant(5, 1)) {
        return sqrt(); // exact to the last digit, and far cheaper than a general power
    }
    try {
        const auto value = from_big(boost::multiprecision::pow(to_big(*this), to_big(exponent)));
        if (!value) {
            return std::nullopt;
        }
        return value->normalize();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Decimal> Decimal::sqrt() const {
    if (is_negative()) {
        return std::nullopt;
    }
    if (mantissa() == 0) {
        return Decimal{};
    }
    // sqrt(m / 10^e) to s places is sqrt(m * 10^(2s - e)) / 10^s. Start from the most places
    // whose radicand stays below 10^58 (its root below 10^29, so one more place could never
    // fit 96 bits); take one place fewer when the rounded root still exceeds the mantissa.
    const int e = static_cast<int>(this->scale());
    const int digits = digit_count_wide(U256::from(mantissa()));
    int places = std::min(SCALE_LIMIT, (58 - digits + e) / 2);
    U256 radicand = U256::from(mantissa());
    for (int k = 2 * places - e; k > 0; k -= 19) {
        radicand = mul_small_wide(radicand, static_cast<u64>(POW10[std::min(k, 19)]));
    }
    for (;;) {
        u128 rest = 0;
        u128 root = isqrt_wide(radicand, rest);
        // The exact root is never a half (4n is even, (2q + 1)^2 odd): round up exactly when
        // n - q^2 > q, i.e. n > (q + 1/2)^2 - 1/4.
        if (rest > root) {
            ++root;
        }
        if (root <= MAXM) {
            return make(root, places, false).normalize();
        }
        divmod_wide(radicand, 100);
        --places;
    }
}
