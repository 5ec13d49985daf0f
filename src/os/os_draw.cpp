/*
 * Draws dotted focus rectangles, measures and prints UTF-8 text, and wraps small GDI fills,
 * regions and brushes. A focus function sets up a pattern brush on the DC with _os_focus_begin,
 * hands the rectangle to _os_focus_edges and puts the DC back with _os_focus_end. Text passes
 * through a temporary wchar_buf that is released before the return. The two functions that serve
 * layout convert their result to 96-DPI units; the other measurements stay in the units of the DC.
 */
#include "os/os_draw.h"

#include <algorithm>

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"

namespace {

// The dotted pattern: rows alternate 0x55 and 0xAA (one WORD per row of a one-bit bitmap).
const WORD _os_focus_pattern_bits[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};

}  // namespace

// DC state a focus function changes and puts back.
struct _os_focus_pen {
    HDC dc;
    HBITMAP bitmap;
    HBRUSH brush;
    HGDIOBJ old_brush;
    POINT old_origin;
    COLORREF old_background;
    COLORREF old_text;
    // 0 when the mode was left as it was; _os_focus_end then skips it. SetBkMode returns 1 or 2
    // for a mode it replaced.
    int old_mode;
    DWORD rop;
};

namespace {

// Returns 0 when the bitmap or the brush cannot be made; the DC is unchanged then and
// _os_focus_end must not be called. After a 1 the caller owes one _os_focus_end.
int _os_focus_begin(_os_focus_pen *pen, HDC dc, int origin_x, int origin_y, COLORREF background,
                    COLORREF text, int transparent, DWORD rop)
{
    pen->dc = dc;
    pen->rop = rop;
    pen->bitmap = CreateBitmap(8, 8, 1, 1, _os_focus_pattern_bits);
    pen->brush = pen->bitmap ? CreatePatternBrush(pen->bitmap) : nullptr;
    if (!pen->brush) {
        if (pen->bitmap) DeleteObject(pen->bitmap);
        return 0;
    }
    // The origin applies to the next brush selected, so it is set before SelectObject.
    SetBrushOrgEx(dc, origin_x, origin_y, &pen->old_origin);
    // In a brush made from a one-bit bitmap, 1 bits take the background colour and 0 bits the text
    // colour, so these two settings choose the colours of the dots.
    pen->old_background = SetBkColor(dc, background);
    pen->old_text = SetTextColor(dc, text);
    pen->old_mode = transparent ? SetBkMode(dc, TRANSPARENT) : 0;
    pen->old_brush = SelectObject(dc, pen->brush);
    return 1;
}

void _os_focus_end(_os_focus_pen *pen)
{
    // The brush must leave the DC before it can be deleted. Brush and bitmap are separate objects:
    // deleting one does not free the other.
    SelectObject(pen->dc, pen->old_brush);
    if (pen->old_mode) SetBkMode(pen->dc, pen->old_mode);
    SetTextColor(pen->dc, pen->old_text);
    SetBkColor(pen->dc, pen->old_background);
    SetBrushOrgEx(pen->dc, pen->old_origin.x, pen->old_origin.y, nullptr);
    DeleteObject(pen->brush);
    DeleteObject(pen->bitmap);
}

void _os_focus_band(_os_focus_pen *pen, int x, int y, int width, int height)
{
    // A clipped side may come out with a zero or negative length. PatBlt would draw a negative
    // width to the other side of x, so such a side is dropped here.
    if (width > 0 && height > 0) PatBlt(pen->dc, x, y, width, height, pen->rop);
}

// The sides of the rectangle that lie inside the clip rectangle, each cut to it. One pixel high:
// no bottom row; two pixels: no columns; one pixel wide: no right column.
void _os_focus_edges(_os_focus_pen *pen, int x, int y, int width, int height, int clip_x, int clip_y,
                     int clip_width, int clip_height)
{
    // A rectangle at (10, 10), 5 wide and 4 high, gets rows at y 10 and 13 and columns at x 10 and
    // 14 that cover y 11 and 12. The rows own the corners, so no pixel is drawn twice; with
    // PATINVERT a second pass would undo the first.
    int right = x + width, bottom = y + height;
    int clip_right = clip_x + clip_width, clip_bottom = clip_y + clip_height;
    int left_edge = std::max(x, clip_x), right_edge = std::min(right, clip_right);
    if (y >= clip_y && y < clip_bottom) _os_focus_band(pen, left_edge, y, right_edge - left_edge, 1);
    if (height != 1 && bottom - 1 >= clip_y && bottom - 1 < clip_bottom)
        _os_focus_band(pen, left_edge, bottom - 1, right_edge - left_edge, 1);
    if (height > 2) {
        int top_edge = std::max(y + 1, clip_y), bottom_edge = std::min(bottom - 1, clip_bottom);
        if (x >= clip_x && x < clip_right) _os_focus_band(pen, x, top_edge, 1, bottom_edge - top_edge);
        if (width != 1 && right - 1 >= clip_x && right - 1 < clip_right)
            _os_focus_band(pen, right - 1, top_edge, 1, bottom_edge - top_edge);
    }
}

}  // namespace

