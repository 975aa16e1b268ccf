#pragma once

// The words of the calculation language: operator words, keywords, functions, scale words and
// month names, each recognised once per token by a table built at compile time. The parser
// resolves every word through here, so evaluation never looks at word text again.

#include "engine/decimal.h"
#include "engine/tree.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace words {

using parser::KeywordKind;
using parser::MathFn;
using parser::ShiftDirection;

// The words of the language, each recognised once per token. The first block (Plus to Bn)
// are the reserved words compared ignoring ASCII case; K ("k" or "K") and M ("M") are the
// scale letters, exact in case; the months follow.
enum class Word : std::uint8_t {
    None,
    Plus,
    Minus,
    Times,
    Multiplied,
    Divided,
    By,
    Mod,
    In,
    To,
    As,
    Into,
    Of,
    On,
    Off,
    Ago,
    From,
    After,
    Before,
    Today,
    Now,
    Tomorrow,
    Yesterday,
    Prev,
    Sum,
    Total,
    Avg,
    Average,
    Sqrt,
    Abs,
    Round,
    Floor,
    Ceil,
    Thousand,
    Million,
    Billion,
    Bn,
    K,
    M,
    Jan, // the months in calendar order, Jan to Dec
    Dec = Jan + 11,
};

struct WordEntry {
    std::string_view text; // lower case
    Word word;
};

constexpr Word month_word(int month) {
    return static_cast<Word>(static_cast<int>(Word::Jan) + month - 1);
}

constexpr std::array<WordEntry, 60> WORDS{{
    {"plus", Word::Plus},
    {"minus", Word::Minus},
    {"times", Word::Times},
    {"multiplied", Word::Multiplied},
    {"divided", Word::Divided},
    {"by", Word::By},
    {"mod", Word::Mod},
    {"in", Word::In},
    {"to", Word::To},
    {"as", Word::As},
    {"into", Word::Into},
    {"of", Word::Of},
    {"on", Word::On},
    {"off", Word::Off},
    {"ago", Word::Ago},
    {"from", Word::From},
    {"after", Word::After},
    {"before", Word::Before},
    {"today", Word::Today},
    {"now", Word::Now},
    {"tomorrow", Word::Tomorrow},
    {"yesterday", Word::Yesterday},
    {"prev", Word::Prev},
    {"sum", Word::Sum},
    {"total", Word::Total},
    {"avg", Word::Avg},
    {"average", Word::Average},
    {"sqrt", Word::Sqrt},
    {"abs", Word::Abs},
    {"round", Word::Round},
    {"floor", Word::Floor},
    {"ceil", Word::Ceil},
    {"thousand", Word::Thousand},
    {"million", Word::Million},
    {"billion", Word::Billion},
    {"bn", Word::Bn},
    {"jan", month_word(1)},
    {"feb", month_word(2)},
    {"mar", month_word(3)},
    {"apr", month_word(4)},
    {"may", month_word(5)},
    {"jun", month_word(6)},
    {"jul", month_word(7)},
    {"aug", month_word(8)},
    {"sep", month_word(9)},
    {"oct", month_word(10)},
    {"nov", month_word(11)},
    {"dec", month_word(12)},
    {"june", month_word(6)},
    {"july", month_word(7)},
    {"sept", month_word(9)},
    {"march", month_word(3)},
    {"april", month_word(4)},
    {"august", month_word(8)},
    {"january", month_word(1)},
    {"october", month_word(10)},
    {"february", month_word(2)},
    {"november", month_word(11)},
    {"december", month_word(12)},
    {"september", month_word(9)},
}};

constexpr std::size_t LONGEST_WORD = 10; // "multiplied"
static_assert(LONGEST_WORD * 5 <= 64);

// A word of up to 12 ASCII letters packed into an integer, five bits a letter (1 for "a" to 26
// for "z"), so that table entries compare in one step.
using Key = std::uint64_t;

// The code of a lower-case ASCII letter, or 0 for anything else.
constexpr Key letter_code(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<Key>(c - 'a' + 1) : 0;
}

constexpr Key key_of(std::string_view lower) {
    Key k = 0;
    for (char c : lower) {
        k = (k << 5) | letter_code(c);
    }
    return k;
}

constexpr std::size_t hash_of(Key k) {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 57); // 0 to 127
}

