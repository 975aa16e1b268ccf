#include "engine/sheet.h"

#include "engine/eval.h"
#include "engine/lexer.h"
#include "engine/parser.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>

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

// What the text of a line alone decides: the kind of line, and for a calculation its code
// (what is left once the label and the comment are cut).
enum class Shape : std::uint8_t { Empty, Header, Comment, TooLong, Calculation };

struct Code {
    Shape shape;
    std::string_view code;
};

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

// The value a result's text was formatted from, when the result still shows it.
struct Shown {
    eval::Value value;
    bool valid = false;
};

// A line's value (or its error) into `r`. With `shown` (the value r last showed, under the
// same format options), a value identical to it keeps r's text as it is: re-evaluating an
// edited sheet then formats only the lines whose values changed.
void show(const std::expected<eval::Value, error::Error>& value, const EvalOptions& options,
          LineResult& r, Shown* shown) {
    if (!value) {
        if (shown) {
            shown->valid = false;
        }
        return failed(r, value.error());
    }
    if (shown && shown->valid && r.kind == LineKind::Value && identical(shown->value, *value)) {
        return;
    }
    r.kind = LineKind::Value;
    r.error.reset();
    std::string& display = r.display ? *r.display : r.display.emplace();
    format::format_value(*value, options.decimals, options.number_format, options.date_format,
                         display, r.copy);
    if (shown) {
        shown->value = *value;
        shown->valid = true;
    }
}

// A line that shows no value (empty, header, comment) in `r`; an empty line or a header also
// ends the block. False for the shapes the caller evaluates.
bool shows_no_value(Shape shape, eval::Env& env, LineResult& r) {
    switch (shape) {
    case Shape::Empty:
        env.block.clear();
        plain(r, LineKind::Empty);
        return true;
    case Shape::Header:
        env.block.clear();
        plain(r, LineKind::Header);
        return true;
    case Shape::Comment:
        plain(r, LineKind::Comment);
        return true;
    case Shape::TooLong:
    case Shape::Calculation:
        break;
    }
    return false;
}

// One line evaluated into `r`, which may hold the result of an earlier evaluation: its texts
// are overwritten in place, keeping their capacity.
void evaluate_into(std::string_view line, eval::Env& env, const EvalOptions& options,
                   Buffers& buffers, LineResult& r) {
    const Code c = code_of(line);
    if (shows_no_value(c.shape, env, r)) {
        return;
    }
    if (c.shape == Shape::TooLong) {
        return failed(r, LINE_TOO_LONG_MESSAGE);
    }
    if (auto lexed = lexer::lex(c.code, options.accept_both_separators, options.number_format,
                                buffers.tokens);
        !lexed) {
        return failed(r, lexed.error());
    }
    auto parsed = parser::parse_line(buffers.tokens, buffers.nodes, env.names());
    if (!parsed) {
        return failed(r, parsed.error());
    }
    show(env.eval_line(*parsed), options, r, nullptr);
}

// The lines of the last evaluation, made ready for the next: what each line's text alone
// decides, lexed and parsed. That depends on nothing but the text and the number style, so a
// line found again (most lines of a sheet re-evaluated after an edit) is only evaluated. The
// lines around an edit are found without being looked at, the few it touched by position;
// their trees lie in one pool in line order, so that evaluating them reads memory front to back.
class PreparedLines {
public:
    struct Line {
        std::uint32_t at = 0;   // where the line starts in the text
        std::uint32_t size = 0; // its length in bytes
        Shape shape = Shape::Empty;
        bool parsed = false; // a calculation that parsed; otherwise errors_[error] when failed
        bool may_be_derived = false;
        bool uses_earlier_lines = false;
        std::uint32_t target = parser::Names::NONE; // the target's slot in names()
        std::uint32_t weight = 0;                   // the nodes it may hold in the pool, at most
        std::uint32_t error = 0;
        const parser::Expr* expr = nullptr;
    };

