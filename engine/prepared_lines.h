#pragma once

// The cache of a sheet evaluator: the lines of its last evaluation, lexed and parsed, ready for
// the next one.

#include "engine/parser.h"
#include "engine/sheet.h"
#include "engine/sheet_lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheet_lines {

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
        bool kept = true;    // false: a calculation whose tree was not kept, parsed again each time
        bool may_be_derived = false;
        bool uses_earlier_lines = false;
        std::uint32_t target = parser::Names::NONE; // the target's slot in names()
        std::uint32_t weight = 0;                   // the nodes it may hold in the pool, at most
        std::uint32_t error = 0;
        const parser::Expr* expr = nullptr;
    };

    // At most `keep_nodes` tree nodes are kept: the lines prepared beyond them are looked at
    // for their shape only and parsed again at every evaluation.
    explicit PreparedLines(std::size_t keep_nodes = SIZE_MAX) : keep_nodes_(keep_nodes) {}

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

    // The text of a prepared line.
    std::string_view text(const Line& l) const {
        return std::string_view(text_).substr(l.at, l.size);
    }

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
        *this = PreparedLines(keep_nodes_);
    }

    std::size_t kept_nodes() const { return made_; }

    // Lets go of the storage kept only to spare the next evaluation its allocations: the text
    // and lines before the last (the next ones are built in their place), room the text no
    // longer needs, and trees and a node pool made for many more nodes than the last
    // evaluation's lines hold, as after a text of long calculations replaced by one of short
    // lines; those lines are then parsed again at the next evaluation. Tells whether it let go
    // of anything.
    bool settle() {
        const bool spare = old_text_.capacity() > SETTLED_SPARE ||
                           text_.capacity() > text_.size() + SETTLED_SPARE ||
                           old_lines_.capacity() * sizeof(Line) > SETTLED_SPARE;
        std::string().swap(old_text_);
        std::vector<Line>().swap(old_lines_);
        text_.shrink_to_fit();
        lines_.shrink_to_fit();
        if (made_ > 2 * live_ + 4096 || nodes_.capacity() > 4 * live_ + SETTLED_SPARE_NODES) {
            release();
            return true;
        }
        return spare;
    }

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
        const auto weight = static_cast<std::uint32_t>(buffers.tokens.size()) + 2;
        if (made_ + weight > keep_nodes_) {
            // A huge text's trees would cost many times its size; past the bound they are
            // made for one evaluation only.
            l.kept = false;
            return l;
        }
        l.weight = weight;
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
    // Below these, storage is not worth letting go of when settling.
    static constexpr std::size_t SETTLED_SPARE = 1 << 20;
    static constexpr std::size_t SETTLED_SPARE_NODES = 1 << 16;
    parser::NodePool nodes_;
    parser::Names names_;
    std::vector<std::string> errors_;
    std::size_t keep_nodes_ = SIZE_MAX;
    std::size_t made_ = 0; // the weight of every line prepared into the pool
    std::size_t live_ = 0; // of the lines of the evaluation under way
    bool accept_both_ = true;
    NumberFormat number_format_ = NumberFormat::En;
};

} // namespace sheet_lines