// An open-addressing table of the words by key, built at compile time.
struct Slot {
    Key key = 0; // 0: empty
    Word word = Word::None;
};
constexpr std::size_t SLOTS = 128;

constexpr std::array<Slot, SLOTS> TABLE = [] {
    std::array<Slot, SLOTS> table{};
    for (const WordEntry& e : WORDS) {
        const Key k = key_of(e.text);
        std::size_t i = hash_of(k);
        while (table[i].key != 0) {
            i = (i + 1) % SLOTS;
        }
        table[i] = {k, e.word};
    }
    return table;
}();

// The language word `text` is, if any.
inline Word classify(std::string_view text) {
    if (text.size() == 1) {
        if (text[0] == 'k' || text[0] == 'K') {
            return Word::K;
        }
        if (text[0] == 'M') {
            return Word::M;
        }
        return Word::None;
    }
    if (text.size() > LONGEST_WORD) {
        return Word::None;
    }
    Key k = 0;
    for (char c : text) {
        // Setting bit 5 turns an ASCII capital into its small letter; every word of the
        // language is ASCII letters only, and no other byte becomes one.
        const Key code = letter_code(static_cast<char>(c | 0x20));
        if (code == 0) {
            return Word::None;
        }
        k = (k << 5) | code;
    }
    for (std::size_t i = hash_of(k); TABLE[i].key != 0; i = (i + 1) % SLOTS) {
        if (TABLE[i].key == k) {
            return TABLE[i].word;
        }
    }
    return Word::None;
}

inline std::optional<ShiftDirection> shift_direction(Word w) {
    switch (w) {
    case Word::From:
        return ShiftDirection::From;
    case Word::After:
        return ShiftDirection::After;
    case Word::Before:
        return ShiftDirection::Before;
    default:
        return std::nullopt;
    }
}

inline bool is_reserved_word(Word w) {
    return w != Word::None && w <= Word::M;
}

inline std::optional<std::uint32_t> month_of(Word w) {
    if (w >= Word::Jan && w <= Word::Dec) {
        return static_cast<std::uint32_t>(static_cast<int>(w) - static_cast<int>(Word::Jan) + 1);
    }
    return std::nullopt;
}

inline std::optional<KeywordKind> keyword_of(Word w) {
    switch (w) {
    case Word::Today:
        return KeywordKind::Today;
    case Word::Now:
        return KeywordKind::Now;
    case Word::Tomorrow:
        return KeywordKind::Tomorrow;
    case Word::Yesterday:
        return KeywordKind::Yesterday;
    case Word::Prev:
        return KeywordKind::Prev;
    case Word::Sum:
    case Word::Total:
        return KeywordKind::Sum;
    case Word::Avg:
    case Word::Average:
        return KeywordKind::Avg;
    default:
        return std::nullopt;
    }
}

inline std::optional<MathFn> function_of(Word w) {
    switch (w) {
    case Word::Sqrt:
        return MathFn::Sqrt;
    case Word::Abs:
        return MathFn::Abs;
    case Word::Round:
        return MathFn::Round;
    case Word::Floor:
        return MathFn::Floor;
    case Word::Ceil:
        return MathFn::Ceil;
    default:
        return std::nullopt;
    }
}

// The factor of a scale word after a number: "k", "K", "M" and "bn" in exactly this case,
// "thousand", "million" and "billion" in any case.
inline std::optional<Decimal> scale_factor(Word w, std::string_view text) {
    constexpr Decimal THOUSAND = Decimal::constant(1'000, 0);
    constexpr Decimal MILLION = Decimal::constant(1'000'000, 0);
    constexpr Decimal BILLION = Decimal::constant(1'000'000'000, 0);
    switch (w) {
    case Word::K:
    case Word::Thousand:
        return THOUSAND;
    case Word::M:
    case Word::Million:
        return MILLION;
    case Word::Billion:
        return BILLION;
    case Word::Bn:
        if (text == "bn") {
            return BILLION;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Whether `word` may not name a variable: the language's words in any ASCII case, and the
// scale letters "k", "K" and "M" in exactly that case.
bool is_reserved(std::string_view word);

// The month a month name gives (1 to 12), ignoring ASCII case: "dec", "december", "sept".
std::optional<std::uint32_t> month(std::string_view word);

} // namespace words