void os_draw_focus_rect(HDC dc, int x, int y, int width, int height, int origin_dx, int origin_dy,
                        COLORREF color)
{
    if (draw_focus_rect != 1 || width <= 0 || height <= 0) return;
    _os_focus_pen pen;
    // The exclusive or flips the three colour bytes: RGB(255, 0, 0), stored as 0x0000FF, gives
    // 0xFFFF00, which is cyan.
    if (!_os_focus_begin(&pen, dc, x + origin_dx, y + origin_dy, color, color ^ 0xFFFFFF, 0, PATCOPY)) return;
    _os_focus_edges(&pen, x, y, width, height, x, y, width, height);
    _os_focus_end(&pen);
}

void os_draw_focus_rect_clipped(HDC dc, int origin_dx, int origin_dy, int x, int y, int width, int height,
                                int clip_x, int clip_y, int clip_width, int clip_height, COLORREF color)
{
    if (draw_focus_rect != 1 || width <= 0 || height <= 0) return;
    _os_focus_pen pen;
    // The pattern starts from the rectangle, not from the clip, so pieces drawn under different
    // clips fit together.
    if (!_os_focus_begin(&pen, dc, x + origin_dx, y + origin_dy, color, color ^ 0xFFFFFF, 0, PATCOPY)) return;
    _os_focus_edges(&pen, x, y, width, height, clip_x, clip_y, clip_width, clip_height);
    _os_focus_end(&pen);
}

void os_draw_focus_rect_filled(HDC dc, int origin_dx, int origin_dy, int x, int y, int width, int height,
                               int clip_x, int clip_y, int clip_width, int clip_height, COLORREF color)
{
    os_draw_focus_rect_clipped(dc, origin_dx, origin_dy, x, y, width, height, clip_x, clip_y, clip_width,
                               clip_height, color);
    // The frame takes one pixel from each side. For x 0 and width 10 the fill runs from 1 to 9;
    // with the setting off it runs from 0 to 10.
    int inset = draw_focus_rect == 1 ? 1 : 0;
    int left = std::max(x + inset, clip_x), top = std::max(y + inset, clip_y);
    int right = std::min(x + width - inset, clip_x + clip_width);
    int bottom = std::min(y + height - inset, clip_y + clip_height);
    if (right <= left || bottom <= top) return;
    HBRUSH brush = os_create_brush(dc, color);
    if (!brush) return;
    RECT inside = {left, top, right, bottom};
    FillRect(dc, &inside, brush);
    DeleteObject(brush);
}

void os_draw_focus_rect_bw(HDC dc, const RECT *rect, const RECT *clip, int origin_dx, int origin_dy)
{
    if (draw_focus_rect != 1) return;
    if (!clip) clip = rect;
    if (rect->left >= rect->right || rect->top >= rect->bottom) return;
    // Leaves before any GDI object is made. A rectangle that merely touches the clip passes, and
    // _os_focus_edges then draws nothing, as right and bottom are exclusive.
    if (rect->right < clip->left || rect->left > clip->right || rect->bottom < clip->top ||
        rect->top > clip->bottom)
        return;
    _os_focus_pen pen;
    // Black pattern bits leave a pixel alone and white ones invert it.
    if (!_os_focus_begin(&pen, dc, rect->left + origin_dx, rect->top + origin_dy, RGB(0, 0, 0),
                         RGB(255, 255, 255), 1, PATINVERT))
        return;
    _os_focus_edges(&pen, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                    clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
    _os_focus_end(&pen);
}

namespace {

// Width of the text in the font on the window's DC, mnemonic ampersands removed.
int _os_text_width_plain(HWND window, HFONT font, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    // Strips in place and returns the new length; wtext.len still counts the removed ampersands,
    // so it is not used below.
    int length = wchar_strip_mnemonics(wtext.buf);
    int width = 0;
    HDC dc = GetDC(window);
    if (dc) {
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        SIZE size;
        if (GetTextExtentPoint32W(dc, wtext.buf, length, &size)) width = size.cx;
        if (old) SelectObject(dc, old);
        ReleaseDC(window, dc);
    }
    wchar_buf_kill(&wtext);
    return width;
}

}  // namespace

void os_text_width_max_96(HWND window, const char *text, int *width)
{
    // Converted first, because *width is in 96-DPI units. The width never shrinks: a caller can
    // start with a minimum and pass several labels to find the widest.
    int needed = os_unscale_x(_os_text_width_plain(window, os_default_font, text));
    if (needed > *width) *width = needed;
}

void os_dialog_item_text_width_max_96(HWND dialog, int id, const char *text, int *width)
{
    HWND item = GetDlgItem(dialog, id);
    // Null means that the control uses the system font; the helper then measures with the font
    // already in the DC.
    HFONT font = (HFONT)SendMessageW(item, WM_GETFONT, 0, 0);
    int needed = os_unscale_x(_os_text_width_plain(item, font, text));
    if (needed > *width) *width = needed;
}

// Ampersands count here, as no mnemonics are removed. The size starts at zero, so a failed
// measurement gives 0.
int os_text_width_in_dc(HDC dc, HFONT font, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, wtext.buf, wtext.len, &size);
    SelectObject(dc, old);
    wchar_buf_kill(&wtext);
    return size.cx;
}

