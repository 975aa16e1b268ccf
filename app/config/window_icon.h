#pragma once

// The default window icon, compiled into the program: the shell gives it to every window.

#include <cstddef>
#include <cstdint>
#include <span>

namespace config {

inline constexpr int kWindowIconSize = 32; // width and height in pixels
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

// 32 × 32 pixels, RGBA with 8 bits a channel, not premultiplied, rows top to bottom with no
// padding (a row is 128 bytes). Lives for the whole run.
std::span<const std::uint8_t, kWindowIconBytes> default_window_icon();

} // namespace config
