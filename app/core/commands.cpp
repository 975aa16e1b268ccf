#include "app/core/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <malloc.h>
#include <utility>

#include <fmt/format.h>

#include "app/core/command_table.h"
#include "app/core/commands_settings.h"
#include "app/core/commands_sheets.h"
#include "app/core/commands_updates.h"
#include "app/core/effects.h"
#include "app/core/line_results_json.h"
#include "app/core/local_time.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/core/text_edits.h"
#include "app/core/windows.h"

namespace commands {

namespace {

// A text of this many bytes or more is evaluated on the blocking pool rather than on the thread
// that delivered the call, so that no window waits for it; a smaller one is answered at once.
constexpr std::size_t LARGE_TEXT = 256 * 1024;

void start_evaluate(const Command& row, host::Call& call);
void start_save_sheet(const Command& row, host::Call& call);

// Every command, with how it runs and the function that does its work. A row's function reads
// its arguments by their types (command_table.h says how to add a command).
constexpr auto TABLE = std::to_array<Command>({
    Command{"evaluate", Runs::at_once, &start_evaluate, {"src", "sheetId", "lines"}, {}},
    command<Runs::at_once, get_settings>("get_settings"),
    command<Runs::task, update_settings>("update_settings", {"patch"}),
    command<Runs::task, suspend_shortcuts>("suspend_shortcuts", {"suspended"}),
    command<Runs::task, effects::shortcut_status>("shortcut_status"),
    command<Runs::task, list>("list_sheets"),
    command<Runs::task, initial>("initial_sheet"),
    command<Runs::task, current_sheet>("current_sheet"),
    command<Runs::task, create_sheet_inner>("create_sheet"),
    command<Runs::task, rename_sheet>("rename_sheet", {"id", "name"}),
    // The trash and the file manager are desktop services that may take seconds to answer:
    // blocking work, so that they never hold up a worker.
    command<Runs::blocking, delete_sheet>("delete_sheet", {"id"}),
    command<Runs::task, open_sheet>("open_sheet", {"id"}),
    Command{"save_sheet",
            Runs::blocking,
            &start_save_sheet,
            {"id", "text"},
            "Couldn't save the sheet: {}"},
    command<Runs::task, quick_add_to_sheet>("quick_add_to_sheet", {"line"}),
    // The picker keeps its call waiting while the user chooses: blocking work.
    command<Runs::blocking, choose_sheets_folder>("choose_sheets_folder", {},
                                                  "Couldn't use that folder: {}"),
    command<Runs::blocking, reveal_sheets_folder>("reveal_sheets_folder"),
    command<Runs::task, windows::open_settings>("open_settings"),
    command<Runs::task, windows::open_cheatsheet>("open_cheatsheet"),
    command<Runs::task, windows::toggle_main>("toggle_main_window"),
    command<Runs::task, windows::hide_quick>("hide_quick_panel"),
    command<Runs::task, update_status>("update_status"),
    command<Runs::task, check_for_updates>("check_for_updates"),
    command<Runs::blocking, install_update>("install_update", {},
                                            "Couldn't install the update: {}"),
});

// The lengths of the shortest and the longest name, so that a name of any other length is
// unknown without comparing it.
constexpr auto NAME_LENGTHS = [] {
    std::pair<std::size_t, std::size_t> lengths{TABLE[0].name.size(), TABLE[0].name.size()};
    for (const Command& row : TABLE) {
        lengths.first = std::min(lengths.first, row.name.size());
        lengths.second = std::max(lengths.second, row.name.size());
    }
    return lengths;
}();
static_assert(NAME_LENGTHS.first >= 8 && NAME_LENGTHS.second <= 20,
              "command names are 8 to 20 bytes long");

constexpr bool names_unique() {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        for (std::size_t j = i + 1; j < TABLE.size(); ++j) {
            if (TABLE[i].name == TABLE[j].name) {
                return false;
            }
        }
    }
    return true;
}
static_assert(names_unique(), "no two commands share a name");

const Command* find(std::string_view name) {
    if (name.size() < NAME_LENGTHS.first || name.size() > NAME_LENGTHS.second) {
        return nullptr;
    }
    for (const Command& row : TABLE) {
        if (row.name.size() == name.size() && row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// The options of an evaluation from the current settings.
EvalOptions evaluation_options(AppState& state) {
    EvalOptions options;
    auto settings = state::lock(state.current_settings);
    options.now = local_time::now();
    options.globals = settings->globals;
    options.decimals = std::uint32_t{settings->decimals};
    options.accept_both_separators = settings->accept_both_separators;
    options.kb_is_1024 = settings->kb_bytes == 1024;
    options.number_format = settings->number_format;
    options.date_format = settings->date_format;
    return options;
}

// Hands the page's newest text of a sheet over to the session (never its lock itself: that is
// held across file work, which the main thread must not wait for).
void record(std::optional<std::string_view> sheet_id, std::string_view src, AppState& state) {
    if (sheet_id) {
        state.session.evaluated(*sheet_id, src);
    }
}

// The reply to an evaluation: every line's result, or those of the lines the page asked for.
std::string reply_json(std::span<const LineResult> results,
                       std::optional<std::pair<std::size_t, std::size_t>> lines) {
    if (lines) {
        return line_results::window_json(results, {lines->first, lines->second});
    }
    return line_results::to_json(results);
}

// How long large evaluations must have stopped before the storage they no longer need goes.
constexpr auto SETTLE_AFTER = std::chrono::seconds(2);

// Whether a large evaluation started after `number`.
bool newer_than(AppState& state, std::uint64_t number) {
    std::lock_guard lock(state.large.lock);
    return state.large.counter != number;
}

// Once no large evaluation has followed `number` for a while, the evaluator lets go of the
// storage kept only for the next evaluation's allocations, and the memory freed (also by the
// saves and edits in between) goes back to the system: the allocator otherwise keeps it for its
// next allocations, tens of megabytes after a large text. Doing this after every evaluation
// instead would make each key in such a text wait for it.
void settle_when_idle(host::Runtime& runtime, std::shared_ptr<AppState> state,
                      std::uint64_t number) {
    runtime.spawn([](host::Runtime& runtime, std::shared_ptr<AppState> state,
                     std::uint64_t number) -> asio::awaitable<void> {
        co_await runtime.sleep(SETTLE_AFTER);
        if (newer_than(*state, number)) {
            co_return;
        }
        runtime.spawn_blocking([state = std::move(state), number] {
            std::lock_guard engine(state->large.engine);
            if (newer_than(*state, number)) {
                return;
            }
            state->large.evaluator.settle();
            ::malloc_trim(0);
        });
    }(runtime, std::move(state), number));
}

// Evaluates a large text on the blocking pool, unless a newer one of the same window came in
// meanwhile: then the call is answered, with no results, right after that newer one (the page
// shows only the newest evaluation's results).
void evaluate_large(const Command& row, host::Call& call, std::shared_ptr<AppState> state,
                    std::shared_ptr<const std::string> src, std::uint64_t number,
                    std::optional<std::pair<std::size_t, std::size_t>> lines) {
    auto& large = state->large;
    std::lock_guard engine(large.engine);
    {
        std::lock_guard lock(large.lock);
        auto& window = large.windows[call.window];
        if (window.newest != number) {
            if (window.answered > number) {
                call.reply.resolve_json("[]");
            } else {
                window.passed_over.push_back(std::move(call.reply));
            }
            return;
        }
    }
    std::string json;
    try {
        if (large.evaluator.trim()) {
            ::malloc_trim(0);
        }
        json = reply_json(
            large.evaluator.evaluate(line_results::reply_part(*src), evaluation_options(*state)),
            lines);
    } catch (const std::exception& failure) {
        row::reply_abnormal(row, call.reply, failure);
    }
    if (call.reply.pending()) {
        call.reply.resolve_json(std::move(json));
    }
    std::vector<host::Reply> passed_over;
    {
        std::lock_guard lock(large.lock);
        large.kept_for = call.window;
        auto& window = large.windows[call.window];
        window.answered = std::max(window.answered, number);
        passed_over.swap(window.passed_over);
    }
    for (auto& reply : passed_over) {
        reply.resolve_json("[]");
    }
    settle_when_idle(call.host.runtime(), std::move(state), number);
}

// After a small text from the window the large evaluator last kept its storage for: that
// storage (the text twice, its lines' trees and results, tens of megabytes) is let go on the
// blocking pool, unless a large text came in meanwhile and took it.
void release_large(const host::Call& call, std::shared_ptr<AppState> state) {
    {
        std::lock_guard lock(state->large.lock);
        if (state->large.kept_for != call.window) {
            return;
        }
        state->large.kept_for.clear();
    }
    call.host.runtime().spawn_blocking([state = std::move(state)] {
        auto& large = state->large;
        std::lock_guard engine(large.engine);
        {
            std::lock_guard lock(large.lock);
            if (!large.kept_for.empty()) {
                return;
            }
        }
        large.evaluator = SheetEvaluator();
        ::malloc_trim(0);
    });
}

// The reply to an evaluation sent as edits against a text the window no longer has kept: the
// page sends the whole text instead.
constexpr std::string_view NEEDS_TEXT = R"({"needsText":true})";

// The `version` argument: a whole number, or none when missing or null.
std::expected<std::optional<std::uint64_t>, std::string> version_of(const nlohmann::json& args,
                                                                    std::string_view command) {
    return args::optional_whole_number(args, command, "version");
}

// The `held` argument: absent (the reply is the array of results), or the number of the reply
// whose results the page holds, null for none (the reply is numbered, and holds only what
// changed against the held reply when the window's last numbered reply was that one).
std::expected<std::optional<std::optional<std::uint64_t>>, std::string>
held_of(const nlohmann::json& args, std::string_view command) {
    if (!args.contains("held")) {
        return std::nullopt;
    }
    const auto held = args::optional_whole_number(args, command, "held");
    if (!held) {
        return std::unexpected(held.error());
    }
    // Present: the number held, or none for null.
    return std::optional<std::optional<std::uint64_t>>(*held);
}

// The results of at most this many lines are kept for a window's next reply (a copy of each
// window's last results; the text of a small evaluation may have a hundred thousand lines).
constexpr std::size_t MAX_KEPT_RESULTS = 20'000;

// The numbered reply to the window (see `held_of`); the window's results are kept for its next,
// unless there are more than MAX_KEPT_RESULTS (its next reply is then whole again).
std::string numbered_reply(AppState& state, std::string_view window,
                           std::span<const LineResult> results, std::optional<std::uint64_t> held) {
    auto replied = state::lock(state.replied);
    const std::uint64_t number = ++replied->counter;
    auto& last = replied->windows[std::string(window)];
    std::string json = held && last.number != 0 && *held == last.number
                           ? line_results::changes_json(last.results, results, *held, number)
                           : line_results::numbered_json(results, number);
    if (results.size() <= MAX_KEPT_RESULTS) {
        last.number = number;
        last.results.assign(results.begin(), results.end());
    } else {
        last.number = 0;
        std::vector<LineResult>().swap(last.results);
    }
    return json;
}

// The `edits` argument, {"base": version, "changes": [[from, to, text], ...]}.
struct Edits {
    std::uint64_t base = 0;
    std::vector<text_edits::Change> changes;
};

std::expected<Edits, std::string> edits_of(const nlohmann::json& edits) {
    const auto base = edits.is_object() ? edits.find("base") : edits.end();
    const auto changes = edits.is_object() ? edits.find("changes") : edits.end();
    if (base != edits.end() && base->is_number_unsigned() && changes != edits.end()) {
        if (auto read = text_edits::read(*changes)) {
            return Edits{base->get<std::uint64_t>(), std::move(*read)};
        }
    }
    return std::unexpected(
        "The argument edits of command evaluate must be an object of a base version and its "
        "changes, each [from, to, text] in order");
}

// The text the window keeps under `version`, or null.
std::shared_ptr<const std::string> kept_text(AppState& state, std::string_view window,
                                             std::uint64_t version) {
    auto kept = state::lock(state.kept_texts);
    const auto found = kept->find(window);
    return found != kept->end() && found->second.version == version ? found->second.text : nullptr;
}

// The text of the window's kept version `base` with the edits made, or null when the window
// keeps no such version (or the edits don't fit it).
std::shared_ptr<const std::string> edited(AppState& state, std::string_view window,
                                          const Edits& edits) {
    const auto base = kept_text(state, window, edits.base);
    if (!base) {
        return nullptr;
    }
    auto text = text_edits::apply(*base, edits.changes);
    return text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
}

// Keeps the window's text under `version`, or forgets the window's kept text without one.
void keep(AppState& state, std::string_view window, std::optional<std::uint64_t> version,
          std::shared_ptr<const std::string> text) {
    auto kept = state::lock(state.kept_texts);
    if (version) {
        kept->insert_or_assign(std::string(window), AppState::KeptText{*version, std::move(text)});
    } else if (const auto found = kept->find(window); found != kept->end()) {
        kept->erase(found);
    }
}

// `evaluate`: the text, `sheetId` (text or null) and `lines`, the lines whose results the page
// wants (all when null or missing). The text is `src`, or `edits` against the text the window
// kept under their base version; with `version` the text is kept for the window's next edits.
// A small text is answered at once; a large one on the blocking pool.
void start_evaluate(const Command& row, host::Call& call) {
    const bool as_edits = !call.args.contains(row.keys[0]) && call.args.contains("edits");
    const auto src = as_edits ? std::expected<std::string_view, std::string>()
                              : args::text(call.args, row.name, row.keys[0]);
    if (!src) {
        call.reply.reject(src.error());
        return;
    }
    const auto sheet_id = args::optional_text(call.args, row.name, row.keys[1]);
    if (!sheet_id) {
        call.reply.reject(sheet_id.error());
        return;
    }
    const auto lines = args::optional_line_range(call.args, row.name, row.keys[2]);
    if (!lines) {
        call.reply.reject(lines.error());
        return;
    }
    const auto version = version_of(call.args, row.name);
    if (!version) {
        call.reply.reject(version.error());
        return;
    }
    const auto holds = held_of(call.args, row.name);
    if (!holds) {
        call.reply.reject(holds.error());
        return;
    }
    std::optional<Edits> edits;
    if (as_edits) {
        auto read = edits_of(call.args["edits"]);
        if (!read || !*version) {
            call.reply.reject(read ? "Command evaluate needs the argument version with edits"
                                   : read.error());
            return;
        }
        edits = std::move(*read);
    }
    auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    // The text, held when it is kept or goes to the blocking pool; otherwise a view of `src`.
    std::shared_ptr<const std::string> held;
    std::string_view text = *src;
    if (edits) {
        held = edited(*state, call.window, *edits);
        if (!held) {
            keep(*state, call.window, std::nullopt, nullptr);
            call.reply.resolve_json(std::string(NEEDS_TEXT));
            return;
        }
        text = *held;
    } else if (*version || text.size() >= LARGE_TEXT) {
        held = std::make_shared<const std::string>(
            std::move(call.args[row.keys[0]].get_ref<std::string&>()));
        text = *held;
    }
    keep(*state, call.window, *version, held);
    // No lines asked for: the text is only taken, not evaluated (a page sends a large text in
    // pieces so, each kept for the edits that bring the next).
    if (*lines && (*lines)->first == (*lines)->second) {
        record(*sheet_id, text, *state);
        call.reply.resolve_json(fmt::format(R"({{"from":{},"results":[]}})", (*lines)->first));
        return;
    }
    if (text.size() < LARGE_TEXT) {
        try {
            const auto& results = evaluate(text, *sheet_id, *state);
            call.reply.resolve_json(*holds && !*lines
                                        ? numbered_reply(*state, call.window, results, **holds)
                                        : reply_json(results, *lines));
        } catch (const std::exception& failure) {
            row::reply_abnormal(row, call.reply, failure);
        }
        release_large(call, std::move(state));
        return;
    }
    // Recorded here, in the order the calls came, so that the session always holds the newest.
    record(*sheet_id, text, *state);
    std::uint64_t number = 0;
    {
        std::lock_guard lock(state->large.lock);
        number = ++state->large.counter;
        state->large.windows[call.window].newest = number;
    }
    call.host.runtime().spawn_blocking([&row, owned = std::move(call), state = std::move(state),
                                        held = std::move(held), number, window = *lines]() mutable {
        evaluate_large(row, owned, std::move(state), std::move(held), number, window);
    });
}

// `save_sheet` with `version` (see below).
void start_save_kept(const Command& row, host::Call& call) {
    const auto id = args::text(call.args, row.name, row.keys[0]);
    if (!id) {
        call.reply.reject(id.error());
        return;
    }
    const auto version = version_of(call.args, row.name);
    if (!version || !*version) {
        call.reply.reject(version ? fmt::format("Command {} needs the argument text", row.name)
                                  : version.error());
        return;
    }
    auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    auto text = kept_text(*state, call.window, **version);
    if (!text) {
        call.reply.resolve_json(std::string(NEEDS_TEXT));
        return;
    }
    record(*id, *text, *state);
    call.host.runtime().spawn_blocking([&row, owned = std::move(call), state = std::move(state),
                                        text = std::move(text)]() mutable {
        try {
            const auto id = args::text(owned.args, row.name, row.keys[0]);
            row::reply_with(owned.reply, save_sheet(*state, *id, *text));
        } catch (const std::exception& failure) {
            row::reply_abnormal(row, owned.reply, failure);
        }
    });
}

// `save_sheet`: the text saved is the editor's newest text of the sheet, which the page may
// never have evaluated (a switch to another sheet right after a key saves at once and drops the
// waiting evaluation). It is handed over to the session here, in the order the calls came, as
// `evaluate` hands over its text; otherwise the session would keep the older evaluated text as
// unsaved edits, and opening the sheet again or the exit save would write it over the newer
// file. The save itself runs on the blocking pool. Instead of `text`, a page may send `version`:
// the text the calling window keeps under that version (sent for evaluation), so that a large
// text is not sent again to be saved; a version the window doesn't keep is answered with a
// request for the whole text.
void start_save_sheet(const Command& row, host::Call& call) {
    if (call.args.is_object() && call.args.contains("version") && !call.args.contains("text")) {
        start_save_kept(row, call);
        return;
    }
    const auto id = args::text(call.args, row.name, row.keys[0]);
    const auto text = args::text(call.args, row.name, row.keys[1]);
    if (id && text) {
        if (const auto state = call.host.state().try_get<AppState>()) {
            record(*id, *text, *state);
        }
    }
    row::start<Runs::blocking, save_sheet>(row, call);
}

} // namespace

namespace row {

void reply_abnormal(const Command& row, host::Reply& reply, const std::exception& failure) {
    if (row.abnormal.empty()) {
        reply.reject(fmt::format("{} failed: {}", row.name, failure.what()));
    } else {
        reply.reject(fmt::format(fmt::runtime(row.abnormal), failure.what()));
    }
}

} // namespace row

std::string not_ready_message() {
    return "The application is still starting";
}

bool is_command(std::string_view name) {
    return find(name) != nullptr;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const Command& row : TABLE) {
        out.push_back(row.name);
    }
    return out;
}

bool dispatch(host::Call& call) {
    const Command* row = find(call.command);
    if (!row) {
        return false;
    }
    row->start(*row, call);
    return true;
}

const std::vector<LineResult>& evaluate(std::string_view src,
                                        std::optional<std::string_view> sheet_id, AppState& state) {
    // The results of the last call have been replied; after a huge text, its storage and the
    // blocks its reply left behind go back to the system instead of waiting for one more.
    if (state.evaluator.trim()) {
        ::malloc_trim(0);
    }
    record(sheet_id, src, state);
    const EvalOptions options = evaluation_options(state);
    // Lines past those a reply holds are not evaluated at all.
    return state.evaluator.evaluate(line_results::reply_part(src), options);
}

Settings get_settings(AppState& state) {
    return state.settings();
}

} // namespace commands
