/*
 * Turns a box with fractional edges into whole pixels: one full-width rectangle for the middle,
 * then one-pixel strips for the rows the corners shorten. The strips are added in pairs, from the
 * top and bottom edges inwards. Both ends of a strip use the same inset, so the region is
 * symmetrical.
 */
#include "app/shell/rounded_region.h"

#include <algorithm>
#include <cmath>

namespace shell {

cairo_region_t* rounded_box_region(const RoundedBox& box) {
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) ||
        !std::isfinite(box.height) || box.width < 1 || box.height < 1) {
        return nullptr;
    }
    const int left = static_cast<int>(std::lround(box.x));
    const int top = static_cast<int>(std::lround(box.y));
    // The far edge is rounded, not the size: a top of 12 and a height of 109.5 end at 121.5, so
    // 122, which gives 110 rows.
    const int width = static_cast<int>(std::lround(box.x + box.width)) - left;
    const int height = static_cast<int>(std::lround(box.y + box.height)) - top;
    if (width < 1 || height < 1) {
        return nullptr;
    }
    const double limit = std::min(width, height) / 2.0;
    const double r = std::isfinite(box.radius) ? std::clamp(box.radius, 0.0, limit) : 0.0;
    const int rows = static_cast<int>(std::ceil(r));
    cairo_region_t* region = cairo_region_create();
    const cairo_rectangle_int_t middle{left, top + rows, width, height - 2 * rows};
    // Negative when the strips overlap: height 5 with r 2.5 gives 3 rows and -1 here, and both
    // strips of row 2 are the same line.
    if (middle.height > 0) {
        cairo_region_union_rectangle(region, &middle);
    }
    for (int row = 0; row < rows; ++row) {
        // The row's centre, measured from the corner circle's centre.
        const double dy = r - (row + 0.5);
        const double half_chord = dy < r ? std::sqrt(r * r - dy * dy) : 0.0;
        // Pixels whose centre lies within the circle: from the corner, r - half_chord in.
        const int inset = static_cast<int>(std::ceil(r - half_chord - 0.5));
        const int span = width - 2 * inset;
        if (span <= 0) {
            continue;
        }
        const cairo_rectangle_int_t upper{left + inset, top + row, span, 1};
        const cairo_rectangle_int_t lower{left + inset, top + height - 1 - row, span, 1};
        cairo_region_union_rectangle(region, &upper);
        cairo_region_union_rectangle(region, &lower);
    }
    return region;
}

} // namespace shell
