#pragma once

// What the dispatcher and the command files share: the form of a command's task, the JSON of the
// `evaluate` reply and access to the parts of AppState behind their locks.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/state.h"
#include "app/host/call.h"
#include "app/host/host.h"
#include "engine/dates.h"
#include "engine/sheet.h"

namespace commands {

// One call as its task sees it: the application, the borrowed state (kept alive for the task),
// the command's name and arguments, and the reply channel, which the task answers once.
struct TaskCall {
    host::Host& host;
    std::shared_ptr<AppState> state;
    std::string_view command;
    const nlohmann::json& args;
    host::Reply reply;
};

// A command's task: reads its arguments, runs the command's body and replies.
using Task = void (*)(TaskCall& call);

// Runs a task on the current (worker) thread: borrows the state, and turns anything the body
// throws into a failure reply instead of taking the worker down.
void run_task(Task task, host::Host& host, std::string_view command, const nlohmann::json& args,
              host::Reply reply);

// The wall-clock time of the system time zone, as a date and time without a zone.
dates::DateTime local_now();

// The reply to a call that arrives before the application state exists.
std::string not_ready_message();

// The compact JSON array of line results: the reply of `evaluate`.
std::string line_results_json(const std::vector<LineResult>& results);

namespace tasks {
void list_sheets(TaskCall& call);
void initial_sheet(TaskCall& call);
void current_sheet(TaskCall& call);
void create_sheet(TaskCall& call);
void rename_sheet(TaskCall& call);
void delete_sheet(TaskCall& call);
void open_sheet(TaskCall& call);
void save_sheet(TaskCall& call);
void quick_add_to_sheet(TaskCall& call);
} // namespace tasks

} // namespace commands
