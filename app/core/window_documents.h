#pragma once

// Each window's document on the core's side of the pages' evaluation protocol: the text the
// window sent last, kept under the version number the page gave it (so that the window's next
// call sends only its edits, and a save may name the text by its version); the results of the
// window's last reply (so that the next reply holds only what changed); the newest-only queue of
// its large evaluations; and the evaluators these use, with the settling of their memory once
// typing stops.
//
// The protocol, beside the plain `evaluate` {src, sheetId} that answers every line's result:
//
//   evaluate {"sheetId": id or null, "version": n,
//             "text": the whole text | {"base": m, "changes": [[from, to, inserted], ...]},
//             "want": {"lines": [first, end] or null, "since": k or null}}
//
// `text` is the whole text, or the changes that turn the text the window keeps under version m
// into the new one (positions in UTF-16 code units of the text m, in order); either way the
// result is kept under n. `want.lines` are the lines whose results the page shows (null: every
// line); `want.since` the number of the reply whose results the page holds. Replies:
//
//   {"number", "from", "length", "results", "widest"}            the results of the lines wanted
//   {"number", "from", "length", "since", "changed", "widest"}   only what changed since reply k
//   {"superseded": true}   a newer call of the window came in; this one's results would not show
//   {"needsText": true}    the window keeps no text m (or the changes don't fit it): send it whole
//
// (line_results_json.h writes them.) `save_sheet` {"id", "version"} saves the text the window
// keeps under that version, or answers {"needsText": true} and saves nothing.
//
// Where the text is evaluated is the core's business: a small one at once on the thread that
// delivered the call, a large one on the blocking pool, the same replies either way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/session.h"
#include "app/core/text_edits.h"
#include "app/host/call.h"
#include "app/host/runtime.h"
#include "engine/sheet.h"

namespace window_documents {

// A text of this many bytes or more is evaluated on the blocking pool, so that no window waits
// for it; a smaller one is answered at once.
inline constexpr std::size_t LARGE_TEXT = 256 * 1024;

// The `text` argument: the whole text, or changes against the text kept under `base`.
struct DocumentText {
    std::string whole; // without `base`
    std::optional<std::uint64_t> base;
    std::vector<text_edits::Change> changes; // views into the call's arguments

    // Reads the argument (`value` null when missing); the whole text is moved out of it.
    static std::expected<DocumentText, std::string>
    from_argument(nlohmann::json* value, std::string_view command, std::string_view key);
};

// The `want` argument: the lines [first, end) whose results the page shows (every line when
// none), and the number of the reply whose results it holds, if any.
struct Want {
    std::optional<std::pair<std::size_t, std::size_t>> lines;
    std::optional<std::uint64_t> since;

    static std::expected<Want, std::string>
    from_argument(nlohmann::json* value, std::string_view command, std::string_view key);
};

// An evaluation's results for the lines a reply holds: from line `from` on, and the widest
// result's column width among the lines evaluated.
struct Results {
    std::size_t from = 0;
    std::span<const LineResult> results;
    std::size_t widest = 0;
};

// Evaluates the lines of `text` that the lines wanted need (those up to the last one wanted; a
// line's result depends on the lines above it only) and calls `take` with the results of the
// lines wanted. With `evaluator` for up to SheetEvaluator::KEEP_LINES lines, so that a key
// re-evaluates little; past that one line at a time without keeping the lines not wanted, so
// that the memory follows the lines wanted rather than the text.
void evaluate_lines(SheetEvaluator& evaluator, std::string_view text, const EvalOptions& options,
                    std::optional<std::pair<std::size_t, std::size_t>> lines,
                    const std::function<void(const Results&)>& take);

// Gives the memory freed since back to the system: the allocator otherwise keeps it for its
// next allocations, tens or hundreds of megabytes after a large text.
void give_back_memory();

class Documents {
public:
    // How long large evaluations must have stopped before the storage they no longer need goes.
    static constexpr auto SETTLE_AFTER = std::chrono::seconds(2);
    // The results of at most this many lines are kept for a window's next reply.
    static constexpr std::size_t MAX_KEPT_RESULTS = 20'000;

    // The text the window's call means, kept from now on under `version` in place of the
    // window's earlier text; null when its changes are against a version the window doesn't keep
    // or don't fit that text (the window then keeps nothing).
    SharedText take(std::string_view window, std::uint64_t version, DocumentText text);
    // The text the window keeps under `version`, or null.
    SharedText kept(std::string_view window, std::uint64_t version) const;

    // The reply to the window with `results`: what changed since the reply `since` when that
    // was the window's last and started at the same line, else the results whole. Remembered as
    // the window's last reply (without its results past MAX_KEPT_RESULTS lines).
    std::string reply(std::string_view window, const Results& results,
                      std::optional<std::uint64_t> since);

    // The main thread's evaluator, for small texts (main thread only).
    SheetEvaluator& at_once() { return at_once_; }

    // Large texts, on the blocking pool, one at a time, each window's newest only. `queue`
    // numbers a window's large evaluation (on the thread that delivered the call, in call
    // order). `evaluate_large` runs on the blocking pool: unless a newer evaluation of the
    // window came in meanwhile (the call is then answered "superseded", at once or right after
    // the newer one), `evaluate` runs with the large evaluator and its reply goes out; the
    // storage it kept is settled once the window's large evaluations stop for SETTLE_AFTER.
    std::uint64_t queue(std::string_view window);
    static void evaluate_large(std::shared_ptr<Documents> self, host::Runtime& runtime,
                               std::string window, std::uint64_t number, host::Reply reply,
                               const std::function<std::string(SheetEvaluator&)>& evaluate);
    // After a small text from `window`: when the large evaluator keeps its storage for that
    // window's earlier large text, it lets it go (on the blocking pool).
    static void release_large(std::shared_ptr<Documents> self, host::Runtime& runtime,
                              std::string_view window);

    // For tests: holds every large evaluation back while the lock lives; and how many tree
    // nodes the large evaluator keeps.
    std::unique_lock<std::mutex> hold_large() { return std::unique_lock(engine_); }
    std::size_t large_kept_nodes() {
        std::lock_guard engine(engine_);
        return large_.kept_nodes();
    }

private:
    struct Window {
        // The text kept, and its version.
        std::uint64_t version = 0;
        SharedText text;
        // The window's last reply: its number, first line and results.
        std::uint64_t replied = 0;
        std::size_t replied_from = 0;
        std::vector<LineResult> replied_results;
        // The number of the window's newest large evaluation, and of the newest answered.
        std::uint64_t newest = 0;
        std::uint64_t answered = 0;
        // Older calls passed over for a newer one that still runs; answered right after it.
        std::vector<host::Reply> passed_over;
    };

    // Whether a large evaluation was queued after `number`.
    bool newer_than(std::uint64_t number);
    static void settle_when_idle(std::shared_ptr<Documents> self, host::Runtime& runtime,
                                 std::uint64_t number);

    SheetEvaluator at_once_;
    // Held for one whole large evaluation: the large evaluator is used by one at a time.
    std::mutex engine_;
    SheetEvaluator large_;
    // Guards what follows; held only for a look-up or an update, never across the engine.
    mutable std::mutex lock_;
    std::map<std::string, Window, std::less<>> windows_;
    std::uint64_t replies_ = 0; // the number of the last reply to any window
    std::uint64_t queued_ = 0;  // the number of the last large evaluation queued
    // The window whose large text the large evaluator keeps its storage for; empty for none.
    std::string kept_for_;
};

} // namespace window_documents
