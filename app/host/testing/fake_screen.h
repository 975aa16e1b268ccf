/*
 * Answers come straight from the public fields, under the journal's lock, unless the query's name
 * is in `failing`. Queries leave no entry in the journal.
 */
#pragma once

// A stand-in for the screen: the pointer and the monitors are what the test sets.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/host/screen.h"
#include "app/host/testing/journal.h"

namespace host::testing {

class FakeScreen : public virtual Screen, public virtual Journal {
public:
    // Being a Result, this can also hold an error of the test's own wording, where `failing` gives
    // only "refused".
    Result<PhysicalPosition> cursor = PhysicalPosition{0, 0};
    std::vector<Monitor> monitors;
    std::optional<Monitor> primary;

    Result<PhysicalPosition> cursor_position() override {
        std::lock_guard lock(mutex_);
        if (fails("cursor_position")) {
            return std::unexpected("refused");
        }
        return cursor;
    }
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition p) override {
        std::lock_guard lock(mutex_);
        if (fails("monitor_from_point")) {
            return std::unexpected("refused");
        }
        // The first match in list order wins. Right and bottom edges are exclusive: with x 1920
        // and width 1920, 3839 is inside and 3840 is not. Subtracting in 64 bits keeps distant
        // coordinates from overflowing.
        for (const auto& m : monitors) {
            if (p.x >= m.x && p.y >= m.y && p.x - std::int64_t{m.x} < m.width &&
                p.y - std::int64_t{m.y} < m.height) {
                return m;
            }
        }
        // A point outside the monitors is a success holding nothing, not an error.
        return std::optional<Monitor>{};
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        std::lock_guard lock(mutex_);
        if (fails("primary_monitor")) {
            return std::unexpected("refused");
        }
        return primary;
    }
};

} // namespace host::testing
