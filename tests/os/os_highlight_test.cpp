// Highlighted text, the translucent band and icon drawing, checked as pixels of a memory DC.
// Fonts differ from Windows: expected positions are measured here in the same fonts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "os/os_highlight.h"
#include "os/os_highlight_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_highlight_test {

namespace {

// The colours differ from one another, so the set of pixel colours found in a range of columns
// tells which style drew there; white means the canvas was left untouched.
constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF normal_text = RGB(0, 0, 200);
constexpr COLORREF normal_back = RGB(255, 255, 0);
constexpr COLORREF marked_text = RGB(200, 0, 0);
constexpr COLORREF marked_back = RGB(0, 255, 0);

// Two fonts without anti-aliasing, so every text pixel is exactly the text colour.
class HighlightTest : public ::testing::Test {
protected:
    // The start-up call comes before the first GDI use. The ellipsis width is measured last
    // because width() needs both the finished normal font and canvas_, which is a member and so
    // exists before this body runs.
    HighlightTest()
    {
        ui_test_start_up();
        // A negative height asks GDI for the character height without internal leading. The bold
        // font differs only in weight, which makes its runs measure differently from normal ones.
        normal_font_ = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                   NONANTIALIASED_QUALITY, 0, L"Tahoma");
        bold_font_ = CreateFontW(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 NONANTIALIASED_QUALITY, 0, L"Tahoma");
        styles_.normal = {normal_font_, normal_text, normal_back};
        styles_.highlighted = {bold_font_, marked_text, marked_back};
        styles_.user_value = 0;
        styles_.ellipsis_width = width(normal_font_, L"...");
    }
    // Runs before canvas_ is destroyed. GDI does not delete a font that is still selected into a
    // DC, which is one reason width() puts the old font back.
    ~HighlightTest() override
    {
        DeleteObject(normal_font_);
        DeleteObject(bold_font_);
    }
    // Gives the extent of a string in one font, in pixels. The length is counted in UTF-16 units,
    // and the previous font is restored so that a measurement leaves no trace in the DC that the
    // next drawing uses.
    int width(HFONT font, const std::wstring &text)
    {
        HGDIOBJ old = SelectObject(canvas_.dc(), font);
        SIZE size = {};
        GetTextExtentPoint32W(canvas_.dc(), text.c_str(), (int)text.size(), &size);
        SelectObject(canvas_.dc(), old);
        return size.cx;
    }
    // The colours found in the columns [from, to) of the cell's rows.
    std::set<COLORREF> colours(int from, int to)
    {
        // Scans all 20 rows of the cell, so the background above and below the letters counts too.
        // An empty column range gives an empty set, which does not equal {white}.
        std::set<COLORREF> found;
        for (int y = cell_y; y < cell_y + cell_height; y++)
            for (int x = from; x < to; x++) found.insert(canvas_.at(x, y));
        return found;
    }
    // Returns the right edge in canvas coordinates, so the tests compare it with x plus a width.
    // The length passed on is in bytes, and the mask holds one entry for each byte of the UTF-8
    // text. The caller supplies the full width, normally from natural().
    int draw(const char *text, const uint8_t *mask, int x, int column_width, int full)
    {
        return os_draw_text_highlighted(canvas_.dc(), x, cell_y, column_width, cell_height, 2, full, &styles_,
                                        text, (int32_t)strlen(text), mask, 0);
    }
    // Takes the same arguments as draw() but returns a width counted from x, not a right edge. The
    // tests hold the two together: measure() must equal the result of draw() minus x.
    int measure(const char *text, const uint8_t *mask, int x, int column_width, int full)
    {
        return os_text_measure_highlighted(canvas_.dc(), x, cell_y, column_width, cell_height, 2, full,
                                           &styles_, text, (int32_t)strlen(text), mask, 0);
    }
    int natural(const char *text, const uint8_t *mask)
    {
        return os_text_width_highlighted(canvas_.dc(), &styles_, text, (int32_t)strlen(text), mask);
    }

    // Rows 4 to 23 lie inside the 30-row canvas, so reading the cell never leaves the bitmap.
    static constexpr int cell_y = 4, cell_height = 20;
    Canvas canvas_{400, 30, white};
    HFONT normal_font_, bold_font_;
    os_text_styles styles_;
};

