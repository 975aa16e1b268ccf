/*
 * Holds the table of measurement units, finds a unit from a typed word, and converts amounts
 * between units. Each record carries a factor to the common measure of its category: bytes,
 * seconds, meters or grams. The compiler turns the records into a hash index, which lookup()
 * probes to get a pointer to a record; convert() then multiplies by the source factor and divides
 * by the target's. Records are told apart by address, so callers should pass references to the
 * table's records, not copies. The static assertions check the table and index on each build.
 */
#include "engine/units.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace units {

namespace {

using sv = std::string_view;

// Stands for "no symbols" or "no aliases" in a record; loops over it simply do nothing.
constexpr std::span<const sv> none{};

// Symbols and aliases of the records, kept in arrays of their own so that the records can
// refer to them through spans.
constexpr sv BYTE_SYMBOLS[] = {"B"};
// The short forms of the larger data units are aliases, not symbols, so "KB", "kb" and "Kb" all
// find the kilobyte.
constexpr sv KB_ALIASES[] = {"kb"};
constexpr sv MB_ALIASES[] = {"mb"};
constexpr sv GB_ALIASES[] = {"gb"};
constexpr sv TB_ALIASES[] = {"tb"};
constexpr sv PB_ALIASES[] = {"pb"};
constexpr sv KIB_ALIASES[] = {"kib"};
constexpr sv MIB_ALIASES[] = {"mib"};
constexpr sv GIB_ALIASES[] = {"gib"};
constexpr sv TIB_ALIASES[] = {"tib"};
constexpr sv PIB_ALIASES[] = {"pib"};
// Symbols match only as typed: "ms" is the millisecond, while "MS" finds nothing.
constexpr sv MS_SYMBOLS[] = {"ms"};
constexpr sv S_SYMBOLS[] = {"s"};
constexpr sv S_ALIASES[] = {"sec", "secs"};
constexpr sv MIN_ALIASES[] = {"min", "mins"};
constexpr sv H_SYMBOLS[] = {"h"};
constexpr sv H_ALIASES[] = {"hr", "hrs"};
constexpr sv D_SYMBOLS[] = {"d"};
constexpr sv WK_ALIASES[] = {"wk", "wks"};
// "m" already belongs to the meter, so the month's symbol is "mo".
constexpr sv MO_SYMBOLS[] = {"mo"};
constexpr sv YR_ALIASES[] = {"yr", "yrs"};
constexpr sv MM_SYMBOLS[] = {"mm"};
constexpr sv MM_ALIASES[] = {"millimetre", "millimetres"};
constexpr sv CM_SYMBOLS[] = {"cm"};
constexpr sv CM_ALIASES[] = {"centimetre", "centimetres"};
constexpr sv M_SYMBOLS[] = {"m"};
constexpr sv M_ALIASES[] = {"metre", "metres"};
constexpr sv KM_SYMBOLS[] = {"km"};
constexpr sv KM_ALIASES[] = {"kilometre", "kilometres"};
constexpr sv FT_SYMBOLS[] = {"ft"};
constexpr sv YD_SYMBOLS[] = {"yd"};
constexpr sv MI_SYMBOLS[] = {"mi"};
constexpr sv MG_SYMBOLS[] = {"mg"};
constexpr sv G_SYMBOLS[] = {"g"};
constexpr sv KG_SYMBOLS[] = {"kg"};
constexpr sv T_SYMBOLS[] = {"t"};
constexpr sv OZ_SYMBOLS[] = {"oz"};
constexpr sv LB_SYMBOLS[] = {"lb", "lbs"};

// The value is the mantissa with `scale` digits after the point: dec(254, 4) is 0.0254.
constexpr Decimal dec(Decimal::u128 mantissa, std::uint32_t scale = 0) {
    return Decimal::constant(mantissa, scale);
}

// Symbols and aliases have the same type, so swapping the two arguments would still compile but
// would change which words must match in exact case.
constexpr Unit unit(sv name, sv plural, std::span<const sv> symbols, std::span<const sv> aliases,
                    Decimal factor, sv display, UnitCategory category) {
    return Unit{name, plural, symbols, aliases, factor, display, category};
}

// Changes only A to Z. Other bytes, including those of multi-byte UTF-8 characters, pass through
// as they are, whatever the locale.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr bool equal_ignoring_ascii_case(sv a, sv b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace table {

using UC = UnitCategory;

// Data factors count bytes, so a bit is 1/8, or 0.125.
constexpr Unit BIT = unit("bit", "bits", none, none, dec(125, 3), "", UC::Data);
constexpr Unit BYTE = unit("byte", "bytes", BYTE_SYMBOLS, none, dec(1), "B", UC::Data);
constexpr Unit KILOBYTE =
    unit("kilobyte", "kilobytes", none, KB_ALIASES, dec(1000), "KB", UC::Data);
constexpr Unit MEGABYTE =
    unit("megabyte", "megabytes", none, MB_ALIASES, dec(1000000), "MB", UC::Data);
constexpr Unit GIGABYTE =
    unit("gigabyte", "gigabytes", none, GB_ALIASES, dec(1000000000), "GB", UC::Data);
constexpr Unit TERABYTE =
    unit("terabyte", "terabytes", none, TB_ALIASES, dec(1000000000000), "TB", UC::Data);
constexpr Unit PETABYTE =
    unit("petabyte", "petabytes", none, PB_ALIASES, dec(1000000000000000), "PB", UC::Data);
constexpr Unit KIBIBYTE =
    unit("kibibyte", "kibibytes", none, KIB_ALIASES, dec(1024), "KiB", UC::Data);
constexpr Unit MEBIBYTE =
    unit("mebibyte", "mebibytes", none, MIB_ALIASES, dec(1048576), "MiB", UC::Data);
constexpr Unit GIBIBYTE =
    unit("gibibyte", "gibibytes", none, GIB_ALIASES, dec(1073741824), "GiB", UC::Data);
constexpr Unit TEBIBYTE =
    unit("tebibyte", "tebibytes", none, TIB_ALIASES, dec(1099511627776), "TiB", UC::Data);
constexpr Unit PEBIBYTE =
    unit("pebibyte", "pebibytes", none, PIB_ALIASES, dec(1125899906842624), "PiB", UC::Data);
// Time factors count seconds: a millisecond is 0.001.
constexpr Unit MILLISECOND =
    unit("millisecond", "milliseconds", MS_SYMBOLS, none, dec(1, 3), "", UC::Time);
constexpr Unit SECOND = unit("second", "seconds", S_SYMBOLS, S_ALIASES, dec(1), "", UC::Time);
constexpr Unit MINUTE = unit("minute", "minutes", none, MIN_ALIASES, dec(60), "", UC::Time);
constexpr Unit HOUR = unit("hour", "hours", H_SYMBOLS, H_ALIASES, dec(3600), "", UC::Time);
constexpr Unit DAY = unit("day", "days", D_SYMBOLS, none, dec(86400), "", UC::Time);
constexpr Unit WEEK = unit("week", "weeks", none, WK_ALIASES, dec(604800), "", UC::Time);
// The average Gregorian month and year: 365.2425 days a year, a twelfth of that a month.
constexpr Unit MONTH = unit("month", "months", MO_SYMBOLS, none, dec(2629746), "", UC::Time);
// 365.2425 days of 86400 seconds make 31556952, exactly twelve times the month's 2629746, so 1
// year converts to 12 months.
constexpr Unit YEAR = unit("year", "years", none, YR_ALIASES, dec(31556952), "", UC::Time);
// Length factors count meters: a millimeter is 0.001 and a mile 1609.344.
constexpr Unit MILLIMETER =
    unit("millimeter", "millimeters", MM_SYMBOLS, MM_ALIASES, dec(1, 3), "mm", UC::Length);
constexpr Unit CENTIMETER =
    unit("centimeter", "centimeters", CM_SYMBOLS, CM_ALIASES, dec(1, 2), "cm", UC::Length);
constexpr Unit METER = unit("meter", "meters", M_SYMBOLS, M_ALIASES, dec(1), "m", UC::Length);
constexpr Unit KILOMETER =
    unit("kilometer", "kilometers", KM_SYMBOLS, KM_ALIASES, dec(1000), "km", UC::Length);
// No symbol: "in" is the conversion word.
constexpr Unit INCH = unit("inch", "inches", none, none, dec(254, 4), "", UC::Length);
constexpr Unit FOOT = unit("foot", "feet", FT_SYMBOLS, none, dec(3048, 4), "ft", UC::Length);
constexpr Unit YARD = unit("yard", "yards", YD_SYMBOLS, none, dec(9144, 4), "yd", UC::Length);
constexpr Unit MILE = unit("mile", "miles", MI_SYMBOLS, none, dec(1609344, 3), "mi", UC::Length);
// Mass factors count grams, not kilograms: a milligram is 0.001 and a tonne 1000000.
constexpr Unit MILLIGRAM =
    unit("milligram", "milligrams", MG_SYMBOLS, none, dec(1, 3), "mg", UC::Mass);
constexpr Unit GRAM = unit("gram", "grams", G_SYMBOLS, none, dec(1), "g", UC::Mass);
constexpr Unit KILOGRAM =
    unit("kilogram", "kilograms", KG_SYMBOLS, none, dec(1000), "kg", UC::Mass);
constexpr Unit TONNE = unit("tonne", "tonnes", T_SYMBOLS, none, dec(1000000), "t", UC::Mass);
// 28.349523125 g is exactly a sixteenth of the pound's 453.59237 g, so 16 ounces convert to 1
// pound.
constexpr Unit OUNCE =
    unit("ounce", "ounces", OZ_SYMBOLS, none, dec(28349523125, 9), "oz", UC::Mass);
constexpr Unit POUND = unit("pound", "pounds", LB_SYMBOLS, none, dec(45359237, 5), "lb", UC::Mass);

// The index stores positions in this array, and the lower position wins when a word matches
// several keys, so order counts. The size must match the list: a larger one leaves null pointers
// at the end, which stop the build when count_keys() follows them.
constexpr std::array<const Unit*, 34> ALL = {
    &BIT,        &BYTE,     &KILOBYTE,  &MEGABYTE, &GIGABYTE, &TERABYTE,    &PETABYTE,
    &KIBIBYTE,   &MEBIBYTE, &GIBIBYTE,  &TEBIBYTE, &PEBIBYTE, &MILLISECOND, &SECOND,
    &MINUTE,     &HOUR,     &DAY,       &WEEK,     &MONTH,    &YEAR,        &MILLIMETER,
    &CENTIMETER, &METER,    &KILOMETER, &INCH,     &FOOT,     &YARD,        &MILE,
    &MILLIGRAM,  &GRAM,     &KILOGRAM,  &TONNE,    &OUNCE,    &POUND,
};

// Each decimal data unit with the binary unit whose factor replaces its own when a kilobyte is
// taken as 1024 bytes. Bits and bytes have no twin, as their size is the same either way.
constexpr std::array<std::pair<const Unit*, const Unit*>, 5> BINARY_TWINS = {{
    {&KILOBYTE, &KIBIBYTE},
    {&MEGABYTE, &MEBIBYTE},
    {&GIGABYTE, &GIBIBYTE},
    {&TERABYTE, &TEBIBYTE},
    {&PETABYTE, &PEBIBYTE},
}};

} // namespace table

