// The update commands: the pages read the update status and start a forced check.
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "app/core/state.h"
#include "app/host/host.h"

namespace commands {

// The current update status.
UpdateStatus update_status(AppState& state);

// A forced check, awaited; its status (or the unchanged one when none could start).
asio::awaitable<UpdateStatus> check_for_updates(host::Host& app);

// Installs the ready release and restarts; replies only when it did not (or another install runs).
std::expected<void, std::string> install_update(host::Host& app);

} // namespace commands
