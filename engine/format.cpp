#include "engine/format.h"

#include "engine/dates.h"

#include <cstddef>
#include <cstring>
#include <variant>

namespace format {

namespace {

using u128 = Decimal::u128;

// Decimal digits of a mantissa (below 2^96, so at most 29 digits) written backwards from
// `end`; returns the first digit's position. Splits into 64-bit pieces so that the 128-bit
// division runs at most twice.
char* write_digits(u128 mantissa, char* end) {
    constexpr std::uint64_t TEN19 = 10'000'000'000'000'000'000ULL;
    // "00" to "99": two digits a division.
    static constexpr char PAIRS[] = "00010203040506070809101112131415161718192021222324252627282930"
                                    "31323334353637383940414243444546474849505152535455565758596061"
                                    "62636465666768697071727374757677787980818283848586878889909192"
                                    "93949596979899";
    char* p = end;
    while (mantissa >= TEN19) {
        auto low = static_cast<std::uint64_t>(mantissa % TEN19);
        mantissa /= TEN19;
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + low % 10);
            low /= 10;
        }
    }
    auto rest = static_cast<std::uint64_t>(mantissa);
    while (rest >= 100) {
        const auto pair = static_cast<std::size_t>(rest % 100) * 2;
        rest /= 100;
        *--p = PAIRS[pair + 1];
        *--p = PAIRS[pair];
    }
    if (rest >= 10) {
        const auto pair = static_cast<std::size_t>(rest) * 2;
        *--p = PAIRS[pair + 1];
        *--p = PAIRS[pair];
    } else {
        *--p = static_cast<char>('0' + rest);
    }
    return p;
}

// Replaces the text of `s` with [first, last). Clearing and appending skips the overlap
// handling of assign, which a text from a local buffer never needs.
void set(std::string& s, const char* first, const char* last) {
    s.clear();
    s.append(first, static_cast<std::size_t>(last - first));
}

std::uint32_t digit_count(u128 mantissa) {
    char buffer[40];
    char* end = buffer + sizeof buffer;
    return static_cast<std::uint32_t>(end - write_digits(mantissa, end));
}

struct Style {
    std::string_view group;
    char mark;
};

Style style_of(NumberFormat style) {
    switch (style) {
    case NumberFormat::Ro:
        return {".", ','};
    case NumberFormat::Space:
        return {"\u202f", ','};
    case NumberFormat::En:
        break;
    }
    return {",", '.'};
}

} // namespace

Number format_number(const Decimal& value, std::uint32_t decimals, NumberFormat style) {
    Number n;
    format_number(value, decimals, style, n.formatted, n.plain);
    return n;
}

void format_number(const Decimal& value, std::uint32_t decimals, NumberFormat style,
                   std::string& formatted, std::string& plain) {
    Decimal rounded = value.round_dp(decimals, Decimal::Rounding::HalfAwayFromZero);
    if (rounded.is_zero() && !value.is_zero()) {
        // A value the chosen places would show as zero keeps its first significant digits:
        // count the zeros right after the point (the magnitude is below one here).
        const std::uint32_t zeros = value.scale() - digit_count(value.mantissa());
        rounded = value.round_dp(zeros + (decimals == 0 ? 1 : decimals),
                                 Decimal::Rounding::HalfAwayFromZero);
    }
    rounded = rounded.normalize();
    if (rounded.is_zero()) {
        constexpr char ZERO[] = "0";
        set(formatted, ZERO, ZERO + 1);
        set(plain, ZERO, ZERO + 1);
        return;
    }

    // The digits of the magnitude, with the point `scale` digits from the right; a value
    // below one gets its leading zeros.
    char buffer[64];
    char* end = buffer + sizeof buffer;
    char* first = write_digits(rounded.mantissa(), end);
    const std::uint32_t scale = rounded.scale();
    while (static_cast<std::uint32_t>(end - first) <= scale) {
        *--first = '0';
    }
    const std::string_view digits(first, static_cast<std::size_t>(end - first));
    const std::string_view integer = digits.substr(0, digits.size() - scale);
    const std::string_view fraction = digits.substr(digits.size() - scale);
    const bool negative = rounded.is_negative();
    const Style s = style_of(style);

    // Both texts are put together in a buffer first and copied once: at most 29 digits, a
    // sign, a mark and 9 group separators of up to 3 bytes.
    char text[72];
    char* p = text;
    if (negative) {
        *p++ = '-';
    }
    std::memcpy(p, integer.data(), integer.size());
    p += integer.size();
    if (!fraction.empty()) {
        *p++ = '.';
        std::memcpy(p, fraction.data(), fraction.size());
        p += fraction.size();
    }
    set(plain, text, p);

    p = text;
    if (negative) {
        *p++ = '-';
    }
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (i > 0 && (integer.size() - i) % 3 == 0) {
            std::memcpy(p, s.group.data(), s.group.size());
            p += s.group.size();
        }
        *p++ = integer[i];
    }
    if (!fraction.empty()) {
        *p++ = s.mark;
        std::memcpy(p, fraction.data(), fraction.size());
        p += fraction.size();
    }
    set(formatted, text, p);
}

ValueText format_value(const eval::Value& value, std::uint32_t decimals, NumberFormat number_format,
                       DateFormat date_format) {
    ValueText out;
    format_value(value, decimals, number_format, date_format, out.display, out.copy);
    return out;
}

void format_value(const eval::Value& value, std::uint32_t decimals, NumberFormat number_format,
                  DateFormat date_format, std::string& display, std::optional<CopyParts>& copy) {
    using V = eval::Value;
    if (const auto* date = std::get_if<V::Date>(&value.v)) {
        display = dates::format(date->at, date->has_time, date_format);
        copy.reset();
        return;
    }

    CopyParts& parts = copy ? *copy : copy.emplace();
    if (const auto* number = std::get_if<V::Number>(&value.v)) {
        format_number(number->value, decimals, number_format, parts.formatted, parts.plain);
        parts.unit.reset();
        display = parts.formatted;
    } else if (const auto* percent = std::get_if<V::Percent>(&value.v)) {
        format_number(percent->value, decimals, number_format, parts.formatted, parts.plain);
        parts.unit = "%";
        display.reserve(parts.formatted.size() + 1);
        display = parts.formatted;
        display += '%';
    } else {
        const auto& quantity = std::get<V::Quantity>(value.v);
        format_number(quantity.amount, decimals, number_format, parts.formatted, parts.plain);
        const units::Unit& unit = *quantity.unit;
        // Labelled by the text shown, after rounding: 1.0000001 days shows "1 day".
        const std::string_view label = !unit.display.empty() ? unit.display
                                       : parts.formatted == "1" || parts.formatted == "-1"
                                           ? unit.name
                                           : unit.plural;
        parts.unit = label;
        display.reserve(parts.formatted.size() + 1 + label.size());
        display = parts.formatted;
        display += ' ';
        display += label;
    }
}

} // namespace format