TEST_F(HighlightTest, UniformMaskDrawsInOneStyle)
{
    const uint8_t all[] = {1, 1, 1, 1, 1, 1, 1};
    const uint8_t none[] = {0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const uint8_t *mask;
        COLORREF text, back;
        HFONT font;
    };
    // A null mask must behave like a mask of zeros: same font, same colours, same width.
    const Case cases[] = {{all, marked_text, marked_back, bold_font_},
                          {none, normal_text, normal_back, normal_font_},
                          {nullptr, normal_text, normal_back, normal_font_}};
    for (const Case &c : cases) {
        canvas_.clear(white);
        int full = natural("Results", c.mask);
        EXPECT_EQ(full, system_drawn_width(c.font, L"Results"));
        int right = draw("Results", c.mask, 10, 300, full);
        EXPECT_EQ(right, 10 + full);
        // Set equality is stricter than looking for a colour: both the text and the background
        // must occur, and a white gap or a pixel of the other style inside the text would fail.
        EXPECT_EQ(colours(10, right), (std::set<COLORREF>{c.text, c.back}));
        EXPECT_EQ(colours(0, 10), std::set<COLORREF>{white});
        EXPECT_EQ(colours(right, 400), std::set<COLORREF>{white});
    }
}

TEST_F(HighlightTest, RightToLeftTextIsDrawnPlainlyWhateverTheMask)
{
    // "shalom" in Hebrew: eight bytes, the middle ones marked.
    const char *text = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    // Mask entries count bytes, not letters. Each Hebrew letter takes two bytes here, so entries 2
    // to 5 mark the second and third letters.
    const uint8_t mask[] = {0, 0, 1, 1, 1, 1, 0, 0};
    int full = natural(text, mask);
    // The expected width is that of the whole word in the normal font. Splitting it into runs
    // would bring the bold font into the sum.
    EXPECT_EQ(full, width(normal_font_, L"\u05E9\u05DC\u05D5\u05DD"));
    int right = draw(text, mask, 10, 300, full);
    EXPECT_EQ(right, 10 + full);
    // The whole canvas width is searched, so a marked run would be found wherever it landed. The
    // last check proves that something was drawn at all.
    std::set<COLORREF> found = colours(0, 400);
    EXPECT_FALSE(found.count(marked_text));
    EXPECT_FALSE(found.count(marked_back));
    EXPECT_TRUE(found.count(normal_back));
}

TEST_F(HighlightTest, MixedMaskDrawsRunsInTheirStyles)
{
    const char *text = "abcdef";
    const uint8_t mask[] = {0, 0, 1, 1, 0, 0};
    int full = natural(text, mask);
    // Each run is measured alone in its own font and the widths are added; the same sums give the
    // run borders below.
    EXPECT_EQ(full, width(normal_font_, L"ab") + width(bold_font_, L"cd") + width(normal_font_, L"ef"));
    int right = draw(text, mask, 10, 300, full);
    EXPECT_EQ(right, 10 + full);
    int start_marked = 10 + width(normal_font_, L"ab");
    int end_marked = start_marked + width(bold_font_, L"cd");
    // Neighbouring ranges share a border column that belongs to the right-hand run. A run placed
    // one pixel off would bring a foreign colour into one of the sets.
    EXPECT_EQ(colours(10, start_marked), (std::set<COLORREF>{normal_text, normal_back}));
    EXPECT_EQ(colours(start_marked, end_marked), (std::set<COLORREF>{marked_text, marked_back}));
    EXPECT_EQ(colours(end_marked, right), (std::set<COLORREF>{normal_text, normal_back}));
    EXPECT_EQ(measure(text, mask, 10, 300, full), full);
}

