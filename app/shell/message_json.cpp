#include "app/shell/message_json.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "utf8/utf8.h"

namespace shell::message_json {

namespace {

using json = nlohmann::json;

// Arrays and objects nested deeper than this are left to nlohmann, which keeps its own stack.
constexpr int MAX_DEPTH = 64;

// Reads one JSON text by recursive descent. Every function returns false where the text is not
// what it reads, without saying why: the caller then asks nlohmann, whose verdict counts.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    bool document(json& out) {
        space();
        if (!value(out, 0)) {
            return false;
        }
        space();
        return i_ == t_.size();
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;

    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }

    void space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) {
            ++i_;
        }
    }

    bool word(std::string_view w) {
        if (t_.substr(i_, w.size()) != w) {
            return false;
        }
        i_ += w.size();
        return true;
    }

    bool value(json& out, int depth) {
        if (i_ >= t_.size()) {
            return false;
        }
        switch (t_[i_]) {
        case '"': {
            std::string s;
            if (!string(s)) {
                return false;
            }
            out = std::move(s);
            return true;
        }
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case 't':
            out = true;
            return word("true");
        case 'f':
            out = false;
            return word("false");
        case 'n':
            out = nullptr;
            return word("null");
        default:
            return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth > MAX_DEPTH) {
            return false;
        }
        out = json::object();
        ++i_;
        space();
        if (at('}')) {
            ++i_;
            return true;
        }
        for (;;) {
            std::string key;
            if (!at('"') || !string(key)) {
                return false;
            }
            space();
            if (!at(':')) {
                return false;
            }
            ++i_;
            space();
            json item;
            if (!value(item, depth)) {
                return false;
            }
            // A key given twice keeps its last value, as with nlohmann.
            out[key] = std::move(item);
            space();
            if (at(',')) {
                ++i_;
                space();
            } else if (at('}')) {
                ++i_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool array(json& out, int depth) {
        if (depth > MAX_DEPTH) {
            return false;
        }
        out = json::array();
        ++i_;
        space();
        if (at(']')) {
            ++i_;
            return true;
        }
        for (;;) {
            json item;
            if (!value(item, depth)) {
                return false;
            }
            out.push_back(std::move(item));
            space();
            if (at(',')) {
                ++i_;
                space();
            } else if (at(']')) {
                ++i_;
                return true;
            } else {
                return false;
            }
        }
    }

    // The number's text as JSON writes it; its value as nlohmann reads that text, so that
    // integers, unsigned integers and floating point come out as nlohmann makes them.
    bool number(json& out) {
        const std::size_t start = i_;
        const auto digits = [this] {
            const std::size_t from = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
                ++i_;
            }
            return i_ - from;
        };
        if (at('-')) {
            ++i_;
        }
        if (at('0')) {
            ++i_;
        } else if (digits() == 0) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (digits() == 0) {
                return false;
            }
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) {
                ++i_;
            }
            if (digits() == 0) {
                return false;
            }
        }
        out = json::parse(t_.substr(start, i_ - start), nullptr, false);
        return !out.is_discarded();
    }

    bool hex4(char32_t& out) {
        if (i_ + 4 > t_.size()) {
            return false;
        }
        out = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = t_[i_ + k];
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (v < 0) {
                return false;
            }
            out = out * 16 + static_cast<char32_t>(v);
        }
        i_ += 4;
        return true;
    }

    // Where the string that starts after the quote at i_ ends: the next quote not escaped by a
    // backslash; the text's end when there is none.
    std::size_t string_end() const {
        std::size_t at = i_ + 1;
        while (at < t_.size()) {
            const void* found = std::memchr(t_.data() + at, '"', t_.size() - at);
            if (!found) {
                break;
            }
            const auto quote =
                static_cast<std::size_t>(static_cast<const char*>(found) - t_.data());
            std::size_t backslashes = 0;
            while (quote - backslashes > i_ + 1 && t_[quote - backslashes - 1] == '\\') {
                ++backslashes;
            }
            if (backslashes % 2 == 0) {
                return quote;
            }
            at = quote + 1;
        }
        return t_.size();
    }

    // A string from its opening quote; the text between the quotes goes to `out` unescaped.
    bool string(std::string& out) {
        // Room for it at once (it never decodes to more bytes than it takes in the text), so
        // that a long one is neither moved as it grows nor written to fresh memory twice.
        out.reserve(string_end() - i_);
        ++i_;
        for (;;) {
            // A run of bytes that stand for themselves, appended at once.
            const std::size_t run = i_;
            while (i_ < t_.size()) {
                const auto b = static_cast<unsigned char>(t_[i_]);
                if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) {
                    break;
                }
                ++i_;
            }
            out.append(t_.data() + run, i_ - run);
            if (i_ >= t_.size()) {
                return false;
            }
            const auto b = static_cast<unsigned char>(t_[i_]);
            if (b == '"') {
                ++i_;
                return true;
            }
            if (b < 0x20) {
                return false;
            }
            if (b >= 0x80) {
                const utf8::Decoded d = utf8::decode(t_, i_);
                if (!d.well_formed) {
                    return false;
                }
                out.append(t_.data() + i_, d.length);
                i_ += d.length;
                continue;
            }
            if (!escape(out)) {
                return false;
            }
        }
    }

    bool escape(std::string& out) {
        ++i_;
        if (i_ >= t_.size()) {
            return false;
        }
        const char c = t_[i_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        char32_t cp = 0;
        if (!hex4(cp)) {
            return false;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false; // a low surrogate alone
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        return true;
    }
};

} // namespace

json parse(std::string_view text) {
    json out;
    if (Reader(text).document(out)) {
        return out;
    }
    return json::parse(text, nullptr, false);
}

} // namespace shell::message_json
