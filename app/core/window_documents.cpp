/*
 * Keeps each window's last text and last results, so that calls and replies can carry differences
 * only. A call's text is read by from_argument and stored by take, evaluate_lines hands the
 * results wanted to a callback, and reply turns results into JSON and remembers them. A large
 * evaluation takes a number from queue, runs in evaluate_large, and afterwards settle_when_idle
 * frees memory if that number is still the newest. Code that needs both mutexes takes engine_
 * first and lock_ second; the reverse order could deadlock.
 */
#include "app/core/window_documents.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <malloc.h>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "app/core/command_args.h"
#include "app/core/line_results_json.h"
#include "expected/try.h"

namespace window_documents {

namespace {

std::string bad_argument(std::string_view command, std::string_view key, std::string_view what) {
    return fmt::format("The argument {} of command {} must be {}", key, command, what);
}

// The first `count` lines of `text` (all of it when it has no more), and how many lines that is.
std::pair<std::string_view, std::size_t> first_lines(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    std::size_t lines = 1;
    while (true) {
        // After a final line break `at` equals the size, and there is nothing left to search.
        const void* found =
            at < text.size() ? std::memchr(text.data() + at, '\n', text.size() - at) : nullptr;
        if (!found) {
            return {text, lines};
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (lines == count) {
            return {text.substr(0, end), lines};
        }
        at = end + 1;
        ++lines;
    }
}

} // namespace

std::expected<DocumentText, std::string>
DocumentText::from_argument(nlohmann::json* value, std::string_view command, std::string_view key) {
    // Moving the text out spares a copy of a possibly large string, but the call's argument no
    // longer holds it afterwards.
    if (value && value->is_string()) {
        return DocumentText{std::move(value->get_ref<std::string&>()), std::nullopt, {}};
    }
    if (value && value->is_object()) {
        const auto base = value->find("base");
        const auto changes = value->find("changes");
        // A missing key, a bad version and unreadable changes all fall through to the one message
        // below; the error from text_edits::read is not passed on.
        if (base != value->end() && changes != value->end()) {
            const auto version = commands::args::whole_number(*base);
            auto read = text_edits::read(*changes);
            if (version && read) {
                return DocumentText{{}, *version, std::move(*read)};
            }
        }
    }
    return std::unexpected(bad_argument(
        command, key,
        "a text, or an object of a base version and its changes, each [from, to, text] in order"));
}

std::expected<Want, std::string>
Want::from_argument(nlohmann::json* value, std::string_view command, std::string_view key) {
    if (!value || value->is_null()) {
        return Want{};
    }
    if (!value->is_object()) {
        return std::unexpected(bad_argument(command, key, "an object of lines and since"));
    }
    return Want{TRY(commands::args::optional_line_range(*value, command, "lines")),
                TRY(commands::args::optional_whole_number(*value, command, "since"))};
}

void evaluate_lines(SheetEvaluator& evaluator, std::string_view text, const EvalOptions& options,
                    std::optional<std::pair<std::size_t, std::size_t>> lines,
                    const std::function<void(const Results&)>& take) {
    // Also covers a reversed range. `take` is still called, once as on the other paths, so the
    // caller has results to reply with.
    if (lines && lines->first >= lines->second) {
        // No line wanted (a text on its way in pieces): nothing to evaluate.
        take(Results{lines->first, {}, 0});
        return;
    }
    const auto [part, count] =
        first_lines(text, lines ? lines->second : std::numeric_limits<std::size_t>::max());
    // The range is clipped to the lines that exist. For a text of 3 lines, [2, 5) becomes [2, 3),
    // and [7, 9) becomes the empty [3, 3), so the reply's first line can be lower than the one
    // asked for.
    const std::size_t end = lines ? std::min(lines->second, count) : count;
    const std::size_t first = lines ? std::min(lines->first, end) : 0;
    std::size_t widest = 0;
    if (count <= SheetEvaluator::KEEP_LINES) {
        const auto& all = evaluator.evaluate(part, options);
        // Goes over the lines above `first` as well, so the width also reflects results that the
        // reply does not hold.
        for (const LineResult& r : all) {
            widest = std::max(widest, line_results::column_width(r));
        }
        // The subspan relies on the evaluator giving one result for each line that first_lines
        // counted.
        take(Results{first, std::span(all).subspan(first, end - first), widest});
        return;
    }
    std::vector<LineResult> wanted;
    wanted.reserve(end - first);
    std::size_t line = 0;
    evaluate_sheet_each(part, options, [&](const LineResult& r) {
        widest = std::max(widest, line_results::column_width(r));
        if (line >= first && line < end) {
            wanted.push_back(r);
        }
        ++line;
    });
    // `wanted` ends with this function, so `take` must use the results up or copy them before it
    // returns.
    take(Results{first, wanted, widest});
}

void give_back_memory() {
    ::malloc_trim(0);
}

SharedText Documents::take(std::string_view window, std::uint64_t version, DocumentText text) {
    SharedText base;
    if (text.base) {
        // kept() locks lock_ itself, so this has to come before the lock below; the mutex is not
        // recursive. Holding the shared pointer keeps the base alive while the changes are applied
        // outside the lock, even if another call replaces it.
        base = kept(window, *text.base);
    }
    SharedText out;
    if (!text.base) {
        out = std::make_shared<const std::string>(std::move(text.whole));
    } else if (base) {
        if (auto made = text_edits::apply(*base, text.changes)) {
            out = std::make_shared<const std::string>(std::move(*made));
        }
    }
    SharedText dropped; // let go of outside the lock: it may be a large text's last holder
    std::lock_guard lock(lock_);
    auto& entry = windows_[std::string(window)];
    // The old text goes even when `out` is null. If version 4 is kept and changes against 3 come
    // in, the window then keeps nothing, and later changes against 4 fail too until a whole text
    // arrives.
    dropped = std::exchange(entry.text, out);
    entry.version = out ? version : 0;
    return out;
}

SharedText Documents::kept(std::string_view window, std::uint64_t version) const {
    std::lock_guard lock(lock_);
    const auto found = windows_.find(window);
    return found != windows_.end() && found->second.text && found->second.version == version
               ? found->second.text
               : nullptr;
}

std::string Documents::reply(std::string_view window, const Results& results,
                             std::optional<std::uint64_t> since) {
    // Held while the JSON is written, because the differences are taken from the remembered
    // results, which the code below then overwrites.
    std::lock_guard lock(lock_);
    const std::uint64_t number = ++replies_;
    auto& entry = windows_[std::string(window)];
    // If the last reply was 8 and the page still holds 7, it gets the results whole, since those
    // of 7 are gone. Numbers start at 1 and 0 marks results not remembered; without the test for
    // 0, a `since` of 0 would be compared against an empty list.
    std::string json =
        since && entry.replied != 0 && *since == entry.replied && entry.replied_from == results.from
            ? line_results::changes_json(number, *since, results.from, entry.replied_results,
                                         results.results, results.widest)
            : line_results::document_json(number, results.from, results.results, results.widest);
    if (results.results.size() <= MAX_KEPT_RESULTS) {
        entry.replied = number;
        entry.replied_from = results.from;
        entry.replied_results.assign(results.results.begin(), results.results.end());
    } else {
        entry.replied = 0;
        // Swapping with an empty vector frees the storage, which clear() would keep.
        std::vector<LineResult>().swap(entry.replied_results);
    }
    return json;
}

std::uint64_t Documents::queue(std::string_view window) {
    std::lock_guard lock(lock_);
    windows_[std::string(window)].newest = ++queued_;
    return queued_;
}

// Compares with the counter shared by all windows, so a large evaluation queued by another window
// counts as well.
bool Documents::newer_than(std::uint64_t number) {
    std::lock_guard lock(lock_);
    return queued_ != number;
}

void Documents::evaluate_large(std::shared_ptr<Documents> self, host::Runtime& runtime,
                               std::string window, std::uint64_t number, host::Reply reply,
                               const std::function<std::string(SheetEvaluator&)>& evaluate) {
    std::lock_guard engine(self->engine_);
    {
        std::lock_guard lock(self->lock_);
        auto& entry = self->windows_[window];
        // Say 5 and then 6 are queued for one window. If 5 gets the engine first, its reply is set
        // aside until 6 has been answered; if 6 went first, `answered` is already 6 and 5 is told
        // at once.
        if (entry.newest != number) {
            if (entry.answered > number) {
                reply.resolve_json(std::string(line_results::SUPERSEDED));
            } else {
                entry.passed_over.push_back(std::move(reply));
            }
            return;
        }
    }
    try {
        reply.resolve_json(evaluate(self->large_));
    } catch (const std::exception& failure) {
        reply.reject(fmt::format("evaluate failed: {}", failure.what()));
    }
    // The replies are taken out under the lock and sent after it is released. This also happens
    // when the evaluation failed, so the calls set aside do not stay unanswered.
    std::vector<host::Reply> passed_over;
    {
        std::lock_guard lock(self->lock_);
        self->kept_for_ = window;
        auto& entry = self->windows_[window];
        entry.answered = std::max(entry.answered, number);
        passed_over.swap(entry.passed_over);
    }
    for (auto& each : passed_over) {
        each.resolve_json(std::string(line_results::SUPERSEDED));
    }
    settle_when_idle(std::move(self), runtime, number);
}

// Once no large evaluation has followed `number` for a while, the large evaluator lets go of the
// storage kept only for the next evaluation's allocations, and the memory freed (also by the
// saves and edits in between) goes back to the system. Doing this after every evaluation instead
// would make each key in such a text wait for it.
void Documents::settle_when_idle(std::shared_ptr<Documents> self, host::Runtime& runtime,
                                 std::uint64_t number) {
    // The lambda captures nothing on purpose: a coroutine's parameters are kept in its frame,
    // while captures would live in the temporary closure, which is gone when the sleep ends. The
    // runtime is only referenced and must outlive the wait.
    runtime.spawn([](std::shared_ptr<Documents> self, host::Runtime& runtime,
                     std::uint64_t number) -> asio::awaitable<void> {
        co_await runtime.sleep(SETTLE_AFTER);
        if (self->newer_than(number)) {
            co_return;
        }
        // Waiting for engine_ can take as long as a whole evaluation, so it is done on the
        // blocking pool and not in the coroutine.
        runtime.spawn_blocking([self = std::move(self), number] {
            std::lock_guard engine(self->engine_);
            // Asked again because another evaluation may have been queued while this job waited
            // for a thread or for the engine.
            if (self->newer_than(number)) {
                return;
            }
            self->large_.settle();
            give_back_memory();
        });
    }(std::move(self), runtime, number));
}

void Documents::release_large(std::shared_ptr<Documents> self, host::Runtime& runtime,
                              std::string_view window) {
    {
        std::lock_guard lock(self->lock_);
        if (self->kept_for_ != window) {
            return;
        }
        // Cleared right away, so the window's further small texts return above instead of each
        // starting a job.
        self->kept_for_.clear();
    }
    runtime.spawn_blocking([self = std::move(self)] {
        std::lock_guard engine(self->engine_);
        {
            std::lock_guard lock(self->lock_);
            // A large evaluation that finished before this job got the engine has set the name
            // again, and its storage is then left alone.
            if (!self->kept_for_.empty()) {
                return;
            }
        }
        self->large_ = SheetEvaluator();
        give_back_memory();
    });
}

} // namespace window_documents
