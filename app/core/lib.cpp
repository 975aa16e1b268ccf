#include "app/core/lib.h"

#include <memory>

#include "app/core/state.h"
#include "app/shell/state_registry.h"

namespace lib {

shell::Result<void> setup(shell::Host& app, std::string_view app_id) {
    auto state = AppState::init(app_id);
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    app.state().manage(std::shared_ptr<AppState>(std::move(*state)));
    return {};
}

} // namespace lib