// Applies the same matching rules as lookup(), but to this record alone: names, plurals and
// aliases in any case, symbols only as typed. Change both together, or a word could find a unit
// that then denies the name.
bool Unit::is_named(std::string_view word) const {
    if (equal_ignoring_ascii_case(word, name) || equal_ignoring_ascii_case(word, plural)) {
        return true;
    }
    for (sv alias : aliases) {
        if (equal_ignoring_ascii_case(word, alias)) {
            return true;
        }
    }
    for (sv symbol : symbols) {
        if (word == symbol) {
            return true;
        }
    }
    return false;
}

namespace {

// The lookup index: an open-addressing hash table, built at compile time, of every name,
// plural and alias (lower case, compared with the lower-cased word) and every symbol (compared
// with the word as typed), each with the position of its record in ALL. All keys are hashed
// lower-cased, so one probe sequence finds both kinds; a word may hit more than one key, and
// the earliest record wins.
struct Key {
    sv text;
    // Eight bits hold positions up to 255, ample for the 34 records; a table of more than 256
    // would wrap in the cast in build_index().
    std::uint8_t unit = 0;
    bool exact = false; // a symbol
};

constexpr std::size_t SLOTS = 512; // a power of two, about four times the number of keys

// Must count exactly what build_index() inserts: the name, the plural, and each alias and symbol.
// The current table gives 116.
constexpr std::size_t count_keys() {
    std::size_t n = 0;
    for (const Unit* u : table::ALL) {
        n += 2 + u->aliases.size() + u->symbols.size();
    }
    return n;
}
// Allows at most 170 keys in 512 slots. The empty slots that remain are also what ends the probe
// loops in build_index() and lookup().
static_assert(count_keys() * 3 < SLOTS, "keep probe sequences short");

// FNV-1a of the lower-cased text.
constexpr std::uint32_t hash_lowered(sv text) {
    // lookup() repeats this start value and multiplier in its own loop. The two must agree, or its
    // probes would begin at the wrong slot and miss keys.
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h = (h ^ static_cast<unsigned char>(lower(c))) * 16777619u;
    }
    return h;
}