    // Prepares the lines of `text` (the part of a sheet that is evaluated, or none) under
    // `options`. Lines prepared in another number style go; so does the pool when most of it
    // holds lines no longer met. The lines before the first byte an edit changed, and after the
    // last, are taken as they were without looking at them again; those between are matched
    // by position, before and after an edit that added or removed lines.
    void prepare(std::optional<std::string_view> text, const EvalOptions& options,
                 Buffers& buffers) {
        if (options.accept_both_separators != accept_both_ ||
            options.number_format != number_format_ || made_ > 2 * live_ + 4096) {
            clear();
            accept_both_ = options.accept_both_separators;
            number_format_ = options.number_format;
        }
        live_ = 0;
        if (text && !lines_.empty() && *text == text_) {
            // Nothing changed: every line stays as it was.
            return count_live();
        }
        old_text_.swap(text_);
        old_lines_.swap(lines_);
        lines_.clear();
        if (!text) {
            text_.clear();
            return;
        }
        text_.assign(*text);
        const std::string_view now(text_);
        const std::string_view before(old_text_);
        const std::size_t old_count = old_lines_.size();

        // A line is the same when it and its break lie before the first change.
        const std::size_t same = common_run(before, now, false);
        std::size_t kept = 0;
        if (old_count > 1) {
            kept = static_cast<std::size_t>(
                std::partition_point(old_lines_.begin() + 1, old_lines_.end(),
                                     [&](const Line& next) { return next.at <= same; }) -
                old_lines_.begin() - 1);
        }
        lines_.assign(old_lines_.begin(), old_lines_.begin() + static_cast<std::ptrdiff_t>(kept));
        const std::size_t from = kept < old_count ? old_lines_[kept].at : 0;

        // A line is the same, moved, when it and the break before it lie after the last
        // change (counted from the ends, never reaching back into the lines kept above).
        const std::size_t tail = common_run(before.substr(from), now.substr(from), true);
        const auto first_after = static_cast<std::size_t>(
            std::partition_point(old_lines_.begin() + static_cast<std::ptrdiff_t>(kept),
                                 old_lines_.end(),
                                 [&](const Line& l) { return l.at < before.size() - tail + 1; }) -
            old_lines_.begin());
        const std::ptrdiff_t moved =
            static_cast<std::ptrdiff_t>(now.size()) - static_cast<std::ptrdiff_t>(before.size());
        // The changed lines end at the break before the first line after the change.
        const std::size_t to =
            first_after < old_count
                ? static_cast<std::size_t>(old_lines_[first_after].at + moved - 1)
                : now.size();
        const std::string_view changed = now.substr(from, to - from);
        const std::size_t changed_count = line_count(changed);
        shift_ = static_cast<std::ptrdiff_t>(changed_count) -
                 static_cast<std::ptrdiff_t>(first_after - kept);
        for_each_line(changed, [&](std::string_view line) { next(line, options, buffers); });
        for (std::size_t j = first_after; j < old_count; ++j) {
            lines_.push_back(old_lines_[j]);
            lines_.back().at = static_cast<std::uint32_t>(old_lines_[j].at + moved);
        }
        count_live();
    }

    // The lines of the text prepare was given, in order.
    const std::vector<Line>& lines() const { return lines_; }

    // The message of a prepared line that failed.
    const std::string& error(const Line& l) const { return errors_[l.error]; }

    // The names of the prepared lines' variables, by which an evaluation numbers them. They go
    // with the lines, so an evaluation must be begun before anything is parsed with them.
    parser::Names& names() { return names_; }

    void clear() {
        lines_.clear();
        old_lines_.clear();
        text_.clear();
        old_text_.clear();
        errors_.clear();
        nodes_.clear();
        names_.clear();
        made_ = 0;
        live_ = 0;
    }

    // Lets go of everything, storage included.
    void release() {
        clear();
        *this = PreparedLines();
    }

    std::size_t kept_nodes() const { return made_; }

private:
    // The next line of the text, `line` (a view into text_), found among the old lines or
    // prepared.
    void next(std::string_view line, const EvalOptions& options, Buffers& buffers) {
        const auto at = static_cast<std::uint32_t>(line.data() - text_.data());
        const std::size_t i = lines_.size();
        const Line* found = match(i, line);
        if (!found && shift_ != 0) {
            const auto j = static_cast<std::ptrdiff_t>(i) - shift_;
            if (j >= 0) {
                found = match(static_cast<std::size_t>(j), line);
            }
        }
        Line& l = found ? lines_.emplace_back(*found) : prepare_line(line, options, buffers);
        l.at = at;
    }

