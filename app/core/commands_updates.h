// The update commands: the pages read the update status and start a forced check.
#pragma once

#include <asio/awaitable.hpp>

#include "app/core/state.h"
#include "app/host/host.h"

namespace commands {

// The current update status.
UpdateStatus update_status(AppState& state);

// A forced check, awaited; its status (or the unchanged one when none could start).
asio::awaitable<UpdateStatus> check_for_updates(host::Host& app);

} // namespace commands
