#include "app/core/json_read.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

using nlohmann::json;

namespace json_read {

namespace {

// Deeper nesting than this is refused; the reader's message names the position of the bracket
// that goes too deep.
constexpr std::size_t MAX_DEPTH = 128;

// Builds the value from the parser's events, like the library's own builder, but refuses nesting
// deeper than MAX_DEPTH and keeps the parser's error instead of throwing it.
class Builder final : public nlohmann::json_sax<json> {
public:
    json root;
    bool too_deep = false;
    std::optional<std::string> error;
    std::size_t error_offset = 0;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& key) override {
        // A repeated key finds its earlier slot, so the last occurrence wins.
        slot_ = &(*stack_.back())[key];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::json::exception& ex) override {
        error = reason(ex, last_token);
        error_offset = position;
        return false;
    }

private:
    std::vector<json*> stack_;
    json* slot_ = nullptr;

    json* place(json&& value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    template <class V> bool put(V&& value) {
        place(json(std::forward<V>(value)));
        return true;
    }

    bool open(json&& container) {
        if (stack_.size() >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    // The library's message without its prefix and without the text of the token it stopped at
    // (which can be as long as the whole file).
    static std::string reason(const nlohmann::json::exception& ex, const std::string& last_token) {
        if (ex.id == 406) {
            return "number out of range";
        }
        std::string_view text = ex.what();
        if (const auto close = text.find("] "); close != std::string_view::npos) {
            text.remove_prefix(close + 2);
        }
        if (text.starts_with("parse error")) {
            if (const auto colon = text.find(": "); colon != std::string_view::npos) {
                text.remove_prefix(colon + 2);
            }
        }
        std::string out(text);
        const std::string read = "; last read: '" + last_token + "'";
        if (const auto at = out.find(read); at != std::string::npos) {
            out.erase(at, read.size());
        }
        return out;
    }
};

// The byte offset just past the bracket that opens nesting level MAX_DEPTH + 1. Only called when
// the text up to that bracket was read without fault, so strings are skipped correctly.
std::size_t too_deep_offset(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) {
                return i + 1;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// " at line L column C" for the fault whose last byte read ends at the offset (1-based line and
// byte column; column 0 when the fault follows a line break).
std::string position_of(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const auto before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto last_break = before.rfind('\n');
    const auto column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
    return fmt::format(" at line {} column {}", line, column);
}

} // namespace

std::expected<json, std::string> parse(std::string_view text) {
    Builder builder;
    if (json::sax_parse(text.begin(), text.end(), &builder)) {
        return std::move(builder.root);
    }
    if (builder.too_deep) {
        return std::unexpected("recursion limit exceeded" +
                               position_of(text, too_deep_offset(text)));
    }
    return std::unexpected(builder.error.value_or("invalid JSON") +
                           position_of(text, builder.error_offset));
}

} // namespace json_read
