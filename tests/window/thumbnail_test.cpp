// Loading shell thumbnails, and drawing thumbnails and large icons into squares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/mem.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/thumbnail_standin.h"
#include "support/ui_test_util.h"
#include "window/thumbnail.h"
#include "window/thumbnail_internal.h"

namespace thumbnail_test {

namespace {

// The shared canvas read as 0xRRGGBB, optionally mirrored like a right-to-left window's DC.
class Surface : public Canvas {
public:
    // A mirrored surface differs in the layout of its DC; the canvas is created and filled before
    // that layout is set.
    Surface(int w, int h, COLORREF fill, bool rtl = false) : Canvas(w, h, fill)
    {
        if (rtl) os_SetLayout(dc(), LAYOUT_RTL);
    }
    uint32_t at(int x, int y) const { return to_pixel(Canvas::at(x, y)); }
    // The bounding box of the pixels that differ from `background`.
    RECT painted(uint32_t background) const
    {
        // The box starts inside out, left at the width and right at 0, so a surface with nothing
        // painted gives left > right instead of an empty box somewhere. Right and bottom are
        // exclusive: one differing pixel at (3, 5) gives {3, 5, 4, 6}.
        RECT box = {width(), height(), 0, 0};
        for (int y = 0; y < height(); y++)
            for (int x = 0; x < width(); x++)
                if (at(x, y) != background) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        return box;
    }
};

// An image as the loader makes it, each pixel from a function giving 0xAARRGGBB.
template <typename F> thumbnail_image *make_image(int w, int h, F pixel, int has_alpha = 0, int overlay = -1)
{
    // The struct and its pixels are separate mem_alloc blocks because the tests hand the result to
    // thumbnail_free, as they do with a loaded image. The caller owns it.
    thumbnail_image *image = (thumbnail_image *)mem_alloc(sizeof(thumbnail_image));
    // Zeroing leaves scaled null, so the image starts without a drawn copy and the first
    // thumbnail_draw has to build one.
    memset(image, 0, sizeof(*image));
    image->width = w;
    image->height = h;
    image->pixels = (uint8_t *)mem_alloc((uint64_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v = pixel(x, y);
            // Rows are packed without padding, the top one first. On a little-endian machine the
            // value 0xAARRGGBB lands as the bytes B, G, R, A.
            memcpy(image->pixels + ((size_t)y * w + x) * 4, &v, 4);
        }
    image->has_alpha = has_alpha;
    image->overlay_icon = overlay;
    return image;
}

thumbnail_image *solid_image(int w, int h, uint32_t argb = 0xFF3366CC, int overlay = -1)
{
    return make_image(
        w, h, [argb](int, int) { return argb; }, 0, overlay);
}

constexpr uint32_t WHITE = 0xFFFFFF, BLUE_BG = 0x0000FF;  // as the canvas reads them (0xRRGGBB)

// The channel c (0 blue, 1 green, 2 red) of 0xRRGGBB.
int channel(uint32_t rgb, int c)
{
    // The mask also drops an alpha byte, so 0xAARRGGBB values work too: for 0x803366CC, channel 2
    // is 0x8033 & 0xFF = 0x33 and channel 0 is 0xCC.
    return (int)(rgb >> (8 * c)) & 0xFF;
}

// Keeps COM initialised on the test's thread for the scope. Tests declare it before their other
// locals, so those are destroyed first, while COM is still up.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

}  // namespace

TEST(ThumbnailLoad, ImagesAreReadThroughTheFactoryWithTheirAlphaAndSizeGuard)
{
    ComApartment com;
    TempDir dir;
    ThumbnailSource source;
    source.add("solid.jpg", {40, 20, FixturePixels::solid});
    source.add("zero.jpg", {8, 8, FixturePixels::alpha_zero});
    source.add("ramp.jpg", {16, 4, FixturePixels::ramp});
    source.add("fail.jpg", {8, 8, FixturePixels::solid, 32, true});
    source.add("wide.jpg", {16385, 1, FixturePixels::solid, 1});
    source.add("edge.jpg", {16384, 1, FixturePixels::solid, 1});
    source.add("dot.jpg", {1, 1, FixturePixels::solid});
    source.add("three.jpg", {3, 3, FixturePixels::solid});
    source.add("thin.jpg", {256, 2, FixturePixels::solid});
    source.add("four.jpg", {4, 1, FixturePixels::solid});
    // Two limits are pinned from both sides. A width of 16384 loads and 16385 does not. An image
    // is refused as no picture when both sides are under 4 pixels: 3 x 3 fails, while 4 x 1 and
    // 256 x 2 load because one side is long enough.
    struct Case {
        const char *name;
        bool loaded;
        int width, height, has_alpha;
        uint32_t first_pixel;  // 0xAARRGGBB of pixel 0
    } cases[] = {
        {"solid.jpg", true, 40, 20, 0, 0xFF3366CC},
        // No alpha at all is an opaque picture.
        {"zero.jpg", true, 8, 8, 0, 0xFF3366CC},
        {"ramp.jpg", true, 16, 4, 1, 0x003366CC},
        // The factory fails and the parent folder has no extractor: no thumbnail.
        {"fail.jpg", false, 0, 0, 0, 0},
        {"wide.jpg", false, 0, 0, 0, 0},
        {"edge.jpg", true, 16384, 1, 0, 0xFF000000},
        // A few pixels each way is what a factory answers that has no picture: none.
        {"dot.jpg", false, 0, 0, 0, 0},
        {"three.jpg", false, 0, 0, 0, 0},
        {"thin.jpg", true, 256, 2, 0, 0xFF3366CC},
        {"four.jpg", true, 4, 1, 0, 0xFF3366CC},
        {"missing.jpg", false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to exist for the shell to have an item to ask about, but its content is a
        // single letter: the pixels come from the source registered above. missing.jpg has neither
        // a file nor a fixture.
        if (strcmp(c.name, "missing.jpg") != 0) {
            ASSERT_TRUE(write_file(dir.file(c.name), "x"));
        }
        thumbnail_image *image = thumbnail_load(dir.file(c.name).c_str());
        ASSERT_EQ(c.loaded, image != nullptr);
        if (!image) continue;
        EXPECT_EQ(c.width, image->width);
        EXPECT_EQ(c.height, image->height);
        EXPECT_EQ(c.has_alpha, image->has_alpha);
        EXPECT_EQ(-1, image->overlay_icon);
        // The scaled copy belongs to drawing, so a freshly loaded image has none.
        EXPECT_EQ(nullptr, image->scaled);
        uint32_t first;
        memcpy(&first, image->pixels, 4);
        EXPECT_EQ(c.first_pixel, first);
        // The charge is eight bytes a pixel with a floor of 512 KiB. The images loaded here all
        // end at the floor: even 16384 x 1 comes to 131072 bytes, below 524288.
        EXPECT_EQ(std::max<uint64_t>(512 * 1024, (uint64_t)c.width * c.height * 8),
                  thumbnail_get_charge(image));
        thumbnail_free(image);
    }
}

TEST(ThumbnailLoad, AsksTheShellForTheLoadSize)
{
    ComApartment com;
    TempDir dir;
    ThumbnailSource source;
    source.add("a.jpg", {4, 4});
    ASSERT_TRUE(write_file(dir.file("a.jpg"), "x"));
    // A setting of 0 means 256 pixels scaled by the DPI, so 144 DPI asks for 256 * 144 / 96 = 384.
    // An explicit setting is taken as it is: 300 stays 300 at 144 DPI.
    struct Case {
        int setting, dpi, asked;
    } cases[] = {{0, 96, 256}, {0, 144, 384}, {300, 144, 300}};
    for (const Case &c : cases) {
        ScopedValue<int32_t> size(thumbnail_load_size, c.setting);
        ScopedDpi dpi(c.dpi);
        thumbnail_free(thumbnail_load(dir.file("a.jpg").c_str()));
        ASSERT_FALSE(source.asked().empty());
        EXPECT_EQ(c.asked, source.asked().back().cx);
        EXPECT_EQ(c.asked, source.asked().back().cy);
    }
}

// Wine's shell answers one black pixel for any file, which is no picture; a real shell gives a
// real picture, which loads.
TEST(ThumbnailLoad, TheRealShellsAnswerLoadsWhenItIsAPicture)
{
    ComApartment com;
    TempDir dir;
    std::string path = dir.file("plain.bmp");
    // The two letters are just the signature that opens a bitmap file; no header or pixels follow.
    ASSERT_TRUE(write_file(path, "BM"));
    LPITEMIDLIST pidl = os_shell_parse_path(path.c_str());
    ASSERT_NE(nullptr, pidl);
    HBITMAP bitmap = nullptr;
    // The shell is asked directly first, because its answer depends on the system the test runs
    // on. The size of that answer then decides whether the loader is expected to return an image
    // or null.
    ASSERT_TRUE(os_shell_get_thumbnail(pidl, 256, 256, &bitmap));
    CoTaskMemFree(pidl);
    BITMAP info = {};
    ASSERT_TRUE(GetObjectW(bitmap, sizeof(info), &info));
    DeleteObject(bitmap);
    // The same limit as in the fixture cases: one side of at least 4 pixels makes it a picture.
    bool picture = info.bmWidth >= 4 || std::abs(info.bmHeight) >= 4;
    thumbnail_image *image = thumbnail_load(path.c_str());
    EXPECT_EQ(picture, image != nullptr) << info.bmWidth << " x " << info.bmHeight;
    if (image) {
        EXPECT_EQ(0, image->has_alpha);
    }
    // The image may be null here, when the shell had no picture, so this call depends on
    // thumbnail_free accepting null.
    thumbnail_free(image);
}

TEST(ThumbnailDraw, FitsAndPlacesThePictureAtTheBottomCentre)
{
    // With fill off a small picture keeps its size: 64 in 256 starts at (256 - 64) / 2 = 96 across
    // and 256 - 64 = 192 down. A larger one shrinks to fit with its proportions kept: 200 x 100
    // becomes 100 x 50, standing on the bottom edge. 50 x 200 becomes 25 x 100, whose centring
    // leaves an odd pixel; the expected left edge is 38, not 37.
    struct Case {
        int image_w, image_h, square, fill;
        RECT area;  // left, top, right, bottom in the square
    } cases[] = {
        {64, 64, 256, 0, {96, 192, 160, 256}},
        {64, 64, 256, 1, {0, 0, 256, 256}},
        {200, 100, 100, 0, {0, 50, 100, 100}},
        {50, 200, 100, 0, {38, 0, 63, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.image_w << "x" << c.image_h << " in " << c.square << " fill " << c.fill);
        ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)c.fill);
        // The canvas starts black while the draw gets a white background, so untouched pixels,
        // background and picture can be told apart.
        Surface canvas(c.square, c.square, RGB(0, 0, 0));
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        // The image has no overlay icon (-1), yet thumbnail_draw still takes an icon cache, which
        // therefore needs its init and kill around the draw.
        thumbnail_image *image = solid_image(c.image_w, c.image_h);
        thumbnail_draw(&cache, canvas.dc(), 0, 0, c.square, c.square, image, RGB(255, 255, 255), 255);
        RECT box = canvas.painted(WHITE);
        EXPECT_EQ(c.area.left, box.left);
        EXPECT_EQ(c.area.top, box.top);
        EXPECT_EQ(c.area.right, box.right);
        EXPECT_EQ(c.area.bottom, box.bottom);
        EXPECT_EQ(0x3366CCu, canvas.at((c.area.left + c.area.right) / 2, (c.area.top + c.area.bottom) / 2));
        // Nothing of the canvas's own black is left in the square.
        EXPECT_EQ(0, canvas.painted(0).left);
        EXPECT_EQ(c.square, canvas.painted(0).right);
        thumbnail_free(image);
        large_icon_cache_kill(&cache);
    }
}

TEST(ThumbnailDraw, IsNotMirroredInARightToLeftSurface)
{
    ThumbnailFixture halves = {32, 32, FixturePixels::left_right};
    for (bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        Surface canvas(32, 32, RGB(0, 0, 0), rtl);
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        thumbnail_image *image =
            make_image(32, 32, [&](int x, int y) { return thumbnail_fixture_pixel(halves, x, y); });
        thumbnail_draw(&cache, canvas.dc(), 0, 0, 32, 32, image, RGB(255, 255, 255), 255);
        // The same four expectations hold for both layouts: red on the left, blue on the right.
        // Columns 15 and 16 lie on either side of the seam, so a picture shifted by one pixel
        // fails as well as a mirrored one.
        EXPECT_EQ(0xFF0000u, canvas.at(0, 16));
        EXPECT_EQ(0xFF0000u, canvas.at(15, 16));
        EXPECT_EQ(0x0000FFu, canvas.at(16, 16));
        EXPECT_EQ(0x0000FFu, canvas.at(31, 16));
        thumbnail_free(image);
        large_icon_cache_kill(&cache);
    }
}

TEST(ThumbnailScale, AveragesOnShrinkingAndTakesTheCornerOnEnlarging)
{
    // Opaque blue channel alternating 0 and 200: a 2:1 shrink averages pairs to 100.
    uint32_t source[4] = {0xFF000000, 0xFF0000C8, 0xFF000000, 0xFF0000C8};
    uint32_t out[4] = {};
    // After the source and its size come the output and its size, then the rectangle the picture
    // takes inside that output, then the background for the rest.
    _thumbnail_scale((const uint8_t *)source, 4, 1, (uint8_t *)out, 2, 1, 0, 0, 2, 1, RGB(0, 0, 0));
    EXPECT_EQ(0xFF000064u, out[0]);
    EXPECT_EQ(0xFF000064u, out[1]);
    // Doubling repeats each source pixel.
    _thumbnail_scale((const uint8_t *)source, 2, 1, (uint8_t *)out, 4, 1, 0, 0, 4, 1, RGB(0, 0, 0));
    EXPECT_EQ(0xFF000000u, out[0]);
    EXPECT_EQ(0xFF000000u, out[1]);
    EXPECT_EQ(0xFF0000C8u, out[2]);
    EXPECT_EQ(0xFF0000C8u, out[3]);
    // Outside the picture the area is the background, transparent.
    _thumbnail_scale((const uint8_t *)source, 1, 1, (uint8_t *)out, 2, 1, 1, 0, 1, 1, RGB(1, 2, 3));
    // A COLORREF keeps red in its low byte, so RGB(1, 2, 3) is 0x00030201; the output holds it in
    // pixel order, 0x00010203, with alpha 0. The picture itself starts at x = 1, in out[1].
    EXPECT_EQ(0x00010203u, out[0]);
}

TEST(ThumbnailScale, AnOpaqueImageScalesAlikeWithoutCompositing)
{
    // Opaque pictures skip the per-pixel compositing: the plain filter must give the same bytes.
    std::vector<uint32_t> source(37 * 23);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The colour is
    // taken from bits 8 and up because the low bits of such a generator repeat with short periods,
    // and the alpha is forced to 255 to keep the picture opaque.
    uint32_t seed = 12345;
    for (uint32_t &p : source) {
        seed = seed * 1103515245 + 12345;
        p = 0xFF000000u | (seed >> 8 & 0xFFFFFF);
    }
    const COLORREF bg = RGB(0x10, 0x80, 0xF0);
    const uint32_t outside = 0x001080F0;  // bg as B, G, R with alpha 0
    // The cases cover equal size, shrinking, enlarging with background above and below, and a
    // mixed one: 37 x 23 into 3 x 30 shrinks across and grows down. In the 5 x 40 area that leaves
    // margins of 1 left and right, 3 above and 7 below, so each edge is compared too.
    struct Case {
        int aw, ah, ix, iy, iw, ih;
    } cases[] = {{37, 23, 0, 0, 37, 23}, {12, 9, 0, 0, 12, 9}, {96, 96, 0, 26, 96, 60}, {5, 40, 1, 3, 3, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.aw << " x " << c.ah);
        std::vector<uint32_t> composited((size_t)c.aw * c.ah), plain((size_t)c.aw * c.ah);
        _thumbnail_scale((const uint8_t *)source.data(), 37, 23, (uint8_t *)composited.data(), c.aw, c.ah,
                         c.ix, c.iy, c.iw, c.ih, bg);
        // The raw filter takes the outside colour as a finished pixel, whereas _thumbnail_scale
        // takes a COLORREF and converts it. Passing bg here would swap red and blue in the
        // margins.
        _thumbnail_scale_raw((const uint8_t *)source.data(), 37, 23, (uint8_t *)plain.data(), c.aw, c.ah,
                             c.ix, c.iy, c.iw, c.ih, outside);
        EXPECT_EQ(composited, plain);
    }
}

TEST(ThumbnailDraw, CompositesAlphaAndOpacityOverTheBackground)
{
    struct Case {
        uint32_t pixel;  // 0xAARRGGBB of every pixel
        int has_alpha, opacity;
        COLORREF background;
    } cases[] = {
        {0x803366CC, 1, 255, RGB(255, 255, 255)},
        {0x803366CC, 1, 255, RGB(0, 0, 255)},
        {0xFF3366CC, 0, 128, RGB(255, 255, 255)},
        {0x403366CC, 1, 128, RGB(0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " opacity " << std::dec << c.opacity);
        // The canvas colour is unlike any background passed below, so a draw that blended with
        // what is already on the surface, instead of with its background argument, would miss the
        // expected values.
        Surface canvas(16, 16, RGB(9, 9, 9));
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        uint32_t pixel = c.pixel;
        thumbnail_image *image = make_image(
            16, 16, [pixel](int, int) { return pixel; }, c.has_alpha);
        thumbnail_draw(&cache, canvas.dc(), 0, 0, 16, 16, image, c.background, c.opacity);
        int a = (int)(c.pixel >> 24);
        // Stored as blue, green, red to match the channel numbers of channel().
        int bg[3] = {GetBValue(c.background), GetGValue(c.background), GetRValue(c.background)};
        for (int ch = 0; ch < 3; ch++) {
            int colour = channel(c.pixel, ch);
            // Alpha is applied first, then opacity, each with a division that truncates toward
            // zero. For blue 204 at alpha 128 on white: 255 + (-51 * 128) / 255 = 255 - 25 = 230.
            // In the last case, on black, 204 * 64 / 255 = 51, and then 51 * 128 / 255 = 25. Other
            // rounding would be off by one in places.
            int over = bg[ch] + (colour - bg[ch]) * a / 255;
            int expected = bg[ch] + (over - bg[ch]) * c.opacity / 255;
            EXPECT_EQ(expected, channel(canvas.at(8, 8), ch)) << "channel " << ch;
        }
        thumbnail_free(image);
        large_icon_cache_kill(&cache);
    }
}

TEST(ThumbnailScale, OverlayMixKeepsEveryByteInRange)
{
    // The overlay is given as two renderings, over black and over white, and their difference
    // tells how much shows through. The expected colours fit black + picture * (white - black) /
    // 255: in the last row that is 255 + 128 * (0 - 255) / 255 = 127, or 0x7F.
    struct Case {
        uint32_t picture, black, white, expected;
    } cases[] = {
        // Transparent overlay pixel: black stays black, white stays white: the picture shows.
        {0xFF3366CC, 0x00000000, 0x00FFFFFF, 0xFF3366CC},
        // Opaque overlay: the same over black and white.
        {0xFF3366CC, 0xFF102030, 0xFF102030, 0xFF102030},
        // Brighter over black than over white: saturated, not wrapped.
        {0x80808080, 0xFFFFFFFF, 0xFF000000, 0xFF7F7F7F},
    };
    for (const Case &c : cases) {
        uint32_t p = c.picture;
        _thumbnail_mix_overlay((uint8_t *)&p, (const uint8_t *)&c.black, (const uint8_t *)&c.white, 1);
        EXPECT_EQ(c.expected, p) << std::hex << c.picture << " " << c.black << " " << c.white;
    }
}

TEST(ThumbnailDraw, RebuildsItsCopyOnlyWhenTheDrawingWouldDiffer)
{
    ImageListStandIn lists(true, true);
    lists.icon(7, {0xFF00FF00});
    struct Step {
        int size, opacity;
        COLORREF background;
    };
    // A new background matters only where something blends with it: alpha, an opacity below 255 or
    // an overlay. An opaque picture at full opacity keeps its copy when the background changes,
    // which spares a rescale when a row is merely selected.
    struct Case {
        const char *what;
        int has_alpha, overlay;
        Step first, second;
        bool rebuilt;
    } cases[] = {
        {"same draw", 0, -1, {96, 255, RGB(255, 255, 255)}, {96, 255, RGB(255, 255, 255)}, false},
        {"new size", 0, -1, {96, 255, RGB(255, 255, 255)}, {48, 255, RGB(255, 255, 255)}, true},
        {"new opacity", 0, -1, {96, 255, RGB(255, 255, 255)}, {96, 128, RGB(255, 255, 255)}, true},
        {"alpha, new background", 1, -1, {96, 255, RGB(255, 255, 255)}, {96, 255, RGB(0, 0, 255)}, true},
        {"opaque, new background", 0, -1, {96, 255, RGB(255, 255, 255)}, {96, 255, RGB(0, 0, 255)}, false},
        {"faded, new background", 0, -1, {96, 128, RGB(255, 255, 255)}, {96, 128, RGB(0, 0, 255)}, true},
        {"overlay, new background", 0, 7, {96, 255, RGB(255, 255, 255)}, {96, 255, RGB(0, 0, 255)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With fill off the 64-pixel picture leaves a margin in the 96-pixel square, which the
        // corner check of the overlay case needs.
        ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)0);
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        thumbnail_image *image = make_image(
            64, 64, [](int, int) { return 0xFF3366CCu; }, c.has_alpha, c.overlay);
        Surface first(c.first.size, c.first.size, RGB(9, 9, 9));
        thumbnail_draw(&cache, first.dc(), 0, 0, c.first.size, c.first.size, image, c.first.background,
                       c.first.opacity);
        ASSERT_NE(nullptr, image->scaled);
        // A mark in the copy survives only when the copy is kept.
        image->scaled[0] = 0x5A;
        Surface second(c.second.size, c.second.size, RGB(9, 9, 9));
        thumbnail_draw(&cache, second.dc(), 0, 0, c.second.size, c.second.size, image, c.second.background,
                       c.second.opacity);
        // The mark is the blue byte of the copy's first pixel. A rebuilt copy puts picture or
        // background there, 0xCC, a faded 230 or 255 in these cases, so it cannot match 0x5A by
        // chance.
        EXPECT_EQ(c.rebuilt, image->scaled[0] != 0x5A);
        if (c.second.opacity < 255) {
            // The picture faded toward the background it is drawn on now.
            int blue = channel(second.at(c.second.size / 2, c.second.size - 2), 0);
            // The sample is taken two rows above the bottom, inside the picture because pictures
            // stand on the bottom edge. On a background with blue 255 this gives 255 - 51 * 128 /
            // 255 = 230.
            EXPECT_EQ(GetBValue(c.second.background) + (0xCC - GetBValue(c.second.background)) * 128 / 255,
                      blue);
        }
        if (c.overlay >= 0) {
            // The overlay's area is the whole square: its corner, outside the picture and under the
            // overlay's transparent border, is the new background.
            EXPECT_EQ(0x0000FFu, second.at(0, 0));
        }
        thumbnail_free(image);
        large_icon_cache_kill(&cache);
    }
}

TEST(LargeIcons, ChooseTheListThatDrawsTheIconAlike)
{
    // When the jumbo list's draws differ in the way differs_at_zero sets up, or there is no jumbo
    // list, the extra-large list's 48-pixel icon is expected instead of a 64-pixel one.
    struct Case {
        const char *what;
        bool jumbo, extra_large, differs_at_zero;
        int side;  // the icon's drawn side with fill off; 0: the system large list's fallback
    } cases[] = {
        {"identical draws", true, true, false, 64},
        {"stretched jumbo", true, true, true, 48},
        {"no jumbo list", false, true, false, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)0);
        ImageListStandIn lists(c.jumbo, c.extra_large);
        IconFixture icon;
        icon.differs_at_zero = c.differs_at_zero;
        lists.icon(3, icon);
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        Surface canvas(96, 96, RGB(0, 0, 0));
        large_icon_cache_draw(&cache, canvas.dc(), 0, 0, 96, 96, 3, RGB(255, 255, 255), 255);
        RECT box = canvas.painted(WHITE);
        // The icon's border pixel is transparent: the opaque part is two pixels narrower.
        EXPECT_EQ(c.side - 2, box.right - box.left);
        // The icon stands on the bottom edge, and its transparent border row makes the opaque part
        // end at 95 instead of 96. Across, a side of 64 starts at 48 - 32 + 1 = 17 and a side of
        // 48 at 48 - 24 + 1 = 25.
        EXPECT_EQ(95, box.bottom);
        EXPECT_EQ(48 - c.side / 2 + 1, box.left);
        EXPECT_EQ(0x20A040u, canvas.at(48, 80));
        // The choice is remembered: a second rendition draws no comparison.
        int draws = lists.draws();
        Surface faded(96, 96, RGB(0, 0, 0));
        large_icon_cache_draw(&cache, faded.dc(), 0, 0, 96, 96, 3, RGB(255, 255, 255), 128);
        // A new opacity needs a new rendition, which takes two draws, one over black and one over
        // white, to recover the icon's alpha. Comparing the lists again would raise the count
        // further.
        EXPECT_EQ(draws + 2, lists.draws());
        large_icon_cache_kill(&cache);
        // The cache holds references to the image lists, and killing it has to give them back.
        EXPECT_EQ(0, lists.alive());
    }
}

TEST(LargeIcons, FallBackToTheSystemLargeListLikeItsOwnDrawing)
{
    os_system_image_list_init();
    ASSERT_NE(nullptr, os_large_image_list);
    ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)0);
    // Both ways into the fallback are covered: no jumbo or extra-large list at all, and lists that
    // exist but whose Draw fails.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "Draw fails" : "no lists");
        ImageListStandIn lists(failing, failing);
        IconFixture icon;
        icon.fail_draw = true;
        lists.icon(0, icon);
        large_icon_cache cache;
        large_icon_cache_init(&cache);
        // One surface starts black and the other white on purpose: they can match only if the
        // cache's draw fills the whole square with its background, not just the icon's area.
        Surface drawn(96, 96, RGB(0, 0, 0)), direct(96, 96, RGB(255, 255, 255));
        large_icon_cache_draw(&cache, drawn.dc(), 0, 0, 96, 96, 0, RGB(255, 255, 255), 255);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(os_large_image_list, &cx, &cy);
        // Bottom centre again: a 32-pixel icon would go to (32, 64) in the 96-pixel square.
        os_draw_imagelist_icon(os_large_image_list, direct.dc(), 48 - cx / 2, 96 - cy, cx, cy, 0,
                               RGB(255, 255, 255), RGB(255, 255, 255), 0, 255);
        // ASSERT stops at the first differing pixel; EXPECT could print up to 9216 failures.
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 96; x++) ASSERT_EQ(direct.at(x, y), drawn.at(x, y)) << x << ", " << y;
        large_icon_cache_kill(&cache);
    }
}

