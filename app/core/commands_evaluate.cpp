#include "app/core/commands_evaluate.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/core/command_table.h"
#include "app/core/commands.h"
#include "app/core/commands_sheets.h"
#include "app/core/line_results_json.h"
#include "app/core/local_time.h"
#include "app/core/state.h"
#include "app/host/state_registry.h"

namespace commands {

namespace {

using window_documents::Documents;
using window_documents::LARGE_TEXT;

// Hands the page's newest text of a sheet over to the session (never its lock itself: that is
// held across file work, which the main thread must not wait for). The session refers to the
// text; it copies nothing.
void record(std::optional<std::string_view> sheet_id, SharedText text, AppState& state) {
    if (sheet_id) {
        state.session.evaluated(*sheet_id, std::move(text));
    }
}

// The state's documents, kept alive with the state for work that outlives the call.
std::shared_ptr<Documents> documents_of(std::shared_ptr<AppState> state) {
    return std::shared_ptr<Documents>(state, &state->documents);
}

std::string failed(const std::exception& failure) {
    return fmt::format("evaluate failed: {}", failure.what());
}

} // namespace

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

const std::vector<LineResult>& evaluate(std::string_view src,
                                        std::optional<std::string_view> sheet_id, AppState& state) {
    // The results of the last call have been replied; after a text of many lines, its storage
    // and the blocks its reply left behind go back to the system instead of waiting for one more.
    if (state.documents.at_once().trim()) {
        window_documents::give_back_memory();
    }
    if (sheet_id) {
        record(sheet_id, std::make_shared<const std::string>(src), state);
    }
    return state.documents.at_once().evaluate(src, evaluation_options(state));
}

void evaluate_plain(host::Call& call, std::string_view src,
                    std::optional<std::string_view> sheet_id) {
    auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    if (src.size() < LARGE_TEXT) {
        call.reply.resolve_json(line_results::to_json(evaluate(src, sheet_id, *state)));
        return;
    }
    // Taken out of the arguments, not copied: src views it until then.
    auto text =
        std::make_shared<const std::string>(std::move(call.args["src"].get_ref<std::string&>()));
    // Recorded here, in the order the calls came, so that the session always holds the newest.
    record(sheet_id, text, *state);
    call.host.runtime().spawn_blocking([reply = std::move(call.reply), state = std::move(state),
                                        text = std::move(text)]() mutable {
        try {
            std::string out = "[";
            evaluate_sheet_each(*text, evaluation_options(*state), [&](const LineResult& r) {
                if (out.size() > 1) {
                    out += ',';
                }
                line_results::append_json(out, r);
            });
            out += ']';
            reply.resolve_json(std::move(out));
        } catch (const std::exception& failure) {
            reply.reject(failed(failure));
        }
        window_documents::give_back_memory();
    });
}

void evaluate_document(host::Call& call, std::optional<std::string_view> sheet_id,
                       std::uint64_t version, window_documents::DocumentText text,
                       window_documents::Want want) {
    auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    Documents& documents = state->documents;
    SharedText src = documents.take(call.window, version, std::move(text));
    if (!src) {
        call.reply.resolve_json(std::string(line_results::NEEDS_TEXT));
        return;
    }
    record(sheet_id, src, *state);
    const auto evaluate = [&documents, state = state.get(), src, want,
                           window = call.window](SheetEvaluator& evaluator) {
        std::string json;
        window_documents::evaluate_lines(evaluator, *src, evaluation_options(*state), want.lines,
                                         [&](const window_documents::Results& results) {
                                             json = documents.reply(window, results, want.since);
                                         });
        return json;
    };
    if (src->size() < LARGE_TEXT) {
        call.reply.resolve_json(evaluate(documents.at_once()));
        Documents::release_large(documents_of(state), call.host.runtime(), call.window);
        return;
    }
    const std::uint64_t number = documents.queue(call.window);
    call.host.runtime().spawn_blocking([&runtime = call.host.runtime(), evaluate, number,
                                        window = call.window, reply = std::move(call.reply),
                                        state = std::move(state)]() mutable {
        Documents::evaluate_large(documents_of(state), runtime, window, number, std::move(reply),
                                  evaluate);
    });
}

void save_kept_text(host::Call& call, std::string_view id, std::uint64_t version,
                    std::optional<std::string_view> folder) {
    auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    SharedText text = state->documents.kept(call.window, version);
    if (!text) {
        call.reply.resolve_json(std::string(line_results::NEEDS_TEXT));
        return;
    }
    // Handed over in the order the calls came, as a plain save's text is; a text from a folder
    // being left belongs to no sheet the session knows.
    if (!from_folder_left(folder, state->folder())) {
        record(id, text, *state);
    }
    call.host.runtime().spawn_blocking(
        [&events = call.host, reply = std::move(call.reply), state = std::move(state),
         id = std::string(id), text = std::move(text),
         from = folder ? std::optional<std::string>(*folder) : std::nullopt]() mutable {
            try {
                const auto saved =
                    save_sheet(events, *state, id, *text,
                               from ? std::optional<std::string_view>(*from) : std::nullopt);
                if (saved) {
                    reply.resolve_json("null");
                } else {
                    reply.reject(saved.error());
                }
            } catch (const std::exception& failure) {
                reply.reject(fmt::format("Couldn't save the sheet: {}", failure.what()));
            }
        });
}

} // namespace commands
