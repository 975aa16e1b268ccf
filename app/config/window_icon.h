#pragma once

// The program's icon compiled into the program, for the windows and the tray.

#include <cstddef>
#include <cstdint>
#include <span>

namespace config {

inline constexpr int kWindowIconSize = 32; // width and height in pixels

// The icon as a 32 × 32 PNG with an alpha channel, rendered at build time from the same drawing
// as the icons installed into the icon theme. The windows use it when the theme has no icon
// named after the application identifier (a run from the build folder); the tray shows it.
// Lives for the whole run.
std::span<const std::uint8_t> window_icon_png();

} // namespace config