    void count_live() {
        for (const Line& l : lines_) {
            live_ += l.weight;
        }
    }

    const Line* match(std::size_t j, std::string_view line) const {
        if (j >= old_lines_.size()) {
            return nullptr;
        }
        const Line& old = old_lines_[j];
        if (old.size != line.size() ||
            std::string_view(old_text_).substr(old.at, old.size) != line) {
            return nullptr;
        }
        return &old;
    }

    Line& prepare_line(std::string_view line, const EvalOptions& options, Buffers& buffers) {
        Line& l = lines_.emplace_back();
        l.size = static_cast<std::uint32_t>(line.size());
        const Code c = code_of(line);
        l.shape = c.shape;
        if (c.shape == Shape::TooLong) {
            return failed(l, std::string(LINE_TOO_LONG_MESSAGE));
        }
        if (c.shape != Shape::Calculation) {
            return l;
        }
        if (auto lexed = lexer::lex(c.code, options.accept_both_separators, options.number_format,
                                    buffers.tokens);
            !lexed) {
            return failed(l, lexed.error().to_string());
        }
        l.weight = static_cast<std::uint32_t>(buffers.tokens.size()) + 2;
        made_ += l.weight;
        // The root goes first among the line's nodes, where evaluation starts: a tree made
        // root last was read from its end backwards, out of step with the processor's
        // prefetching, and re-evaluating a long sheet waited on memory at every line.
        nodes_.reserve(buffers.tokens.size() + 2);
        parser::Expr* root = nodes_.make(parser::Expr::Number{});
        auto parsed = parser::parse_line_adding(buffers.tokens, nodes_, names_);
        if (!parsed) {
            return failed(l, parsed.error().to_string());
        }
        l.parsed = true;
        l.may_be_derived = parsed->may_be_derived;
        l.uses_earlier_lines = parsed->uses_earlier_lines;
        if (parsed->target) {
            l.target = names_.add(*parsed->target);
        }
        *root = std::move(parsed->expr);
        l.expr = root;
        return l;
    }

    Line& failed(Line& l, std::string message) {
        ++l.weight; // its message
        ++made_;
        l.error = static_cast<std::uint32_t>(errors_.size());
        errors_.push_back(std::move(message));
        return l;
    }

    std::string text_, old_text_;
    std::vector<Line> lines_, old_lines_;
    std::ptrdiff_t shift_ = 0; // lines added (or removed, below 0) since the last evaluation
    parser::NodePool nodes_;
    parser::Names names_;
    std::vector<std::string> errors_;
    std::size_t made_ = 0; // the weight of every line prepared into the pool
    std::size_t live_ = 0; // of the lines of the evaluation under way
    bool accept_both_ = true;
    NumberFormat number_format_ = NumberFormat::En;
};

// What a sheet evaluator keeps beyond its results: the prepared lines, and the value each
// result shows, with the options they were formatted under.
struct Reuse {
    PreparedLines lines;
    std::vector<Shown> shown; // one per result
    std::uint32_t decimals = 0;
    NumberFormat number_format = NumberFormat::En;
    DateFormat date_format = DateFormat::Long;

    void begin(const EvalOptions& options) {
        if (options.decimals != decimals || options.number_format != number_format ||
            options.date_format != date_format) {
            forget_shown();
            decimals = options.decimals;
            number_format = options.number_format;
            date_format = options.date_format;
        }
    }

    void forget_shown() {
        for (Shown& s : shown) {
            s.valid = false;
        }
    }
};