TEST_F(HighlightTest, NarrowColumnsCutWithAnEllipsisInTheNormalStyle)
{
    const char *text = "abcdefgh";
    const uint8_t mask[] = {0, 0, 1, 1, 1, 0, 0, 0};
    const int x = 10;
    const int full = natural(text, mask);
    const int ellipsis = styles_.ellipsis_width;
    struct Case {
        const char *name;
        int width;
        int expected_right;  // -1: only bounded by x + width
    };
    // The first letter is unmarked, so its width comes from the normal font.
    const int one_char = width(normal_font_, L"a");
    // The first width has one pixel to spare beyond "ab", a bold "c" and the dots. In the second,
    // the column ends at 10 + 3 = 13, yet the result must be 10 plus one letter plus the dots.
    const Case cases[] = {
        // Some characters fit: the result stays inside the column.
        {"some fit", width(normal_font_, L"ab") + width(bold_font_, L"c") + ellipsis + 1, -1},
        // Not even one character and "...": one character is still drawn, and the result passes the column.
        {"narrower than one character", 3, x + one_char + ellipsis},
    };
    for (const Case &c : cases) {
        canvas_.clear(white);
        int right = draw(text, mask, x, c.width, full);
        // How many characters survive is left open. The first bound keeps the result in the
        // column, and the second proves that the text was really shortened.
        if (c.expected_right < 0) {
            EXPECT_LE(right, x + c.width) << c.name;
            EXPECT_LT(right, x + full) << c.name;
        } else {
            EXPECT_EQ(right, c.expected_right) << c.name;
        }
        // The "..." sits at the end in the normal style.
        EXPECT_EQ(colours(right - ellipsis, right), (std::set<COLORREF>{normal_text, normal_back})) << c.name;
        EXPECT_EQ(colours(right, 400), std::set<COLORREF>{white}) << c.name;
        EXPECT_EQ(measure(text, mask, x, c.width, full), right - x) << c.name;
    }
}

// A full width of -1 switches cutting off: the column is 5 pixels wide, yet both drawing and
// measuring must report the natural width of the text.
TEST_F(HighlightTest, NegativeFullWidthNeverCuts)
{
    const char *text = "abcdefgh";
    const uint8_t mask[] = {0, 0, 1, 1, 1, 0, 0, 0};
    int right = draw(text, mask, 10, 5, -1);
    EXPECT_EQ(right, 10 + natural(text, mask));
    EXPECT_EQ(measure(text, mask, 10, 5, -1), natural(text, mask));
    // The plain case too, drawn whole without an ellipsis.
    canvas_.clear(white);
    // The canvas is cleared first because text pixels left by the masked drawing could satisfy the
    // colour check below.
    right = draw("abcdefgh", nullptr, 10, 5, -1);
    EXPECT_EQ(right, 10 + natural("abcdefgh", nullptr));
    // These columns hold the last letter, "h", so normal text colour here shows that the end of
    // the string was drawn.
    EXPECT_TRUE(colours(10 + width(normal_font_, L"abcdefg"), 10 + width(normal_font_, L"abcdefgh"))
                    .count(normal_text));
}

TEST_F(HighlightTest, PlainTextIsCutByTheSystemEllipsis)
{
    int full = natural("abcdefghij", nullptr);
    // Half the full width forces a cut while leaving room for some text. The exact cut is not
    // fixed here; it only has to fit, be more than nothing, and agree between measuring and
    // drawing.
    int column = full / 2;
    int measured = measure("abcdefghij", nullptr, 10, column, full);
    EXPECT_LE(measured, column);
    EXPECT_GT(measured, 0);
    int right = draw("abcdefghij", nullptr, 10, column, full);
    EXPECT_EQ(right, 10 + measured);
    EXPECT_EQ(colours(right, 400), std::set<COLORREF>{white});
}

// ---------------------------------------------------------------------------------------------

constexpr COLORREF ground = RGB(100, 150, 200);

// Draws on a canvas of one flat colour, so any pixel that differs from ground was touched by the
// code under test. The cache lives as long as the fixture, which lets one test make several
// drawings with the same cached bitmap.
class SelectionTest : public ::testing::Test {
protected:
    SelectionTest()
    {
        ui_test_start_up();
        os_selection_cache_init(&cache_);
    }
    ~SelectionTest() override { os_selection_cache_free(&cache_); }
    // Passes null for the clip rectangle, so only the region limits the drawing. The caller keeps
    // ownership of the region and deletes it.
    void draw(RECT rect, HRGN region)
    {
        os_draw_translucent_selection(&cache_, canvas_.dc(), &rect, nullptr, region);
    }

    Canvas canvas_{64, 48, ground};
    os_selection_cache cache_;
    // Settings are written as alpha, red, green, blue from the top byte down, while a COLORREF
    // keeps red in its lowest byte. So 0xFF102030 is expected on the canvas as RGB(0x10, 0x20,
    // 0x30).
    ScopedValue<uint32_t> fill_{translucent_selection_rectangle_background_color, 0xFF00FF00};
    ScopedValue<uint32_t> border_{translucent_selection_rectangle_border_color, 0xFF102030};
};