constexpr std::array<Key, SLOTS> build_index() {
    std::array<Key, SLOTS> slots{};
    auto insert = [&](sv text, std::size_t unit, bool exact) {
        // The mask replaces a modulo and works only because SLOTS is a power of two; below, it
        // also wraps slot 511 round to 0.
        std::size_t i = hash_lowered(text) & (SLOTS - 1);
        // An equal text does not stop the search for a free slot, so duplicates are all stored and
        // lookup() chooses between them.
        while (!slots[i].text.empty()) {
            i = (i + 1) & (SLOTS - 1);
        }
        slots[i] = {text, static_cast<std::uint8_t>(unit), exact};
    };
    for (std::size_t i = 0; i < table::ALL.size(); ++i) {
        const Unit& u = *table::ALL[i];
        insert(u.name, i, false);
        insert(u.plural, i, false);
        for (sv a : u.aliases) {
            insert(a, i, false);
        }
        for (sv s : u.symbols) {
            insert(s, i, true);
        }
    }
    return slots;
}

constexpr auto INDEX = build_index();

constexpr std::size_t longest_key() {
    std::size_t n = 0;
    for (const Key& k : INDEX) {
        n = std::max(n, k.text.size());
    }
    return n;
}

// Currently 12, from "milliseconds". It sizes the buffer in lookup() and follows the table by
// itself.
constexpr std::size_t LONGEST_KEY = longest_key();