// One prepared line of the sheet evaluated into `r` as evaluate_into evaluates its text.
void evaluate_prepared(const PreparedLines::Line& p, const PreparedLines& lines, eval::Env& env,
                       const EvalOptions& options, LineResult& r, Shown& shown) {
    if (p.parsed) {
        const auto value = env.eval_line(*p.expr, p.target, p.may_be_derived, p.uses_earlier_lines);
        return show(value, options, r, &shown);
    }
    shown.valid = false;
    if (shows_no_value(p.shape, env, r)) {
        return;
    }
    failed(r, lines.error(p));
}

// The part of `text` whose lines are evaluated: every line that ends within MAX_SHEET_BYTES
// (all of them when the text is no longer), or none when not even the first does.
std::optional<std::string_view> evaluated_part(std::string_view text) {
    if (text.size() <= MAX_SHEET_BYTES) {
        return text;
    }
    // The line that ends exactly at the limit (its break is the byte after) is still in.
    const auto nl = text.substr(0, MAX_SHEET_BYTES + 1).rfind('\n');
    if (nl == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(0, nl);
}

// Calls `f` with every line of `text` that ends within MAX_SHEET_BYTES.
template <class F> void for_each_evaluated_line(std::string_view text, F&& f) {
    if (const auto part = evaluated_part(text)) {
        for_each_line(*part, f);
    }
}

// The globals, then `text`, into `results` (resized to one entry per line, entries reused),
// with what `reuse` keeps from earlier evaluations when there is one.
void evaluate_all(std::string_view text, const EvalOptions& options, Buffers& buffers,
                  std::vector<LineResult>& results, Reuse* reuse) {
    const auto part = evaluated_part(text);
    // The lines beyond the limit, which are not looked at.
    const std::size_t beyond =
        part ? (part->size() < text.size() ? line_count(text.substr(part->size() + 1)) : 0)
             : line_count(text);
    buffers.tokens.reserve(32);
    if (reuse) {
        // First, as it may let the prepared lines and their names go.
        reuse->begin(options);
        reuse->lines.prepare(part, options, buffers);
        results.resize(reuse->lines.lines().size() + beyond);
        reuse->shown.resize(results.size());
    } else {
        results.resize(line_count(text));
    }
    parser::Names fresh_names;
    eval::Env env(options.now, options.kb_is_1024, reuse ? reuse->lines.names() : fresh_names);
    if (!options.globals.empty()) {
        LineResult dropped;
        for_each_evaluated_line(options.globals, [&](std::string_view line) {
            evaluate_into(line, env, options, buffers, dropped);
        });
    }
    env.prev.reset();
    env.block.clear();
    std::size_t i = 0;
    if (reuse) {
        for (const PreparedLines::Line& p : reuse->lines.lines()) {
            evaluate_prepared(p, reuse->lines, env, options, results[i], reuse->shown[i]);
            ++i;
        }
    } else {
        for_each_evaluated_line(text, [&](std::string_view line) {
            evaluate_into(line, env, options, buffers, results[i]);
            ++i;
        });
    }
    for (; i < results.size(); ++i) {
        failed(results[i], SHEET_TOO_LONG_MESSAGE);
        if (reuse) {
            reuse->shown[i].valid = false;
        }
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
    evaluate_all(text, options, buffers, results, nullptr);
    return results;
}

struct SheetEvaluator::Scratch {
    Buffers buffers;
    Reuse reuse;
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
    evaluate_all(text, options, scratch_->buffers, results_, &scratch_->reuse);
    return results_;
}

bool SheetEvaluator::trim() {
    // The tokens and nodes are bounded by the longest line evaluated, MAX_LINE_BYTES; the
    // results, the values they show and the prepared lines grow with the sheet.
    if (results_.capacity() <= KEEP_LINES) {
        return false;
    }
    std::vector<LineResult>().swap(results_);
    if (scratch_) {
        std::vector<Shown>().swap(scratch_->reuse.shown);
        scratch_->reuse.lines.release();
    }
    return true;
}

std::vector<LineResult> SheetEvaluator::take_results() {
    if (scratch_) {
        scratch_->reuse.forget_shown();
    }
    return std::move(results_);
}

std::size_t SheetEvaluator::kept_nodes() const {
    return scratch_ ? scratch_->reuse.lines.kept_nodes() : 0;
}
