#pragma once

// A stand-in for where the updater service comes from: a function the test sets.

#include <functional>
#include <memory>

#include "app/host/updater.h"

namespace host::testing {

class FakeUpdates : public virtual Updates {
public:
    // The updater service comes from this function when a test sets it; otherwise the role's
    // default (no updates in this shell).
    std::function<UpdateResult<std::shared_ptr<Updater>>()> updaters;

    UpdateResult<std::shared_ptr<Updater>> updater() override {
        if (updaters) {
            return updaters();
        }
        return Updates::updater();
    }
};

} // namespace host::testing
