#include "app/core/commands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/core/command_args.h"
#include "app/core/command_table.h"
#include "app/core/commands_evaluate.h"
#include "app/core/commands_settings.h"
#include "app/core/commands_sheets.h"
#include "app/core/commands_updates.h"
#include "app/core/effects.h"
#include "app/core/settings.h"
#include "app/core/state.h"
#include "app/core/windows.h"

namespace commands {

namespace {

void start_save_sheet(const Command& row, host::Call& call);

// The pages' document protocol: `evaluate` and `save_sheet` with a version (window_documents.h).
constexpr Command EVALUATE_DOCUMENT =
    command<Runs::at_once, evaluate_document>("evaluate", {"sheetId", "version", "text", "want"});
constexpr Command SAVE_KEPT_TEXT =
    command<Runs::at_once, save_kept_text>("save_sheet", {"id", "version", "folder"});

// Every command, with how it runs and the function that does its work. A row's function reads
// its arguments by their types (command_table.h says how to add a command).
constexpr auto TABLE = std::to_array<Command>({
    // Small texts at once, large ones on the blocking pool (commands_evaluate.h).
    command<Runs::at_once, evaluate_plain>("evaluate", {"src", "sheetId"})
        .with_form("version", &EVALUATE_DOCUMENT),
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
            {"id", "text", "folder"},
            "Couldn't save the sheet: {}",
            {},
            nullptr}
        .with_form("version", &SAVE_KEPT_TEXT),
    command<Runs::task, quick_add_to_sheet>("quick_add_to_sheet", {"line"}),
    // The picker keeps its call waiting while the user chooses: blocking work.
    command<Runs::blocking, choose_sheets_folder>("choose_sheets_folder", {},
                                                  "Couldn't use that folder: {}"),
    command<Runs::blocking, reveal_sheets_folder>("reveal_sheets_folder"),
    command<Runs::blocking, kept_texts>("kept_texts"),
    command<Runs::blocking, reveal_kept_texts>("reveal_kept_texts"),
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

// Hands a saved text over to the session as its sheet's newest editor text, unless it comes from
// a sheet of a folder the page is leaving (`folder`, when given, is not the sheets folder): it
// belongs to no sheet the session knows, whatever its id.
void record_save(const Command& row, const host::Call& call, std::string_view id,
                 std::string_view text, AppState& state) {
    const auto folder = args::optional_text(call.args, row.name, row.keys[2]);
    if (folder && from_folder_left(*folder, state.folder())) {
        return;
    }
    state.session.evaluated(id, text);
}

// `save_sheet`: the text saved is the editor's newest text of the sheet, which the page may
// never have evaluated (a switch to another sheet right after a key saves at once and drops the
// waiting evaluation). It is handed over to the session here, in the order the calls came, as
// `evaluate` hands over its text; otherwise the session would keep the older evaluated text as
// unsaved edits, and opening the sheet again or the exit save would write it over the newer
// file. The save itself runs on the blocking pool.
void start_save_sheet(const Command& row, host::Call& call) {
    const auto id = args::text(call.args, row.name, row.keys[0]);
    const auto text = args::text(call.args, row.name, row.keys[1]);
    if (id && text) {
        if (const auto state = call.host.state().try_get<AppState>()) {
            record_save(row, call, *id, *text, *state);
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
    const Command* found = find(call.command);
    if (!found) {
        return false;
    }
    const Command& row = found->for_arguments(call.args);
    row.start(row, call);
    return true;
}

Settings get_settings(AppState& state) {
    return state.settings();
}

} // namespace commands
