#include "engine/sheet_lines.h"

#include "engine/sheet.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cstring>

namespace {

bool ascii_white_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One character at `i`: its length and whether it is white space.
struct Char {
    std::size_t length;
    char32_t c;
};

Char char_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        return {1, b};
    }
    const auto d = utf8::decode(text, i);
    return {d.length, d.c};
}

bool is_space(char32_t c) {
    return c < 0x80 ? ascii_white_space(static_cast<unsigned char>(c)) : lexer::is_white_space(c);
}

// A label: starts with a letter and holds only letters, numeric characters, spaces (U+0020)
// and "_". `label` is already trimmed.
bool is_label(std::string_view label) {
    if (label.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < label.size();) {
        const auto ch = char_at(label, i);
        const bool letter = lexer::is_letter(ch.c);
        if (i == 0 ? !letter
                   : !(letter || lexer::is_numeric(ch.c) || ch.c == U' ' || ch.c == U'_')) {
            return false;
        }
        i += ch.length;
    }
    return true;
}

// Where a "//" comment starts in `line`, or npos.
std::size_t comment_start(std::string_view line) {
    for (auto slash = line.find('/'); slash != std::string_view::npos;
         slash = line.find('/', slash + 1)) {
        if (slash + 1 < line.size() && line[slash + 1] == '/') {
            return slash;
        }
    }
    return std::string_view::npos;
}

} // namespace

namespace sheet_lines {

Code code_of(std::string_view line) {
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) {
        return {Shape::Empty, {}};
    }
    if (trimmed.front() == '#') {
        return {Shape::Header, {}};
    }
    auto code = line.substr(0, comment_start(line));
    if (const auto colon = code.find(':'); colon != std::string_view::npos) {
        if (is_label(trim_white_space(code.substr(0, colon)))) {
            code.remove_prefix(colon + 1);
        }
    }
    if (trim_white_space(code).empty()) {
        return {Shape::Comment, {}};
    }
    if (code.size() > MAX_LINE_BYTES) {
        return {Shape::TooLong, {}};
    }
    return {Shape::Calculation, code};
}

// How many bytes `a` and `b` share at their start, or (`from_end`) at their end. Whole blocks
// are compared first, so that long equal stretches cost a fraction of an instruction a byte.
std::size_t common_run(std::string_view a, std::string_view b, bool from_end) {
    const std::size_t n = std::min(a.size(), b.size());
    const char* pa = from_end ? a.data() + a.size() - n : a.data();
    const char* pb = from_end ? b.data() + b.size() - n : b.data();
    constexpr std::size_t BLOCK = 256;
    std::size_t same = 0;
    if (from_end) {
        while (same + BLOCK <= n &&
               std::memcmp(pa + n - same - BLOCK, pb + n - same - BLOCK, BLOCK) == 0) {
            same += BLOCK;
        }
        while (same < n && pa[n - same - 1] == pb[n - same - 1]) {
            ++same;
        }
    } else {
        while (same + BLOCK <= n && std::memcmp(pa + same, pb + same, BLOCK) == 0) {
            same += BLOCK;
        }
        while (same < n && pa[same] == pb[same]) {
            ++same;
        }
    }
    return same;
}

// How many lines `for_each_line` gives: one more than there are "\n"s.
std::size_t line_count(std::string_view text) {
    std::size_t count = 1;
    for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        ++count;
    }
    return count;
}

} // namespace sheet_lines

std::string_view trim_white_space(std::string_view text) {
    // Most lines start and end with an ASCII character that is no space: nothing to do.
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        if (first < 0x80 && last < 0x80 && !ascii_white_space(first) && !ascii_white_space(last)) {
            return text;
        }
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const auto ch = char_at(text, start);
        if (!is_space(ch.c)) {
            break;
        }
        start += ch.length;
    }
    // From the end backwards: a character starts at the last byte that is not a continuation
    // byte; only a well-formed white-space character reaching exactly to the end is removed
    // (a malformed byte decodes as U+FFFD, which is no white space either way).
    std::size_t end = text.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 &&
               (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        const auto ch = char_at(text, lead);
        if (lead + ch.length != end || !is_space(ch.c)) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
}
