// What the tests of the commands that keep editor texts share: the application state over a
// temporary folder, the sheet "Open" known to the session, behind a fake host.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/core/fake_host_test_support.h"
#include "app/core/state.h"
#include "app/core/store_test_support.h"

namespace command_test {

class StateTest : public testing::Test {
protected:
    StateTest() {
        state_ =
            std::make_shared<AppState>(Settings::defaults(dir_ / "sheets"), dir_ / "config", false);
        host_.state().manage(state_);
        state::lock(state_->session)->loaded("Open", "disk text");
    }

    // The editor text the session holds for the sheet, if any.
    std::optional<std::string> edits(const std::string& id) {
        const auto session = state::lock(state_->session);
        const SheetState* found = session->find(id);
        return found && found->edits ? std::optional<std::string>(*found->edits) : std::nullopt;
    }

    store_test::TempDir dir_;
    fake::Host host_;
    std::shared_ptr<AppState> state_;
};

} // namespace command_test
