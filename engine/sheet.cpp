#include "engine/sheet.h"

#include "engine/eval.h"
#include "engine/lexer.h"
#include "engine/parser.h"
#include "utf8/utf8.h"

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

// The result of a line that shows no text (empty, header, comment), in `r`, which may hold
// the result of an earlier evaluation.
void plain(LineResult& r, LineKind kind) {
    r.kind = kind;
    r.display.reset();
    r.error.reset();
    r.copy.reset();
}

void failed(LineResult& r, std::string_view message) {
    r.kind = LineKind::Error;
    r.display.reset();
    r.copy.reset();
    if (r.error) {
        r.error->assign(message);
    } else {
        r.error.emplace(message);
    }
}

void failed(LineResult& r, const error::Error& e) {
    failed(r, e.to_string());
}

// Calls `f` with every line of `text` as `lines` splits it.
template <class F> void for_each_line(std::string_view text, F&& f) {
    for (;;) {
        const auto nl = text.find('\n');
        auto piece = text.substr(0, nl);
        while (!piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        f(piece);
        if (nl == std::string_view::npos) {
            return;
        }
        text.remove_prefix(nl + 1);
    }
}

// How many lines `for_each_line` gives: one more than there are "\n"s.
std::size_t line_count(std::string_view text) {
    std::size_t count = 1;
    for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        ++count;
    }
    return count;
}

} // namespace

std::string_view line_kind_text(LineKind kind) {
    switch (kind) {
    case LineKind::Empty:
        return "empty";
    case LineKind::Header:
        return "header";
    case LineKind::Comment:
        return "comment";
    case LineKind::Value:
        return "value";
    case LineKind::Error:
        return "error";
    }
    return {};
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_line(text, [&](std::string_view line) { out.push_back(line); });
    return out;
}

namespace {

// Storage kept from line to line, so that lexing and parsing allocate only when a line needs
// more room than any before it.
struct Buffers {
    std::vector<lexer::Token> tokens;
    parser::NodePool nodes;
};

// One line evaluated into `r`, which may hold the result of an earlier evaluation: its texts
// are overwritten in place, keeping their capacity.
void evaluate_into(std::string_view line, eval::Env& env, const EvalOptions& options,
                   Buffers& buffers, LineResult& r) {
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) {
        env.block.clear();
        return plain(r, LineKind::Empty);
    }
    if (trimmed.front() == '#') {
        env.block.clear();
        return plain(r, LineKind::Header);
    }
    auto code = line.substr(0, comment_start(line));
    if (const auto colon = code.find(':'); colon != std::string_view::npos) {
        if (is_label(trim_white_space(code.substr(0, colon)))) {
            code.remove_prefix(colon + 1);
        }
    }
    if (trim_white_space(code).empty()) {
        return plain(r, LineKind::Comment);
    }
    if (code.size() > MAX_LINE_BYTES) {
        return failed(r, LINE_TOO_LONG_MESSAGE);
    }
    if (auto lexed =
            lexer::lex(code, options.accept_both_separators, options.number_format, buffers.tokens);
        !lexed) {
        return failed(r, lexed.error());
    }
    auto parsed = parser::parse_line(buffers.tokens, buffers.nodes);
    if (!parsed) {
        return failed(r, parsed.error());
    }
    auto value = env.eval_line(*parsed);
    if (!value) {
        return failed(r, value.error());
    }
    r.kind = LineKind::Value;
    r.error.reset();
    std::string& display = r.display ? *r.display : r.display.emplace();
    format::format_value(*value, options.decimals, options.number_format, options.date_format,
                         display, r.copy);
}

// Calls `f` with every line of `text` that ends within MAX_SHEET_BYTES (all of them when the
// text is no longer) and returns how many there were.
template <class F> std::size_t for_each_evaluated_line(std::string_view text, F&& f) {
    if (text.size() > MAX_SHEET_BYTES) {
        // The line that ends exactly at the limit (its break is the byte after) is still in.
        const auto nl = text.substr(0, MAX_SHEET_BYTES + 1).rfind('\n');
        if (nl == std::string_view::npos) {
            return 0;
        }
        text = text.substr(0, nl);
    }
    std::size_t count = 0;
    for_each_line(text, [&](std::string_view line) {
        f(line);
        ++count;
    });
    return count;
}

// The globals, then `text`, into `results` (resized to one entry per line, entries reused).
void evaluate_all(std::string_view text, const EvalOptions& options, Buffers& buffers,
                  std::vector<LineResult>& results) {
    eval::Env env(options.now, options.kb_is_1024);
    buffers.tokens.reserve(32);
    if (!options.globals.empty()) {
        LineResult dropped;
        for_each_evaluated_line(options.globals, [&](std::string_view line) {
            evaluate_into(line, env, options, buffers, dropped);
        });
    }
    env.prev.reset();
    env.block.clear();
    results.resize(line_count(text));
    std::size_t i = 0;
    for_each_evaluated_line(text, [&](std::string_view line) {
        evaluate_into(line, env, options, buffers, results[i++]);
    });
    // Every line beyond the limit, without looking at it.
    for (; i < results.size(); ++i) {
        failed(results[i], SHEET_TOO_LONG_MESSAGE);
    }
}

} // namespace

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

LineResult evaluate_line(std::string_view line, eval::Env& env, const EvalOptions& options) {
    Buffers buffers;
    LineResult r;
    evaluate_into(line, env, options, buffers, r);
    return r;
}

std::vector<LineResult> evaluate_sheet(std::string_view text, const EvalOptions& options) {
    Buffers buffers;
    std::vector<LineResult> results;
    evaluate_all(text, options, buffers, results);
    return results;
}

struct SheetEvaluator::Scratch {
    Buffers buffers;
};

SheetEvaluator::SheetEvaluator() : scratch_(std::make_unique<Scratch>()) {}
SheetEvaluator::~SheetEvaluator() = default;
SheetEvaluator::SheetEvaluator(SheetEvaluator&&) noexcept = default;
SheetEvaluator& SheetEvaluator::operator=(SheetEvaluator&&) noexcept = default;

const std::vector<LineResult>& SheetEvaluator::evaluate(std::string_view text,
                                                        const EvalOptions& options) {
    if (!scratch_) {
        scratch_ = std::make_unique<Scratch>();
    }
    evaluate_all(text, options, scratch_->buffers, results_);
    return results_;
}

bool SheetEvaluator::trim() {
    // The tokens and nodes are bounded by the longest line evaluated, MAX_LINE_BYTES; the
    // results grow with the sheet.
    if (results_.capacity() <= KEEP_LINES) {
        return false;
    }
    std::vector<LineResult>().swap(results_);
    return true;
}

std::vector<LineResult> SheetEvaluator::take_results() {
    return std::move(results_);
}
