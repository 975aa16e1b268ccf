/*
 * Pairs each plain window function, which forwards to the windows module, with a task of the same
 * name that calls it and then settles the page's reply.
 */
#include "app/core/commands_windows.h"

#include "app/core/commands_internal.h"
#include "app/core/windows.h"

namespace commands {

std::expected<void, std::string> open_settings(host::Host& app) {
    return windows::open_settings(app);
}

std::expected<void, std::string> open_cheatsheet(host::Host& app) {
    return windows::open_cheatsheet(app);
}

void toggle_main_window(host::Host& app) {
    windows::toggle_main(app);
}

void hide_quick_panel(host::Host& app) {
    windows::hide_quick(app);
}

namespace tasks {

namespace {

// Success carries no value, so it resolves as JSON `null`; a failure rejects with the operation's
// message as it stands.
void reply(host::Reply& reply, const std::expected<void, std::string>& done) {
    if (done) {
        reply.resolve_json("null");
    } else {
        reply.reject(done.error());
    }
}

} // namespace

void open_settings(TaskCall& call) {
    // Without `commands::` the name would find this task itself, which takes a TaskCall.
    reply(call.reply, commands::open_settings(call.host));
}

void open_cheatsheet(TaskCall& call) {
    reply(call.reply, commands::open_cheatsheet(call.host));
}

void toggle_main_window(TaskCall& call) {
    commands::toggle_main_window(call.host);
    call.reply.resolve_json("null");
}

void hide_quick_panel(TaskCall& call) {
    commands::hide_quick_panel(call.host);
    call.reply.resolve_json("null");
}

} // namespace tasks

} // namespace commands