constexpr bool names_are_lower_case() {
    for (const Key& k : INDEX) {
        for (char c : k.text) {
            // A capital in such a key could never equal a lower-cased word, so the entry would be
            // unreachable. Symbols are exempt, as with "B"; unused slots have no text and pass.
            if (!k.exact && lower(c) != c) {
                return false;
            }
        }
    }
    return true;
}
static_assert(names_are_lower_case(), "names, plurals and aliases are matched lower-cased");

} // namespace

const Unit* lookup(std::string_view word) {
    const std::size_t n = word.size();
    // The upper bound also protects the fixed buffer below, which has room for LONGEST_KEY
    // characters and no terminator.
    if (n == 0 || n > LONGEST_KEY) {
        return nullptr;
    }
    char lowered[LONGEST_KEY];
    // Lower-cases and hashes in one pass, giving the same value as hash_lowered(word).
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        lowered[i] = lower(word[i]);
        h = (h ^ static_cast<unsigned char>(lowered[i])) * 16777619u;
    }
    // One past the last position means nothing found yet.
    std::size_t best = table::ALL.size();
    // Goes on after a match, since a key of an earlier record may sit further along; only an empty
    // slot proves there are no more candidates.
    for (std::size_t i = h & (SLOTS - 1); !INDEX[i].text.empty(); i = (i + 1) & (SLOTS - 1)) {
        const Key& key = INDEX[i];
        // Equal lengths are needed before the comparison below, which reads n characters from the
        // key. A record at or after the best one cannot improve the result.
        if (key.text.size() != n || key.unit >= best) {
            continue;
        }
        const char* against = key.exact ? word.data() : lowered;
        if (std::char_traits<char>::compare(key.text.data(), against, n) == 0) {
            best = key.unit;
        }
    }
    return best < table::ALL.size() ? table::ALL[best] : nullptr;
}

// With the flag set, a megabyte yields 1048576 instead of 1000000; other units keep their own
// factor. The reference points into a table record or into `unit`, so it must not outlive `unit`.
const Decimal& factor_of(const Unit& unit, bool kb_is_1024) {
    if (kb_is_1024) {
        for (const auto& [decimal, binary] : table::BINARY_TWINS) {
            if (&unit == decimal) {
                return binary->factor;
            }
        }
    }
    return unit.factor;
}

std::expected<Decimal, error::Error> convert(const Decimal& amount, const Unit& from,
                                             const Unit& to, bool kb_is_1024) {
    if (from.category != to.category) {
        return std::unexpected(error::Error::incompatible_units(from.label(), to.label()));
    }
    // Returning early leaves the amount exact and spares it a product that might not fit.
    if (&from == &to) {
        return amount;
    }
    // For 2 hours in minutes: 2 * 3600 / 60 = 120. The flag affects both sides, so 1 KB in KiB is
    // 1024 / 1024 = 1 with it, and 1000 / 1024 = 0.9765625 without.
    const Decimal& f = factor_of(from, kb_is_1024);
    const Decimal& t = factor_of(to, kb_is_1024);
    // Multiplying first keeps the most digits; when the product is too large, dividing
    // first may still give a result that fits.
    auto result = amount.mul(f);
    if (result) {
        result = result->div(t);
    } else {
        // Comes second because the quotient may need rounding: 1 hour in days would start from 1 /
        // 86400, which never terminates, and the multiplication would then magnify the error.
        result = amount.div(t);
        if (result) {
            result = result->mul(f);
        }
    }
    // Whichever step failed, its own error is replaced by this one.
    if (!result) {
        return std::unexpected(error::Error::too_large());
    }
    return *result;
}

} // namespace units
