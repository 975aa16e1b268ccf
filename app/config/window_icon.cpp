#include "app/config/window_icon.h"

#include <array>

namespace config {
namespace {

// A rounded square in the accent blue with a white equals sign, drawn at compile time.
constexpr std::array<std::uint8_t, kWindowIconBytes> draw_icon() {
    constexpr int n = kWindowIconSize;
    constexpr int radius = 7;
    std::array<std::uint8_t, kWindowIconBytes> px{};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Distance from the nearest corner circle's centre, for the rounded corners.
            int cx = x < radius ? radius - x : (x > n - 1 - radius ? x - (n - 1 - radius) : 0);
            int cy = y < radius ? radius - y : (y > n - 1 - radius ? y - (n - 1 - radius) : 0);
            bool inside = cx * cx + cy * cy <= radius * radius;
            bool bar = x >= 8 && x <= 23 && ((y >= 10 && y <= 13) || (y >= 18 && y <= 21));
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            if (!inside) {
                continue; // fully transparent
            }
            p[0] = bar ? 0xff : 0x2f;
            p[1] = bar ? 0xff : 0x6f;
            p[2] = bar ? 0xff : 0xdb;
            p[3] = 0xff;
        }
    }
    return px;
}

constexpr std::array<std::uint8_t, kWindowIconBytes> kIcon = draw_icon();

} // namespace

std::span<const std::uint8_t, kWindowIconBytes> default_window_icon() {
    return kIcon;
}

} // namespace config
