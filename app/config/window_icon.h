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

// The same drawing rendered for one size: a square PNG with an alpha channel.
struct IconImage {
    int size; // width and height in pixels
    std::span<const std::uint8_t> png;
};

// The drawing at every size a tray or a panel asks for, from 16 to 128 pixels (the 32 px one is
// window_icon_png()), smallest first, so that a tray showing the icon at 24 px on a screen of
// scale 2 gets an image of 48 pixels rather than a magnified one. Lives for the whole run.
std::span<const IconImage> icon_images();

} // namespace config
