#pragma once
// The result list's look: text whose matched characters are drawn in a second style and cut with
// "..." when the column is narrow, the translucent rubber band, and image-list icons drawn with
// an alpha channel rebuilt from two renderings, tinted and faded as asked. Plain GDI on any DC,
// right-to-left layouts included.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "base/wchar_buf.h"

struct os_text_style {
    HFONT font;
    COLORREF text_color;
    COLORREF background_color;  // painted behind the run
};

// Built by the caller for each row.
struct os_text_styles {
    os_text_style normal;
    os_text_style highlighted;
    uintptr_t user_value;    // the caller's own
    int32_t ellipsis_width;  // pixel width of "..." in the normal font
};

// One per result list, zeroed when created; the DIB only grows, in multiples of 16.
struct os_selection_cache {
    HBRUSH border_brush;
    HDC mem_dc;
    HBITMAP dib;
    int32_t dib_width;
    int32_t dib_height;
    uint32_t *pixels;
};

// A text converted and measured once and then drawn from that: a list cell is measured for its
// column's fit width and its margins, and drawn right after. Reusable; init once, kill once.
// Each unit is drawn where the measure put it (its advance in its run's font): drawn as the
// system lays a string out, a run may come out wider or narrower than it measured (Wine renders
// small sizes with other advances than it measures), and the next run would leave a gap or cover it.
struct os_text_layout {
    wchar_buf text;         // UTF-16, tabs removed
    utf8_buf flags;         // one byte per unit, non-zero in a matched run; only for a mixed text
    int32_t *advances;      // per unit, as measured; null while system_layout is set
    int32_t advances_size;  // capacity in units
    int32_t width;          // the natural width, from os_text_layout_set
    uint8_t mixed;          // both styles occur: drawn run by run
    uint8_t highlighted;    // one style only, the highlighted one
    uint8_t path_wrapped;   // the text holds the marks that keep a path left to right
    uint8_t system_layout;  // right-to-left letters or surrogate pairs: the system places the units
};

void os_text_layout_init(os_text_layout *layout);
void os_text_layout_kill(os_text_layout *layout);
// Takes the text (mask as for os_draw_text_highlighted) and answers its natural width, the width
// os_text_width_highlighted answers.
int os_text_layout_set(HDC dc, os_text_layout *layout, const os_text_styles *styles, const char *text,
                       int32_t length, const uint8_t *mask);
// os_draw_text_highlighted and os_text_measure_highlighted of a text taken by os_text_layout_set.
int os_draw_text_layout(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                        const os_text_styles *styles, os_text_layout *layout, int path_ltr);
int os_text_measure_layout(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                           const os_text_styles *styles, os_text_layout *layout, int path_ltr);

// Draws the text from x within width (full_width negative: never cut), matched runs (mask: one
// byte per UTF-8 byte, non-zero where a search term matched; may be null) in the highlighted
// style; with path_ltr the text keeps left-to-right path order. Returns x plus the width used.
int os_draw_text_highlighted(HDC dc, int x, int y, int width, int height, int text_y_offset, int full_width,
                             const os_text_styles *styles, const char *text, int32_t length,
                             const uint8_t *mask, int path_ltr);
// The width os_draw_text_highlighted would use, drawing nothing.
int os_text_measure_highlighted(HDC dc, int x, int y, int width, int height, int text_y_offset,
                                int full_width, const os_text_styles *styles, const char *text,
                                int32_t length, const uint8_t *mask, int path_ltr);
// The width one letter takes in a text drawn in the DC's font, as the text layouts place it; -1
// when it cannot be measured.
int os_text_letter_advance(HDC dc, wchar_t letter);
// The natural width, matched runs measured in the highlighted font.
int os_text_width_highlighted(HDC dc, const os_text_styles *styles, const char *text, int32_t length,
                              const uint8_t *mask);

void os_selection_cache_init(os_selection_cache *cache);
void os_selection_cache_free(os_selection_cache *cache);
// The band: a one-pixel border and the inside blended toward the selection fill colour, only
// within the rectangles of the update region. clip null: the rectangle itself.
void os_draw_translucent_selection(os_selection_cache *cache, HDC dc, const RECT *rect, const RECT *clip,
                                   HRGN update_region);
// The band with solid colours over a plain background, for surfaces without pixel access.
void os_draw_translucent_rect(HDC dc, int x, int y, int width, int height, int clip_x, int clip_y,
                              int clip_width, int clip_height, COLORREF background);
COLORREF os_get_selection_fill_color();

// A 32-bit top-down DIB section with the image (index bits 24..27: overlay) drawn over the
// background; null on failure.
HBITMAP os_imagelist_to_dib(HIMAGELIST list, HDC dc, int index, int width, int height, COLORREF background,
                            void **pixels);
// The icon over the background, tinted toward tint by amount (0..255) as far as it is opaque, then
// faded toward the background by opacity (0..255); the background alone when it cannot be drawn.
void os_draw_imagelist_icon(HIMAGELIST list, HDC dc, int x, int y, int width, int height, int index,
                            COLORREF background, COLORREF tint, int amount, int opacity);
