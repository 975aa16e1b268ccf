#include "app/core/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/core/command_args.h"
#include "app/core/commands_internal.h"
#include "app/core/commands_windows.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/host/runtime.h"
#include "app/host/state_registry.h"

namespace commands {

dates::DateTime local_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                              day{unsigned(local.tm_mday)}};
    // A leap second (tm_sec 60) is held at the last second of the minute.
    const auto time = hours{local.tm_hour} + minutes{local.tm_min} +
                      seconds{std::min(local.tm_sec, 59)} + nanoseconds{now.tv_nsec};
    return dates::DateTime{sys_days{date}, duration_cast<nanoseconds>(time)};
}

namespace {

using nlohmann::json;

void reply_evaluate(host::Call& call) {
    const auto src = args::text(call.args, call.command, "src");
    if (!src) {
        call.reply.reject(src.error());
        return;
    }
    const auto sheet_id = args::optional_text(call.args, call.command, "sheetId");
    if (!sheet_id) {
        call.reply.reject(sheet_id.error());
        return;
    }
    const auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    const auto results = evaluate(*src, *sheet_id, *state);
    call.reply.resolve_json(line_results_json(results));
}

void reply_get_settings(host::Call& call) {
    const auto state = call.host.state().try_get<AppState>();
    if (!state) {
        call.reply.reject(not_ready_message());
        return;
    }
    call.reply.resolve_json(settings::to_compact_json(state->settings()));
}

// How a command is answered: at once on the delivering thread, or as a task that owns the call.
struct Entry {
    std::string_view name;
    void (*at_once)(host::Call& call) = nullptr;
    Task task = nullptr;
};

// Every command built so far. Names are compared byte for byte; each is 8 to 20 bytes long.
constexpr auto TABLE = std::to_array<Entry>({
    {"evaluate", reply_evaluate, nullptr},
    {"get_settings", reply_get_settings, nullptr},
    {"list_sheets", nullptr, tasks::list_sheets},
    {"initial_sheet", nullptr, tasks::initial_sheet},
    {"current_sheet", nullptr, tasks::current_sheet},
    {"create_sheet", nullptr, tasks::create_sheet},
    {"rename_sheet", nullptr, tasks::rename_sheet},
    {"delete_sheet", nullptr, tasks::delete_sheet},
    {"open_sheet", nullptr, tasks::open_sheet},
    {"save_sheet", nullptr, tasks::save_sheet},
    {"quick_add_to_sheet", nullptr, tasks::quick_add_to_sheet},
    {"open_settings", nullptr, tasks::open_settings},
    {"open_cheatsheet", nullptr, tasks::open_cheatsheet},
    {"toggle_main_window", nullptr, tasks::toggle_main_window},
    {"hide_quick_panel", nullptr, tasks::hide_quick_panel},
});

constexpr std::size_t SHORTEST_NAME = 8;
constexpr std::size_t LONGEST_NAME = 20;

const Entry* find(std::string_view name) {
    if (name.size() < SHORTEST_NAME || name.size() > LONGEST_NAME) {
        return nullptr;
    }
    for (const Entry& entry : TABLE) {
        if (entry.name.size() == name.size() && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

std::string line_results_json(const std::vector<LineResult>& results) {
    return to_json(results);
}

std::string not_ready_message() {
    return "The application is still starting";
}

void run_task(Task task, host::Host& host, std::string_view command, const json& args,
              host::Reply reply) {
    auto state = host.state().try_get<AppState>();
    if (!state) {
        reply.reject(not_ready_message());
        return;
    }
    TaskCall call{host, std::move(state), command, args, std::move(reply)};
    try {
        task(call);
    } catch (const std::exception& failure) {
        // A command reports its failures as values; this is the last resort for the
        // unexpected (memory exhausted, a library's exception), so the page still gets an
        // answer and the worker lives on.
        call.reply.reject(fmt::format("{} failed: {}", command, failure.what()));
    }
}

bool is_command(std::string_view name) {
    return find(name) != nullptr;
}

bool dispatch(host::Call& call) {
    const Entry* entry = find(call.command);
    if (!entry) {
        return false;
    }
    if (entry->at_once) {
        entry->at_once(call);
        return true;
    }
    // The task owns the call from here on: arguments, reply and the application handle, which
    // lives for the whole run.
    call.host.runtime().spawn([task = entry->task, &host = call.host, name = entry->name,
                               arguments = std::move(call.args),
                               reply = std::move(call.reply)]() mutable {
        run_task(task, host, name, arguments, std::move(reply));
    });
    return true;
}

std::vector<LineResult> evaluate(std::string_view src, std::optional<std::string_view> sheet_id,
                                 AppState& state) {
    if (sheet_id) {
        auto session = state::lock(state.session);
        session->evaluated(*sheet_id, src);
    }
    EvalOptions options;
    {
        auto settings = state::lock(state.current_settings);
        options.now = local_now();
        options.globals = settings->globals;
        options.decimals = std::uint32_t{settings->decimals};
        options.accept_both_separators = settings->accept_both_separators;
        options.kb_is_1024 = settings->kb_bytes == 1024;
        options.number_format = settings->number_format;
        options.date_format = settings->date_format;
    }
    return evaluate_sheet(src, options);
}

} // namespace commands