TEST(LargeIcons, KeepRenditionsPerOpacityAndTheLastTwoBackgrounds)
{
    ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)1);
    ImageListStandIn lists(true, true);
    IconFixture icon;
    icon.overlay_image = 9;
    lists.icon(2, icon);
    lists.icon(9, {0xFFFF0000});
    large_icon_cache cache;
    large_icon_cache_init(&cache);
    Surface canvas(32, 32, RGB(0, 0, 0));
    // The pointer stays the cache's own and stands for a slot that a later call may refill. The
    // test uses this: equal pointers show which slot was chosen, and the 0x5A mark shows whether
    // its pixels were kept.
    large_icon_rendition *full =
        _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, RGB(255, 255, 255), 255);
    ASSERT_NE(nullptr, full->pixels);
    full->pixels[0] = 0x5A;
    large_icon_rendition *faded =
        _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, RGB(255, 255, 255), 128);
    ASSERT_NE(nullptr, faded->pixels);
    EXPECT_NE(full, faded);
    EXPECT_EQ(full, _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, RGB(255, 255, 255), 255));
    EXPECT_EQ(0x5A, full->pixels[0]);
    // Alternate rows on two backgrounds (a selection) keep a rendition each.
    const COLORREF white = RGB(255, 255, 255), blue = RGB(0, 0, 255), red = RGB(255, 0, 0);
    large_icon_rendition *on_blue = _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, blue, 255);
    EXPECT_NE(full, on_blue);
    EXPECT_EQ(blue, on_blue->background);
    // This lookup also makes white the more recently used of the two backgrounds. Without it, red
    // below would replace white's slot instead of blue's.
    EXPECT_EQ(full, _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, white, 255));
    EXPECT_EQ(0x5A, full->pixels[0]);
    // A third background takes the place of the one drawn least recently.
    EXPECT_EQ(on_blue, _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, red, 255));
    EXPECT_EQ(red, on_blue->background);
    EXPECT_EQ(0x5A, full->pixels[0]);
    // Blue lost its slot to red, so it has to be rendered again. White is now the older of the two
    // at this opacity, so blue goes into full and wipes the mark.
    EXPECT_EQ(full, _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, blue, 255));
    EXPECT_NE(0x5A, full->pixels[0]);
    // The faded rendition outlives all these replacements although it was used longest ago: the
    // two-background limit counts separately for each opacity.
    EXPECT_EQ(faded, _large_icon_cache_get(&cache, canvas.dc(), 2, 32, 32, white, 128));

    // Overlay number 1 draws image 9 over the icon.
    Surface overlaid(32, 32, RGB(0, 0, 0));
    // The low 24 bits hold the icon index and the bits above them the overlay number: 2 | 1 << 24
    // is 0x01000002. The overlay is opaque red, so the centre shows it and not the icon.
    large_icon_cache_draw(&cache, overlaid.dc(), 0, 0, 32, 32, 2u | 1u << 24, RGB(255, 255, 255), 255);
    EXPECT_EQ(0xFF0000u, overlaid.at(16, 16));

    large_icon_cache_clear(&cache);
    EXPECT_EQ(0, cache.entries.count);
    // Clearing drops the renditions but keeps both image lists referenced, so that drawing can go
    // on; killing the cache releases them.
    EXPECT_EQ(2, lists.alive());
    large_icon_cache_kill(&cache);
    EXPECT_EQ(0, lists.alive());
}

