#include "app/shell/rounded_region.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using shell::rounded_box_region;
using shell::RoundedBox;

struct Destroy {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using Region = std::unique_ptr<cairo_region_t, Destroy>;

bool covers(const Region& region, int x, int y) {
    return cairo_region_contains_point(region.get(), x, y) != 0;
}

TEST(RoundedRegion, TheQuickPanelsCardKeepsItsBoxAndCutsItsCorners) {
    // The card as the page measures it: 24 px in, 12 px down, 592 wide, 14 px corners.
    const Region region(rounded_box_region({24, 12, 592, 109.5, 14}));
    ASSERT_TRUE(region);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region.get(), &extents);
    EXPECT_EQ(extents.x, 24);
    EXPECT_EQ(extents.y, 12);
    EXPECT_EQ(extents.width, 592);
    EXPECT_EQ(extents.height, 110); // 121.5 rounds to 122
    struct Case {
        int x, y;
        bool inside;
    };
    for (const auto [x, y, inside] : {
             Case{23, 60, false},
             Case{24, 60, true},
             Case{615, 60, true},
             Case{616, 60, false},
             Case{300, 11, false},
             Case{300, 12, true},
             Case{300, 121, true},
             Case{300, 122, false},
             // The corners: outside the circle of radius 14 about (38, 26) and its mirrors...
             Case{24, 12, false},
             Case{27, 15, false},
             Case{615, 12, false},
             Case{24, 121, false},
             Case{615, 121, false},
             // ...and inside it, next to them.
             Case{29, 17, true},
             Case{38, 12, true},
             Case{24, 26, true},
             Case{610, 116, true},
         }) {
        EXPECT_EQ(covers(region, x, y), inside) << x << "," << y;
    }
}

TEST(RoundedRegion, ARadiusLargerThanTheBoxOrNoneAtAll) {
    // A radius beyond half the shorter side makes a pill, never more rows than the box has.
    const Region pill(rounded_box_region({0, 0, 40, 10, 100}));
    ASSERT_TRUE(pill);
    EXPECT_TRUE(covers(pill, 20, 0));
    EXPECT_TRUE(covers(pill, 20, 9));
    EXPECT_FALSE(covers(pill, 0, 0));
    EXPECT_FALSE(covers(pill, 20, 10));
    const Region square(rounded_box_region({5, 5, 10, 10, 0}));
    ASSERT_TRUE(square);
    EXPECT_TRUE(covers(square, 5, 5));
    EXPECT_TRUE(covers(square, 14, 14));
    EXPECT_EQ(cairo_region_num_rectangles(square.get()), 1);
}

TEST(RoundedRegion, ABoxWithoutAreaHasNoRegion) {
    for (const RoundedBox& box :
         {RoundedBox{0, 0, 0, 10, 0}, RoundedBox{0, 0, 10, 0.2, 0}, RoundedBox{0, 0, -5, 10, 0},
          RoundedBox{0, 0, 10, std::numeric_limits<double>::quiet_NaN(), 0}}) {
        EXPECT_EQ(rounded_box_region(box), nullptr) << box.width << "x" << box.height;
    }
}

} // namespace
