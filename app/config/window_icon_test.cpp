/*
 * Checks the embedded icon twice over: its PNG header byte by byte, then its pixels after
 * gdk-pixbuf has decoded it. The last test runs each entry of the size list through the same
 * decode helper and ties the 32-pixel window icon to that list.
 */
#include "app/config/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace config {
namespace {

// Serves both the loader and the pixbuf, as both are GObjects; unique_ptr does not call it for
// null.
struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};

// The rendered PNG as the shell and the tray decode it.
std::unique_ptr<GdkPixbuf, Unref> decode(std::span<const std::uint8_t> png) {
    std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    // Closing tells the loader that no more data follows, so a truncated image is reported here as
    // a failure.
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return nullptr;
    // The loader owns this pixbuf and is released on return, so the result takes a reference of
    // its own.
    auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return std::unique_ptr<GdkPixbuf, Unref>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

TEST(WindowIcon, IsAThirtyTwoPixelPngWithAnAlphaChannel) {
    auto png = window_icon_png();
    // The signature (8 bytes) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
    // make 33 bytes; stopping here keeps the fixed offsets below inside the data.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    // PNG stores integers with the high byte first: 00 00 00 20 gives 32.
    auto be32 = [&](std::size_t at) {
        return static_cast<int>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    };
    EXPECT_EQ(be32(16), kWindowIconSize);
    EXPECT_EQ(be32(20), kWindowIconSize);
    EXPECT_EQ(png[24], 8); // bits a channel
    EXPECT_EQ(png[25], 6); // colour type: truecolour with alpha
}

TEST(WindowIcon, DecodesToTheRoundedSquareWithTransparentCorners) {
    auto pixbuf = decode(window_icon_png());
    ASSERT_TRUE(pixbuf);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    // Rows may be padded, so y steps by the stride and not by width * 4; four bytes a pixel holds
    // because alpha was asserted above.
    auto at = [&](int x, int y, int channel) { return pixels[y * stride + x * 4 + channel]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
        EXPECT_EQ(at(x, y, 3), 0) << x << "," << y;
    // The face is opaque blue along the edges' middles and between the two bars...
    for (auto [x, y] : {std::pair{2, 16}, {16, 2}, {29, 16}, {16, 29}, {16, 16}}) {
        EXPECT_EQ(at(x, y, 3), 255) << x << "," << y;
        EXPECT_GT(at(x, y, 2), at(x, y, 0) + 100) << x << "," << y;
    }
    // ...and the bars of the equals sign are white.
    for (auto [x, y] : {std::pair{16, 11}, {16, 20}})
        EXPECT_EQ(at(x, y, 0) & at(x, y, 1) & at(x, y, 2), 255) << x << "," << y;
}

TEST(WindowIcon, EverySizeDecodesToItsSizeWithTheWindowIconAmongThem) {
    int previous = 0;
    bool window_icon_found = false;
    for (const auto& image : icon_images()) {
        EXPECT_GT(image.size, previous) << "sizes out of order";
        previous = image.size;
        auto pixbuf = decode(image.png);
        ASSERT_TRUE(pixbuf) << image.size;
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), image.size);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), image.size);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << image.size;
        // Compares addresses, not contents: the list must share the window icon's own bytes.
        window_icon_found = window_icon_found || image.png.data() == window_icon_png().data();
    }
    EXPECT_EQ(icon_images().front().size, 16);
    EXPECT_GE(previous, 96); // a 48 px tray slot at scale 2
    EXPECT_TRUE(window_icon_found);
}

} // namespace
} // namespace config
