// The desktop's screen as the core sees it: where the pointer is and which monitors there are,
// for placing a window under the pointer. Abstract so it can be replaced in tests
// (app/host/testing/fake_screen.h); the real implementation is the GTK host.
#pragma once

#include <cstdint>
#include <optional>

#include "app/host/result.h"

namespace host {

// A position on the desktop in physical pixels.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

// One monitor: its whole area in physical pixels and its scale factor.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

class Screen {
public:
    virtual ~Screen() = default;

    // Each may be called from any thread and waits for the event loop's answer (so never from a
    // main-thread caller that itself waits for a task). Each fails when the loop has ended or
    // the display cannot say.

    // The mouse pointer's position on the desktop.
    virtual Result<PhysicalPosition> cursor_position() = 0;
    // The monitor whose area contains the point, or nothing when none does.
    virtual Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) = 0;
    // The primary monitor, or nothing when the desktop has no monitor.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
};

} // namespace host