TEST(LargeIcons, SaturateAnIconBrighterOverBlackThanOverWhite)
{
    ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)1);
    ImageListStandIn lists(true, true);
    IconFixture icon;
    icon.brighter_over_black = true;
    lists.icon(4, icon);
    large_icon_cache cache;
    large_icon_cache_init(&cache);
    Surface canvas(16, 16, RGB(0, 0, 0));
    large_icon_rendition *r = _large_icon_cache_get(&cache, canvas.dc(), 4, 16, 16, RGB(0, 0, 0), 255);
    ASSERT_NE(nullptr, r->pixels);
    // Over black 255, over white 0: alpha 255 - 0 + 255 saturates to 255, colour to 255 over black.
    const uint8_t *centre = r->pixels + (8 * 16 + 8) * 4;
    // The centre pixel (8, 8) is at byte (8 * 16 + 8) * 4 = 544. Byte 3 there is alpha and byte 0
    // is blue. Without saturation, the alpha sum of 510 would wrap to 254 in a byte.
    EXPECT_EQ(255, centre[3]);
    EXPECT_EQ(255, centre[0]);
    large_icon_cache_kill(&cache);
}

TEST(LargeIcons, WineListsDrawAFileIconThroughTheJumboList)
{
    ScopedValue<int8_t> fill(thumbnail_fill, (int8_t)0);
    large_icon_cache cache;
    large_icon_cache_init(&cache);
    Surface canvas(96, 96, RGB(255, 255, 255));
    large_icon_cache_draw(&cache, canvas.dc(), 0, 0, 96, 96, 0, RGB(255, 255, 255), 255);
    EXPECT_NE(nullptr, cache.jumbo);
    RECT box = canvas.painted(WHITE);
    // Canvas and background are both white, so the box covers just what the icon painted. If
    // nothing was drawn, the box stays inside out and this comparison fails.
    EXPECT_LT(box.left, box.right);
    large_icon_cache_kill(&cache);
}

}  // namespace thumbnail_test
