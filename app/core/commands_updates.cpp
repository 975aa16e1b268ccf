/*
 * Forwards each update command to the updates module or to the state's own status, adding only the
 * flag that forces a check.
 */
#include "app/core/commands_updates.h"

#include "app/core/updates.h"

namespace commands {

UpdateStatus update_status(AppState& state) {
    return state.updates.status();
}

asio::awaitable<UpdateStatus> check_for_updates(host::Host& app) {
    co_return co_await updates::check(app, true);
}

std::expected<void, std::string> install_update(host::Host& app) {
    return updates::install(app);
}

} // namespace commands
