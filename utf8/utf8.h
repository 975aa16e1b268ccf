#pragma once

// UTF-8 as the whole program reads it: one decoder for the engine's lexer, the files of the
// sheet store, the JSON sent to the pages and the paths the pages ask for. A library of its own
// below all of them, so that none depends on another just to read text.
//
// Well-formed means: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above
// U+10FFFF, no sequence cut short. An ill-formed sequence is replaced as the Unicode standard
// recommends and web browsers do: each maximal subpart (the longest prefix that could still have
// begun a well-formed sequence, at least one byte) by one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';
inline constexpr std::string_view REPLACEMENT_TEXT = "\xEF\xBF\xBD";

// One character read from the text.
struct Decoded {
    char32_t c;         // the character, or U+FFFD for an ill-formed sequence
    std::size_t length; // its bytes; for an ill-formed sequence those of its maximal subpart
    bool well_formed;
};

// The character at byte `i` of `text` (i < text.size()).
constexpr Decoded decode(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t length;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        lo = b0 == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        hi = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        lo = b0 == 0xF0 ? 0x90 : 0x80; // no overlong forms
        hi = b0 == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) {
            return {REPLACEMENT, k, false};
        }
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
            return {REPLACEMENT, k, false};
        }
        c = (c << 6) | (b & 0x3F);
    }
    return {c, length, true};
}

// Whether every byte belongs to a well-formed character.
inline bool is_valid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are by far the most common content: skip them eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            i += 8;
        }
        if (i >= bytes.size()) {
            break;
        }
        const Decoded d = decode(bytes, i);
        if (!d.well_formed) {
            return false;
        }
        i += d.length;
    }
    return true;
}

// Appends the UTF-8 encoding of `c`, which must lie below U+110000. A surrogate is written as
// the three bytes its number gives, which `decode` takes as ill-formed: tests rely on that.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The UTF-8 encoding of `c` (see `append`).
inline std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

// Appends the bytes with every ill-formed sequence replaced by U+FFFD.
inline void append_lossy(std::string& out, std::string_view bytes) {
    std::size_t run = 0; // start of the pending run of well-formed bytes
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode(bytes, i);
        if (!d.well_formed) {
            out.append(bytes.substr(run, i - run));
            out.append(REPLACEMENT_TEXT);
            run = i + d.length;
        }
        i += d.length;
    }
    out.append(bytes.substr(run));
}

// The bytes with every ill-formed sequence replaced by U+FFFD.
inline std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_lossy(out, bytes);
    return out;
}

} // namespace utf8
