// The region a window keeps when it is cut to one box of its page with rounded corners. Private
// to app/shell.
#pragma once

#include <cairo.h>

namespace shell {

// A box in a window's logical pixels, as a page measures it (fractions allowed).
struct RoundedBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0; // of every corner
};

// The whole pixels the box covers, its corners rounded with the radius (no more than half the
// shorter side): every pixel whose centre lies inside the rounded box, the corners' rows cut so.
// Null for a box without area. The caller destroys the region.
cairo_region_t* rounded_box_region(const RoundedBox& box);

} // namespace shell