TEST_F(SelectionTest, AlphaMovesTheInsideTowardTheFillColour)
{
    struct Case {
        int32_t alpha;
        COLORREF inside;
    };
    // With alpha 70 the integer divisions give 100 - 27 = 73, 150 + 28 = 178 and 200 - 54 = 146.
    // Alpha 0 leaves the ground and 255 gives the pure fill colour.
    const Case cases[] = {
        {0, ground},
        {255, RGB(0, 255, 0)},
        {70, RGB(100 - 100 * 70 / 255, 150 + 105 * 70 / 255, 200 - 200 * 70 / 255)},
    };
    for (const Case &c : cases) {
        ScopedValue<int32_t> alpha(translucent_selection_rectangle_alpha, c.alpha);
        canvas_.clear(ground);
        RECT rect = {10, 10, 30, 25};
        HRGN region = CreateRectRgn(0, 0, 64, 48);
        draw(rect, region);
        // Deleted before the checks, because a failing ASSERT_EQ returns from the test at once.
        DeleteObject(region);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                // The right and bottom edges are exclusive, so the one-pixel border lies at x 10
                // and 29 and at y 10 and 24. It is expected in its full colour at every alpha,
                // even 0.
                bool in_rect = x >= 10 && x < 30 && y >= 10 && y < 25;
                bool border = in_rect && (x == 10 || x == 29 || y == 10 || y == 24);
                COLORREF expected = !in_rect ? ground : border ? RGB(0x10, 0x20, 0x30) : c.inside;
                ASSERT_EQ(canvas_.at(x, y), expected) << c.alpha << " at " << x << "," << y;
            }
    }
}

TEST_F(SelectionTest, OnlyRectanglesOfTheUpdateRegionAreBlended)
{
    ScopedValue<int32_t> alpha(translucent_selection_rectangle_alpha, 255);
    RECT rect = {10, 10, 40, 30};
    // The union is a full-height strip left of x 20 plus a block from x 35 that ends above y 15.
    // Its bounding box is much larger, so blending the box instead of its rectangles would fail at
    // (25, 12).
    HRGN region = CreateRectRgn(0, 0, 20, 48);
    HRGN second = CreateRectRgn(35, 0, 64, 15);
    CombineRgn(region, region, second, RGN_OR);
    draw(rect, region);
    // CombineRgn writes the union into the first region and leaves the second as its own object,
    // so both need deleting.
    for (HRGN r : {region, second}) DeleteObject(r);
    // The loops skip the border, which lies on columns 10 and 39 and rows 10 and 29.
    for (int y = 11; y < 29; y++)
        for (int x = 11; x < 39; x++) {
            bool blended = x < 20 || (x >= 35 && y < 15);
            ASSERT_EQ(canvas_.at(x, y), blended ? RGB(0, 255, 0) : ground) << x << "," << y;
        }
}

TEST_F(SelectionTest, CachedDibGrowsInStepsOf16AndNeverShrinks)
{
    // The bitmap holds only the inside, which is two pixels smaller each way than the rectangle.
    // Sizes round up to a multiple of 16: 8 becomes 16, 38 becomes 48 and 18 becomes 32.
    HRGN region = CreateRectRgn(0, 0, 64, 48);
    draw({0, 0, 10, 10}, region);  // inside 8 x 8
    EXPECT_EQ(cache_.dib_width, 16);
    EXPECT_EQ(cache_.dib_height, 16);
    HBITMAP first = cache_.dib;
    draw({0, 0, 18, 12}, region);  // inside 16 x 10: still fits
    // The same handle shows that the bitmap was reused, not made again at an equal size.
    EXPECT_EQ(cache_.dib, first);
    draw({0, 0, 40, 20}, region);  // inside 38 x 18
    EXPECT_EQ(cache_.dib_width, 48);
    EXPECT_EQ(cache_.dib_height, 32);
    draw({0, 0, 12, 40}, region);  // inside 10 x 38: as wide as before at least
    EXPECT_EQ(cache_.dib_width, 48);
    EXPECT_EQ(cache_.dib_height, 48);
    DeleteObject(region);
    // The fixture's destructor frees the same cache a second time, so the handles must be null
    // after this call.
    os_selection_cache_free(&cache_);
    EXPECT_EQ(cache_.dib, nullptr);
    EXPECT_EQ(cache_.mem_dc, nullptr);
    EXPECT_EQ(cache_.border_brush, nullptr);
}