int os_window_text_width(HWND window, const char *text)
{
    HDC dc = GetDC(window);
    if (!dc) return 0;
    int width = os_text_width_in_dc(dc, (HFONT)SendMessageW(window, WM_GETFONT, 0, 0), text);
    ReleaseDC(window, dc);
    return width;
}

int os_text_extent(HDC dc, const char *text, int32_t length, SIZE *size)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    // length counts UTF-8 bytes while GDI wants UTF-16 units, hence wtext.len below: a euro sign
    // is 3 bytes but 1 unit.
    wchar_buf_copy_utf8_counted(&wtext, text, length);
    int ok = GetTextExtentPoint32W(dc, wtext.buf, wtext.len, size) ? 1 : 0;
    wchar_buf_kill(&wtext);
    return ok;
}

void os_draw_text_out(HDC dc, int x, int y, const char *text, int32_t length)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8_counted(&wtext, text, length);
    TextOutW(dc, x, y, wtext.buf, std::min(wtext.len, OS_TEXT_OUT_MAX_UNITS));
    wchar_buf_kill(&wtext);
}

void os_draw_fill_rect(HDC dc, int x, int y, int width, int height, HBRUSH brush)
{
    if (width <= 0 || height <= 0) return;
    RECT rect = {x, y, x + width, y + height};
    FillRect(dc, &rect, brush);
}

void os_draw_fill_frame(HDC dc, int x, int y, int width, int height, int inner_x, int inner_y,
                        int inner_width, int inner_height, HBRUSH brush)
{
    if (width <= 0 || height <= 0) return;
    int right = x + width, bottom = y + height;
    int inner_right = inner_x + inner_width, inner_bottom = inner_y + inner_height;
    // For an outer 100 by 50 at (0, 0) and an inner 80 by 30 at (10, 10), the top band is 100 by
    // 10, the left and right bands are 10 by 30 at x 0 and 90, and the bottom band is 100 by 10 at
    // y 40. An inner rectangle that lies outside gives some bands negative sizes, which
    // os_draw_fill_rect drops.
    int top_end = std::min(bottom, inner_y);
    os_draw_fill_rect(dc, x, y, width, top_end - y, brush);
    int middle_top = std::max(y, inner_y), middle_bottom = std::min(bottom, inner_bottom);
    int left_end = std::min(right, inner_x);
    os_draw_fill_rect(dc, x, middle_top, left_end - x, middle_bottom - middle_top, brush);
    int right_start = std::max(x, inner_right);
    os_draw_fill_rect(dc, right_start, middle_top, right - right_start, middle_bottom - middle_top, brush);
    int bottom_start = std::max(y, inner_bottom);
    os_draw_fill_rect(dc, x, bottom_start, width, bottom - bottom_start, brush);
}

void os_draw_exclude_rect(HDC dc, int x, int y, int width, int height)
{
    if (width > 0 && height > 0) ExcludeClipRect(dc, x, y, x + width, y + height);
}

int os_rect_visible(HDC dc, int x, int y, int width, int height)
{
    RECT rect = {x, y, x + width, y + height};
    return RectVisible(dc, &rect) ? 1 : 0;
}

HRGN os_create_rect_region(int left, int top, int right, int bottom)
{
    // CreateRectRgn would put swapped coordinates in order, so left 10 and right 5 would give a
    // region 5 wide instead of an empty one.
    if (left >= right || top >= bottom) return CreateRectRgn(0, 0, 0, 0);
    return CreateRectRgn(left, top, right, bottom);
}

HBRUSH os_create_brush(HDC dc, COLORREF color)
{
    return CreateSolidBrush(GetNearestColor(dc, color));
}

HANDLE os_theme_open(HWND window, const char *class_list)
{
    wchar_buf wclasses;
    wchar_buf_init(&wclasses);
    wchar_buf_copy_utf8(&wclasses, class_list);
    HANDLE theme = os_OpenThemeData(window, wclasses.buf);
    wchar_buf_kill(&wclasses);
    return theme;
}
