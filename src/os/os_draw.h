#pragma once
// Focus rectangles (drawn only while the draw_focus_rect setting is 1), text measuring and output
// of UTF-8 text, and the small GDI primitives of windows and lists.
#include <windows.h>

#include <cstdint>

// Dotted rectangles: a one-pixel checkerboard in the colour and its inverse, its origin at the
// rectangle's corner moved by (origin_dx, origin_dy), so the dots stay in step while the owner scrolls.
void os_draw_focus_rect(HDC dc, int x, int y, int width, int height, int origin_dx, int origin_dy,
                        COLORREF color);
// Only the sides, or parts of sides, inside the clip rectangle.
void os_draw_focus_rect_clipped(HDC dc, int origin_dx, int origin_dy, int x, int y, int width, int height,
                                int clip_x, int clip_y, int clip_width, int clip_height, COLORREF color);
// The clipped rectangle with its inside filled with the colour (the whole rectangle when focus
// rectangles are off).
void os_draw_focus_rect_filled(HDC dc, int origin_dx, int origin_dy, int x, int y, int width, int height,
                               int clip_x, int clip_y, int clip_width, int clip_height, COLORREF color);
// Black and white, drawn by inverting: drawing it twice removes it. clip null: the rectangle itself.
void os_draw_focus_rect_bw(HDC dc, const RECT *rect, const RECT *clip, int origin_dx, int origin_dy);

// Measuring and output.
// Raises *width (96-DPI units) to the text's width in os_default_font, mnemonics removed.
void os_text_width_max_96(HWND window, const char *text, int *width);
// The same in the dialog item's own font.
void os_dialog_item_text_width_max_96(HWND dialog, int id, const char *text, int *width);
int os_text_width_in_dc(HDC dc, HFONT font, const char *text);
int os_window_text_width(HWND window, const char *text);
int os_text_extent(HDC dc, const char *text, int32_t length, SIZE *size);
// TextOutW is handed at most this many units.
constexpr int OS_TEXT_OUT_MAX_UNITS = 4096;
// At most OS_TEXT_OUT_MAX_UNITS UTF-16 units are drawn.
void os_draw_text_out(HDC dc, int x, int y, const char *text, int32_t length);

// Primitives. Empty sizes draw nothing.
void os_draw_fill_rect(HDC dc, int x, int y, int width, int height, HBRUSH brush);
// The part of the outer rectangle outside the inner one, in up to four bands.
void os_draw_fill_frame(HDC dc, int x, int y, int width, int height, int inner_x, int inner_y,
                        int inner_width, int inner_height, HBRUSH brush);
void os_draw_exclude_rect(HDC dc, int x, int y, int width, int height);
int os_rect_visible(HDC dc, int x, int y, int width, int height);
// An empty rectangle gives a valid empty region.
HRGN os_create_rect_region(int left, int top, int right, int bottom);
// A solid brush of the DC's nearest colour.
HBRUSH os_create_brush(HDC dc, COLORREF color);
// Null where the system has no themes.
HANDLE os_theme_open(HWND window, const char *class_list);