TEST_F(SelectionTest, EmptyOrUntouchedRectangleDrawsNothing)
{
    HRGN region = CreateRectRgn(0, 0, 64, 48);
    // Left equals right, so the rectangle has no width; not even a border line may appear. The
    // region covers the whole canvas and cannot be the reason that nothing is drawn.
    draw({10, 10, 10, 30}, region);
    RECT rect = {10, 10, 20, 20};
    RECT clip = {30, 30, 40, 40};
    // Here the rectangle is a proper one, but the clip starts at 30 while the rectangle ends at
    // 20, so they share no pixel.
    os_draw_translucent_selection(&cache_, canvas_.dc(), &rect, &clip, region);
    DeleteObject(region);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) ASSERT_EQ(canvas_.at(x, y), ground);
}

TEST_F(SelectionTest, SolidBandDrawsTheVisibleSidesAndABlendedInside)
{
    // The band starts at (10, 10) and is 20 wide and 10 high, so its last column is 29 and its
    // last row 19. The colours expected are those of the fixture's settings, not the RGB(1, 2, 3)
    // passed in the call.
    ScopedValue<int32_t> alpha(translucent_selection_rectangle_alpha, 255);
    // Clipped to the right of x 15: the left side is not drawn.
    os_draw_translucent_rect(canvas_.dc(), 10, 10, 20, 10, 15, 0, 40, 48, RGB(1, 2, 3));
    EXPECT_EQ(canvas_.at(10, 15), ground);
    // The top side begins where the clip does, at x 15; columns 10 to 14 stay untouched.
    EXPECT_EQ(canvas_.at(15, 10), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(canvas_.at(29, 15), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(canvas_.at(20, 19), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(canvas_.at(20, 15), RGB(0, 255, 0));
    EXPECT_EQ(canvas_.at(14, 15), ground);
}

TEST(OsHighlight, FillColourFollowsTheSettingThenTheTheme)
{
    {
        ScopedValue<uint32_t> fill(translucent_selection_rectangle_background_color, 0xFF123456);
        EXPECT_EQ(os_get_selection_fill_color(), RGB(0x12, 0x34, 0x56));
    }
    // Stays in force for the rest of the test. The colour bits are still set, so only the zero
    // alpha sends the function on to the theme.
    ScopedValue<uint32_t> fill(translucent_selection_rectangle_background_color,
                               0x00123456);  // alpha 0: not set
    {
        // Both theme functions must answer true for the menu highlight colour to be used. The
        // inner block ends these overrides before the next pair is installed.
        EntryOverride themed(os_IsAppThemed, []() -> BOOL WINAPI { return TRUE; });
        EntryOverride active(os_IsThemeActive, []() -> BOOL WINAPI { return TRUE; });
        EXPECT_EQ(os_get_selection_fill_color(), GetSysColor(COLOR_MENUHILIGHT));
    }
    // The application is themed but no theme is active, which already has to count as unthemed.
    EntryOverride themed(os_IsAppThemed, []() -> BOOL WINAPI { return TRUE; });
    EntryOverride inactive(os_IsThemeActive, []() -> BOOL WINAPI { return FALSE; });
    EXPECT_EQ(os_get_selection_fill_color(), _os_unthemed_fill_color(GetSysColor(COLOR_HIGHLIGHT)));
    // Without a theme the highlight moves 60 % toward white, worked out by hand.
    struct Case {
        COLORREF highlight, fill;
    };
    // 60 % is 153 of 255. The other channels of the first case are 106 + 89 = 195 and 197 + 34 =
    // 231. White has no distance left to move and stays as it is.
    const Case cases[] = {
        {RGB(49, 106, 197), RGB(172, 195, 231)},  // 49 + 153 * 206 / 255 = 49 + 123 ...
        {RGB(0, 0, 0), RGB(153, 153, 153)},
        {RGB(255, 255, 255), RGB(255, 255, 255)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_os_unthemed_fill_color(c.highlight), c.fill) << std::hex << c.highlight;
}

TEST(OsHighlight, BlendOfASystemColour)
{
    // Worked out by hand: channel + alpha * (target - channel) / 255, truncated toward zero.
    struct Case {
        uint32_t argb;
        COLORREF base, blended;
    };
    // In the third case 0x80 is 128: 106 - 13568 / 255 = 106 - 53 = 53 and 197 - 25216 / 255 = 197
    // - 98 = 99. Truncating toward zero keeps a darkened channel nearer its base; rounding down
    // would give 24 for red, not 25.
    const Case cases[] = {
        {0x00FFFFFF, RGB(49, 106, 197), RGB(49, 106, 197)},  // alpha 0: the base
        {0xFF102030, RGB(255, 255, 255), RGB(0x10, 0x20, 0x30)},
        {0x80000000, RGB(49, 106, 197), RGB(25, 53, 99)},  // 49 - 6272 / 255 = 49 - 24 ...
        {0x40FF0000, RGB(255, 255, 255), RGB(255, 191, 191)},
    };
    for (const Case &c : cases) EXPECT_EQ(_os_blend_color(c.argb, c.base), c.blended) << std::hex << c.argb;
    // The system colour is the base.
    EXPECT_EQ(_os_blend_sys_color(0x00FFFFFF, COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(_os_blend_sys_color(0x80000000, COLOR_HIGHLIGHT),
              _os_blend_color(0x80000000, GetSysColor(COLOR_HIGHLIGHT)));
}

// ---------------------------------------------------------------------------------------------

constexpr COLORREF back = RGB(50, 60, 70);

// An image list of one size-by-size image drawn by paint(x, y); pixels where transparent(x, y)
// is true are masked out.
template <typename Paint, typename Transparent>
HIMAGELIST make_list(int size, Paint paint, Transparent transparent)
{
    // ILC_MASK makes the list keep a transparency mask beside the colours; without it the mask
    // bitmap added below would not be used.
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 1, 1);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the new memory DC: that DC still holds a
    // one-by-one monochrome bitmap, so a bitmap compatible with it would be monochrome.
    HBITMAP color = CreateCompatibleBitmap(screen, size, size);
    // CreateBitmap expects rows padded to 16 bits. A size of 2 takes (17 / 16) * 2 = 2 bytes a
    // row, and a size of 48 takes (63 / 16) * 2 = 6.
    std::vector<BYTE> bits((size + 15) / 16 * 2 * size, 0);
    // A set bit means transparent, and the leftmost pixel is the top bit of its byte. For the 2 x
    // 2 icon, pixel (0, 1) sets 0x80 in byte 2.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (transparent(x, y)) bits[y * ((size + 15) / 16 * 2) + x / 8] |= (BYTE)(0x80 >> (x % 8));
    HBITMAP mask = CreateBitmap(size, size, 1, 1, bits.data());
    HGDIOBJ old = SelectObject(dc, color);
    // Masked pixels are painted black, since mask drawing combines the colour bits with the
    // background and other colours there could show through.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) SetPixel(dc, x, y, transparent(x, y) ? RGB(0, 0, 0) : paint(x, y));
    // The bitmap must leave the DC before ImageList_Add reads it.
    SelectObject(dc, old);
    ImageList_Add(list, color, mask);
    // ImageList_Add copies the pixels, so both bitmaps can go. The list itself passes to the
    // caller, who destroys it.
    DeleteObject(mask);
    DeleteObject(color);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return list;
}

// The table is indexed by row first, so (1, 0) is green. Both coordinates must be 0 or 1. The
// black entry at (0, 1) is the transparent pixel.
COLORREF small_icon_pixel(int x, int y)
{
    static const COLORREF colours[2][2] = {{RGB(255, 0, 0), RGB(0, 255, 0)}, {RGB(0, 0, 0), RGB(0, 0, 255)}};
    return colours[y][x];
}
bool small_icon_transparent(int x, int y)
{
    return x == 0 && y == 1;
}

TEST(OsHighlightIcons, OpacityAndTintOnASmallIcon)
{
    HIMAGELIST list = make_list(2, small_icon_pixel, small_icon_transparent);
    ASSERT_EQ(ImageList_GetImageCount(list), 1);
    const COLORREF tint = RGB(200, 100, 0);
    // Works out the expected half tint with the same truncating division: blue (0, 0, 255) toward
    // (200, 100, 0) gives (100, 50, 127).
    auto mix = [](COLORREF c, COLORREF t) {
        auto ch = [](int a, int b) { return a + (b - a) * 128 / 255; };
        return RGB(ch(GetRValue(c), GetRValue(t)), ch(GetGValue(c), GetGValue(t)),
                   ch(GetBValue(c), GetBValue(t)));
    };
    struct Case {
        int amount, opacity;
        bool plain_background;  // every pixel is the background
        bool tinted;            // opaque pixels become the tint
        bool half;              // opaque pixels move half way to the tint
    };
    // Each case starts with the tint amount, then the opacity. Opacity 0 hides the icon whatever
    // the amount, so the second and third cases expect the same picture.
    const Case cases[] = {{0, 255, false, false, false},
                          {0, 0, true, false, false},
                          {255, 0, true, false, false},
                          {255, 255, false, true, false},
                          {128, 255, false, false, true}};
    for (const Case &c : cases) {
        Canvas canvas(8, 8, RGB(9, 9, 9));
        os_draw_imagelist_icon(list, canvas.dc(), 3, 2, 2, 2, 0, back, tint, c.amount, c.opacity);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++) {
                COLORREF expected = back;
                // The transparent pixel shows the given background in every case, even at full
                // tint: the tint must reach only the icon's own pixels.
                if (!c.plain_background && !small_icon_transparent(x, y)) {
                    COLORREF icon = small_icon_pixel(x, y);
                    expected = c.tinted ? tint : c.half ? mix(icon, tint) : icon;
                }
                EXPECT_EQ(canvas.at(3 + x, 2 + y), expected)
                    << c.amount << "/" << c.opacity << " at " << x << "," << y;
            }
        // The icon covers columns 3 and 4, so the columns on both sides must keep the canvas
        // colour.
        EXPECT_EQ(canvas.at(2, 2), RGB(9, 9, 9));
        EXPECT_EQ(canvas.at(5, 2), RGB(9, 9, 9));
    }
    ImageList_Destroy(list);
}

TEST(OsHighlightIcons, LargeIconUsesTheSameRules)
{
    // The largest coordinate is 47 and 47 * 5 = 235, so each channel fits in a byte and each
    // position has its own colour. A shifted or scaled image would therefore show.
    auto paint = [](int x, int y) { return RGB(x * 5, y * 5, 128); };
    auto transparent = [](int x, int y) { return x < 8 && y < 8; };
    HIMAGELIST list = make_list(48, paint, transparent);
    Canvas canvas(64, 64, RGB(9, 9, 9));
    os_draw_imagelist_icon(list, canvas.dc(), 4, 4, 48, 48, 0, back, RGB(0, 0, 0), 0, 255);
    // Samples a grid instead of every pixel. Points such as (0, 0) and (5, 7) fall in the
    // transparent corner, the others on the painted part.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 48; x += 5)
            EXPECT_EQ(canvas.at(4 + x, 4 + y), transparent(x, y) ? back : paint(x, y)) << x << "," << y;
    ImageList_Destroy(list);
}

TEST(OsHighlightIcons, UnusableListFillsTheBackground)
{
    // The list is created for zero images and none is added, so index 0, which the call below asks
    // for, does not exist.
    HIMAGELIST huge = ImageList_Create(2000, 2000, ILC_COLOR24, 0, 1);
    for (HIMAGELIST list : {huge, (HIMAGELIST) nullptr}) {
        Canvas canvas(16, 16, RGB(9, 9, 9));
        os_draw_imagelist_icon(list, canvas.dc(), 2, 2, 10, 10, 0, back, RGB(0, 0, 0), 0, 255);
        // The 10 x 10 area at (2, 2) ends at column and row 11. Its two opposite corners must be
        // filled, and (12, 12) just outside must not.
        EXPECT_EQ(canvas.at(2, 2), back);
        EXPECT_EQ(canvas.at(11, 11), back);
        EXPECT_EQ(canvas.at(12, 12), RGB(9, 9, 9));
    }
    if (huge) ImageList_Destroy(huge);
}

// The shell's lists are drawn from kept images: every colour case, asked twice in a mixed order,
// must give the pixels of a copy of the list, which is drawn afresh each time.
TEST(OsHighlightIcons, ShellListIconsMatchAFreshDrawingInEveryColour)
{
    ui_test_start_up();
    os_system_image_list_init();
    ASSERT_NE(os_small_image_list, nullptr);
    // The copy has the same pictures under a different handle, which gives the drawing to compare
    // against.
    HIMAGELIST copy = ImageList_Duplicate(os_small_image_list);
    ASSERT_NE(copy, nullptr);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(os_small_image_list, &cx, &cy));
    struct Case {
        int index;
        COLORREF background, tint;
        int amount, opacity;
    };
    // File and folder icons alternate with different backgrounds, tints and opacities. A kept
    // image found by its index alone would come back in the wrong colours.
    const Case cases[] = {{os_file_icon_index, RGB(255, 255, 255), RGB(0, 0, 0), 0, 255},
                          {os_file_icon_index, RGB(10, 36, 106), RGB(10, 36, 106), 128, 255},
                          {os_folder_icon_index, RGB(255, 255, 255), RGB(200, 100, 0), 255, 255},
                          {os_file_icon_index, back, RGB(0, 128, 0), 64, 100},
                          {os_folder_icon_index, back, RGB(0, 0, 0), 0, 0}};
    int icon_pixels = 0;
    // In the second pass each case returns after the four others have been drawn, so an image
    // overwritten or mixed up in between shows as a difference.
    for (int pass = 0; pass < 2; pass++)
        for (const Case &c : cases) {
            // Both canvases have a two-pixel margin round the icon, and the comparison includes
            // it, so drawing outside the icon area is noticed as well.
            Canvas kept(cx + 4, cy + 4, RGB(9, 9, 9)), fresh(cx + 4, cy + 4, RGB(9, 9, 9));
            os_draw_imagelist_icon(os_small_image_list, kept.dc(), 2, 2, cx, cy, c.index, c.background,
                                   c.tint, c.amount, c.opacity);
            os_draw_imagelist_icon(copy, fresh.dc(), 2, 2, cx, cy, c.index, c.background, c.tint, c.amount,
                                   c.opacity);
            for (int y = 0; y < cy + 4; y++)
                for (int x = 0; x < cx + 4; x++) {
                    ASSERT_EQ(kept.at(x, y), fresh.at(x, y))
                        << "pass " << pass << " index " << c.index << " amount " << c.amount << " at " << x
                        << "," << y;
                    // Counts pixels inside the icon area that differ from the background. A case
                    // with opacity 0 may add none; the others have to bring the total above zero.
                    if (x >= 2 && y >= 2 && x < cx + 2 && y < cy + 2 && kept.at(x, y) != c.background)
                        icon_pixels++;
                }
        }
    // The icons show: the comparison is not between two plain backgrounds.
    EXPECT_GT(icon_pixels, 0);
    ImageList_Destroy(copy);
}

TEST(OsHighlightIcons, MirroredDcShowsTheIconUnflipped)
{
    HIMAGELIST list = make_list(2, small_icon_pixel, small_icon_transparent);
    Canvas canvas(8, 8, RGB(9, 9, 9));
    Canvas plain(8, 8, RGB(9, 9, 9));
    // From here the DC counts x from the right edge, so on this 8-pixel canvas logical column 3 is
    // device column 4, and 4 is 3.
    ASSERT_NE(os_SetLayout(canvas.dc(), LAYOUT_RTL), GDI_ERROR);
    os_draw_imagelist_icon(list, canvas.dc(), 3, 2, 2, 2, 0, back, RGB(0, 0, 0), 0, 255);
    // The normal layout is restored before the pixels are read, so the columns in the checks count
    // from the left.
    os_SetLayout(canvas.dc(), 0);
    // Logical x 3..4 of the mirrored DC are device columns 3..4 counted from the right.
    EXPECT_EQ(canvas.at(3, 2), small_icon_pixel(0, 0));
    // Green stays to the right of red. A drawing that simply followed the mirrored axis would have
    // swapped the two columns.
    EXPECT_EQ(canvas.at(4, 2), small_icon_pixel(1, 0));
    ImageList_Destroy(list);
}

}  // namespace

}  // namespace os_highlight_test
