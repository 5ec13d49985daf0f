// Focus rectangles, GDI primitives and text measuring, checked as pixels of a memory DC.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "os/os_draw.h"
#include "os/os_settings.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_draw_test {

namespace {

constexpr COLORREF white = RGB(255, 255, 255);
// Differs from white, from ink and from ink's inverse RGB(245, 135, 225), so that a dot or fill
// drawn in one of these shows up in changed.
constexpr COLORREF paper = RGB(200, 200, 200);
constexpr COLORREF ink = RGB(10, 120, 30);

using PixelSet = std::set<std::pair<int, int>>;

// Every pixel that is not the background colour.
PixelSet changed(const Canvas &canvas, COLORREF background)
{
    PixelSet set;
    for (int y = 0; y < canvas.height(); y++)
        for (int x = 0; x < canvas.width(); x++)
            if (canvas.at(x, y) != background) set.insert({x, y});
    return set;
}

// Right and bottom edges are left out: (3, 3, 10, 1) gives x 3 to 12 in row 3. A width or height
// of zero or less gives an empty set.
PixelSet rect_pixels(int x, int y, int width, int height)
{
    PixelSet set;
    for (int j = y; j < y + height; j++)
        for (int i = x; i < x + width; i++) set.insert({i, j});
    return set;
}

// A width or height of 1 or 2 leaves no inside, so the border is then the whole rectangle. For 20
// by 10 it has 2 * 20 + 2 * 8 = 56 pixels.
PixelSet border_pixels(int x, int y, int width, int height)
{
    PixelSet set;
    for (auto p : rect_pixels(x, y, width, height))
        if (p.first == x || p.first == x + width - 1 || p.second == y || p.second == y + height - 1)
            set.insert(p);
    return set;
}

TEST(OsDraw, FocusRectDrawsTheBorderInTheColourAndItsInverse)
{
    Canvas canvas(40, 30, paper);
    os_draw_focus_rect(canvas.dc(), 5, 4, 20, 10, 0, 0, ink);
    EXPECT_EQ(changed(canvas, paper), border_pixels(5, 4, 20, 10));
    // A checkerboard in step with the rectangle's corner: neighbours differ, diagonal ones agree.
    const COLORREF inverse = ink ^ 0xFFFFFF;
    for (int x = 5; x < 25; x++) {
        COLORREF p = canvas.at(x, 4);
        EXPECT_TRUE(p == ink || p == inverse) << x;
        if (x > 5) {
            EXPECT_NE(p, canvas.at(x - 1, 4)) << x;
        }
    }
    EXPECT_EQ(canvas.at(5, 5), canvas.at(6, 4));
    // The DC keeps its own state.
    EXPECT_EQ(GetBkColor(canvas.dc()), white);
}

TEST(OsDraw, FocusRectShapesAndTheOffSetting)
{
    struct Case {
        int8_t setting;
        int width, height;
        PixelSet expected;
    };
    const Case cases[] = {
        {1, 10, 1, rect_pixels(3, 3, 10, 1)},  // one row
        {1, 10, 2, rect_pixels(3, 3, 10, 2)},  // two rows, no columns
        {1, 1, 6, rect_pixels(3, 3, 1, 6)},    // one column
        {1, 0, 6, {}},                         // empty
        {1, 10, -1, {}},
        {0, 10, 6, {}},  // switched off
        {2, 10, 6, {}},  // only exactly 1 draws
    };
    for (const Case &c : cases) {
        ScopedValue<int8_t> setting(draw_focus_rect, c.setting);
        Canvas canvas(20, 12, paper);
        os_draw_focus_rect(canvas.dc(), 3, 3, c.width, c.height, 0, 0, ink);
        EXPECT_EQ(changed(canvas, paper), c.expected) << (int)c.setting << " " << c.width << "x" << c.height;
    }
}

TEST(OsDraw, ClippedFocusRectTouchesOnlyPixelsInsideTheClip)
{
    Canvas canvas(40, 30, paper);
    os_draw_focus_rect_clipped(canvas.dc(), 0, 0, 5, 5, 20, 15, 10, 0, 30, 12, ink);
    // The rectangle covers x 5 to 24 and y 5 to 19. What passes the clip is the top row from x 10
    // on and the right column down to y 11; the left column and the bottom row fall outside.
    PixelSet expected;
    for (auto p : border_pixels(5, 5, 20, 15))
        if (p.first >= 10 && p.second < 12) expected.insert(p);
    EXPECT_EQ(changed(canvas, paper), expected);
}

TEST(OsDraw, FilledFocusRectFillsTheInsideOrTheWholeRectangleWhenOff)
{
    {
        Canvas canvas(30, 20, paper);
        os_draw_focus_rect_filled(canvas.dc(), 0, 0, 2, 2, 12, 8, 0, 0, 30, 20, ink);
        // Ink and its inverse both count as changed, so this covers the dotted border and the
        // inside alike; the pixel below samples the colour of the inside.
        EXPECT_EQ(changed(canvas, paper), rect_pixels(2, 2, 12, 8));
        EXPECT_EQ(canvas.at(5, 5), ink);
    }
    {
        ScopedValue<int8_t> setting(draw_focus_rect, 0);
        Canvas canvas(30, 20, paper);
        // The clip ends at x 8, so of columns 2 to 13 only 2 to 7 are painted: 6 by 8 pixels.
        os_draw_focus_rect_filled(canvas.dc(), 0, 0, 2, 2, 12, 8, 0, 0, 8, 20, ink);
        // No dots at all: the whole rectangle, cut to the clip, in the colour.
        PixelSet expected = rect_pixels(2, 2, 6, 8);
        EXPECT_EQ(changed(canvas, paper), expected);
        for (auto p : expected) EXPECT_EQ(canvas.at(p.first, p.second), ink);
    }
}

TEST(OsDraw, BlackAndWhiteFocusRectDrawnTwiceRestoresThePixels)
{
    Canvas canvas(40, 30, paper);
    // Every pixel gets its own colour (39 * 6 = 234 and 29 * 8 = 232 still fit a byte), so a dot
    // that is not restored exactly cannot go unnoticed.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) canvas.set(x, y, RGB(x * 6, y * 8, 77));
    auto before = canvas.snapshot();
    RECT rect = {4, 3, 30, 20};
    os_draw_focus_rect_bw(canvas.dc(), &rect, nullptr, 1, 1);
    EXPECT_NE(canvas.snapshot(), before);
    // Restoring works only if the second pass hits the same pixels in the same pattern, so both
    // calls take the same arguments.
    os_draw_focus_rect_bw(canvas.dc(), &rect, nullptr, 1, 1);
    EXPECT_EQ(canvas.snapshot(), before);

    // Clipped: only the part inside the clip changes.
    RECT clip = {0, 0, 15, 40};
    // The two passes cancelled out, so this one starts from the pixels in before and can be
    // compared with them.
    os_draw_focus_rect_bw(canvas.dc(), &rect, &clip, 0, 0);
    auto after = canvas.snapshot();
    for (int y = 0; y < 30; y++)
        for (int x = 15; x < 40; x++) EXPECT_EQ(after[y * 40 + x], before[y * 40 + x]) << x << "," << y;

    // A rectangle that does not touch the clip draws nothing.
    Canvas blank(40, 30, paper);
    RECT away = {31, 25, 39, 29};
    os_draw_focus_rect_bw(blank.dc(), &rect, &away, 0, 0);
    EXPECT_TRUE(changed(blank, paper).empty());
}

TEST(OsDraw, FillFramePaintsTheOuterMinusTheInner)
{
    struct Case {
        const char *name;
        RECT inner;  // x, y, width, height
    };
    const Case cases[] = {
        {"inside", {8, 6, 10, 5}},
        {"overlapping left and top", {-3, -2, 10, 8}},
        {"overlapping right", {20, 4, 20, 6}},
        {"outside", {50, 50, 5, 5}},
        {"empty", {10, 10, 0, 0}},
        {"covering", {0, 0, 40, 30}},
    };
    HBRUSH brush = CreateSolidBrush(ink);
    // The RECT fields hold x, y, width and height here, not edges: the outer rectangle spans x 4
    // to 27 and y 3 to 18. An inner one of (-3, -2, 10, 8) reaches x 6 and y 5, so it spares 3 by
    // 3 pixels.
    const RECT outer = {4, 3, 24, 16};
    for (const Case &c : cases) {
        Canvas canvas(40, 30, paper);
        os_draw_fill_frame(canvas.dc(), outer.left, outer.top, outer.right, outer.bottom, c.inner.left,
                           c.inner.top, c.inner.right, c.inner.bottom, brush);
        PixelSet expected;
        for (auto p : rect_pixels(outer.left, outer.top, outer.right, outer.bottom)) {
            bool in_inner = p.first >= c.inner.left && p.first < c.inner.left + c.inner.right &&
                            p.second >= c.inner.top && p.second < c.inner.top + c.inner.bottom;
            if (!in_inner) expected.insert(p);
        }
        EXPECT_EQ(changed(canvas, paper), expected) << c.name;
    }
    DeleteObject(brush);
}

TEST(OsDraw, PrimitivesIgnoreEmptySizes)
{
    Canvas canvas(20, 20, paper);
    HBRUSH brush = os_create_brush(canvas.dc(), ink);
    os_draw_fill_rect(canvas.dc(), 2, 2, 0, 5, brush);
    os_draw_fill_rect(canvas.dc(), 2, 2, 5, -1, brush);
    EXPECT_TRUE(changed(canvas, paper).empty());
    os_draw_fill_rect(canvas.dc(), 2, 2, 3, 4, brush);
    EXPECT_EQ(changed(canvas, paper), rect_pixels(2, 2, 3, 4));
    EXPECT_EQ(canvas.at(2, 2), ink);
    DeleteObject(brush);

    HRGN empty = os_create_rect_region(5, 5, 5, 10);
    ASSERT_NE(empty, nullptr);
    RECT box;
    EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
    DeleteObject(empty);
    HRGN region = os_create_rect_region(1, 2, 3, 4);
    EXPECT_EQ(GetRgnBox(region, &box), SIMPLEREGION);
    // Shows that the arguments are edges: were the third a width, right would be 1 + 3 = 4.
    EXPECT_EQ(box.right, 3);
    DeleteObject(region);
    EXPECT_TRUE(os_rect_visible(canvas.dc(), 0, 0, 5, 5));
    os_draw_exclude_rect(canvas.dc(), 0, 0, 20, 20);
    EXPECT_FALSE(os_rect_visible(canvas.dc(), 0, 0, 5, 5));
}

// The single & is dropped and && counts as one, so the text measures like the 11 characters of
// Open & Save. The result is brought to 96 DPI units, which at 192 halves the measured pixels, and
// replaces the caller's value only when it is larger: 1 grows, 100000 stays.
TEST(OsDraw, TextWidthsIgnoreMnemonicsAndCountIn96DpiUnits)
{
    TestWindow window;
    HDC dc = GetDC(window.get());
    SIZE plain;
    HGDIOBJ old = SelectObject(dc, os_default_font);
    GetTextExtentPoint32W(dc, L"Open & Save", 11, &plain);
    SelectObject(dc, old);
    ReleaseDC(window.get(), dc);
    for (int dpi_value : {96, 192}) {
        ScopedDpi dpi(dpi_value);
        int width = 1;
        os_text_width_max_96(window.get(), "&Open && Save", &width);
        EXPECT_EQ(width, plain.cx * 96 / dpi_value);
        int wide = 100000;
        os_text_width_max_96(window.get(), "&Open && Save", &wide);
        EXPECT_EQ(wide, 100000);
    }
    // This call takes & as an ordinary character and returns plain pixels.
    EXPECT_EQ(os_text_width_in_dc(GetDC(window.get()), os_default_font, "Open & Save"), plain.cx);
    SIZE size;
    ASSERT_TRUE(os_text_extent(GetDC(window.get()), "abcdef", 3, &size));
    EXPECT_GT(size.cx, 0);
}

TEST(OsDraw, ThemeOpensThroughTheOptionalEntry)
{
    TestWindow window;
    HANDLE theme = os_theme_open(window.get(), "EDIT");
    if (theme) os_CloseThemeData(theme);
    // With the entry replaced by one that finds no theme, the null has to reach the caller.
    EntryOverride no_themes(os_OpenThemeData, [](HWND, LPCWSTR) -> HANDLE { return nullptr; });
    EXPECT_EQ(os_theme_open(window.get(), "EDIT"), nullptr);
}

}  // namespace

}  // namespace os_draw_test
