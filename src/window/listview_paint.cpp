/*
 * Paints the result list, as detail rows or as a grid of thumbnails, and supplies the text, style
 * and width of single cells. The painter chosen by listview_paint first requests file information
 * for the results in view, then takes each visible cell through the same steps: read its text,
 * derive its style, measure it, draw from that measurement. Thumbnail boxes, and rows when double
 * buffering is on, are composed in a small buffer and copied out, with the update region shifted
 * to match. The buffer, the font variants, the icon cache and the widest cells seen stay in the
 * window between paints.
 */
#include "window/listview_paint.h"

#include <algorithm>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/display_format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "os/os_draw.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "query/query_ops.h"
#include "window/drop_target.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_internal.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "services/ui_column.h"
#include "window/ui_window.h"

namespace {

// The file information field each date column shows.
uint64_t _file_date(const result_file_info &info, int kind)
{
    // The accessed date is the fallback, so callers must rule out size, type and attributes first,
    // as _format_info_text does.
    switch (kind) {
    case UI_COLUMN_DATE_MODIFIED: return info.fd.date_modified;
    case UI_COLUMN_DATE_CREATED: return info.fd.date_created;
    default: return info.fd.date_accessed;
    }
}

// The single flag that makes a column's field available, so that reading one cell does not ask for
// the others. A kind outside the switch falls through to the attributes flag, so only file
// information columns belong here.
uint32_t _file_info_field(int kind)
{
    switch (kind) {
    case UI_COLUMN_SIZE: return RESULT_INFO_SIZE;
    case UI_COLUMN_TYPE: return RESULT_INFO_TYPE_NAME;
    case UI_COLUMN_DATE_MODIFIED: return RESULT_INFO_DATE_MODIFIED;
    case UI_COLUMN_DATE_CREATED: return RESULT_INFO_DATE_CREATED;
    case UI_COLUMN_DATE_ACCESSED: return RESULT_INFO_DATE_ACCESSED;
    default: return RESULT_INFO_ATTRIBUTES;
    }
}

void _format_date(utf8_buf *out, uint64_t date, int rtl)
{
    // UINT64_MAX stands for a date without a value and leaves the cell blank. Zero is not special
    // and is formatted.
    if (date == UINT64_MAX)
        utf8_buf_empty(out);
    else
        utf8_buf_format_filetime(out, date, rtl);
}

// 0 never right, 1 right only when mirrored, 2 right only when not, 3 always.
int _align(int value, int rtl)
{
    // The result is 1 for right and -1 for left in the window's own coordinates. In a mirrored
    // window, value 1 gives 1, which appears at the visual left.
    switch (value) {
    case 0: return -1;
    case 1: return rtl ? 1 : -1;
    case 2: return rtl ? -1 : 1;
    default: return 1;
    }
}

// The text of a column the file information fills, from information already read.
void _format_info_text(utf8_buf *out, const result_file_info &info, int kind, int rtl_dates, int status_form)
{
    // Expects info to have been read with the flag for this kind. A size of UINT64_MAX is left
    // blank while a size of 0 is formatted; status_form affects sizes only, and rtl_dates affects
    // dates only.
    if (kind == UI_COLUMN_SIZE) {
        if (info.fd.size == UINT64_MAX)
            utf8_buf_empty(out);
        else
            utf8_buf_format_size(out, status_form ? statusbar_size_format : size_format, info.fd.size);
    } else if (kind == UI_COLUMN_TYPE) {
        utf8_buf_copy_utf8(out, info.type_name ? info.type_name : "");
    } else if (kind == UI_COLUMN_ATTRIBUTES) {
        utf8_buf_format_attributes(out, info.fd.attributes);
    } else {
        _format_date(out, _file_date(info, kind), rtl_dates);
    }
}

}  // namespace

// Replaces out with the text of one cell, whatever the column. Only name and path can produce a
// highlight mask, which the result source fills together with the text; a kind not handled below
// gives empty text.
void listview_get_cell_text(ui_window *window, utf8_buf *out, utf8_buf *highlight, int32_t index, int kind,
                            int rtl_dates, int status_form)
{
    if (kind == UI_COLUMN_NAME) {
        result_source_get_display_name(window, index, out, highlight);
        return;
    }
    if (kind == UI_COLUMN_PATH) {
        result_source_get_display_path(window, index, out, highlight);
        return;
    }
    // Callers reuse the mask from cell to cell, so it has to be cleared here, or the matches of an
    // earlier name would be applied to this text.
    if (highlight) utf8_buf_empty(highlight);
    switch (kind) {
    case UI_COLUMN_SIZE:
    case UI_COLUMN_TYPE:
    case UI_COLUMN_DATE_MODIFIED:
    case UI_COLUMN_DATE_CREATED:
    case UI_COLUMN_DATE_ACCESSED:
    case UI_COLUMN_ATTRIBUTES: {
        result_file_info info;
        // Asks for this column's field alone. The row painter avoids this call for most such
        // columns by formatting from information it has already read for the whole row.
        result_source_get_cached_result_file_info(window, index, _file_info_field(kind), &info);
        _format_info_text(out, info, kind, rtl_dates, status_form);
        return;
    }
    case UI_COLUMN_EXTENSION: result_source_get_result_extension(window, index, out); return;
    case UI_COLUMN_DATE_RECENTLY_CHANGED:
        _format_date(out, result_source_get_result_date_recently_changed(window, index), rtl_dates);
        return;
    case UI_COLUMN_DATE_RUN:
        _format_date(out, result_source_get_result_date_run(window, index), rtl_dates);
        return;
    case UI_COLUMN_RUN_COUNT: {
        // A result that was never run shows a blank cell rather than 0.
        uint32_t count = result_source_get_result_run_count(window, index);
        if (count)
            utf8_buf_format_number(out, count);
        else
            utf8_buf_empty(out);
        return;
    }
    case UI_COLUMN_FILE_LIST_FILENAME:
        result_source_get_result_file_list_filename(window, index, out);
        return;
    default: utf8_buf_empty(out); return;
    }
}

// An unknown value keeps dates at the visual left and sizes at the visual
// right, in either reading direction.
int listview_date_align(ui_window *window)
{
    int value = date_time_align;
    return _align(value >= 0 && value <= 3 ? value : 1, window->rtl);
}

int listview_size_align(ui_window *window)
{
    // An out-of-range value such as 9 is treated as 2, which gives 1 in a normal window and -1 in
    // a mirrored one, whose own left is the visual right.
    int value = size_align;
    return _align(value >= 0 && value <= 3 ? value : 2, window->rtl);
}

// Changes the text in place, and only when the interface text runs right to left. Kinds missing
// from the switch, such as type and extension, keep their natural direction.
void listview_bidi_wrap_cell_text(utf8_buf *text, int kind)
{
    if (!ui_text_rtl) return;
    switch (kind) {
    case UI_COLUMN_PATH:
        // The path is wrapped first and the override is put around the result; the other branch
        // only wraps the whole path as left-to-right text.
        if (force_path_ltr_order) {
            utf8_buf_bidi_wrap_path(text);
            utf8_buf_bidi_override_ltr(text);
        } else {
            utf8_buf_bidi_wrap_ltr(text);
        }
        return;
    case UI_COLUMN_NAME:
    case UI_COLUMN_SIZE:
    case UI_COLUMN_DATE_MODIFIED:
    case UI_COLUMN_DATE_CREATED:
    case UI_COLUMN_DATE_ACCESSED:
    case UI_COLUMN_DATE_RECENTLY_CHANGED:
    case UI_COLUMN_DATE_RUN:
    case UI_COLUMN_ATTRIBUTES: utf8_buf_bidi_wrap_ltr(text); return;
    default: return;
    }
}

// Cell styles and fonts.

HFONT listview_get_font(ui_window *window, int bold, int underline)
{
    // The position in this array is bold plus twice underline, so bold and underlined is 3. The
    // order of the four fields must match that sum.
    HFONT *fonts[] = {&window->list_font, &window->list_font_bold, &window->list_font_underline,
                      &window->list_font_bold_underline};
    HFONT *slot = fonts[(bold ? 1 : 0) + (underline ? 2 : 0)];
    // A variant is built on first use and then kept, so whoever replaces list_font must also clear
    // the other three fields, or they keep the old face and size. The window owns the fonts;
    // callers must not delete them.
    if (!*slot && window->list_font) {
        // The same description as the plain list font, so zoom and face follow it.
        LOGFONTW lf = {};
        GetObjectW(window->list_font, sizeof(lf), &lf);
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfUnderline = underline ? TRUE : FALSE;
        *slot = CreateFontIndirectW(&lf);
    }
    // If creation failed, the plain font stands in and the next call tries again.
    return *slot ? *slot : window->list_font;
}

namespace {

// Converts a length given for 96 dpi to device pixels, rounding down: 6 units are 9 pixels at 144
// dpi, and 5 units are 6 pixels at 120 dpi.
int _ux(int units)
{
    return units * os_dpi_x / 96;
}

}  // namespace

namespace {

using style_inputs = listview_style_inputs;

// Collects the state that is the same for all cells of one paint, so the painter asks for it once
// instead of once per cell.
void _read_style_inputs(ui_window *window, style_inputs *out)
{
    out->hot = result_source_itemref_get(window, UI_ITEMREF_HOT);
    out->under_mouse = result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE);
    out->drop = result_source_itemref_get(window, UI_ITEMREF_DROP_HIGHLIGHT);
    out->rename = result_source_itemref_get(window, UI_ITEMREF_RENAME);
    out->underline = listview_get_underline_mode(window);
    out->one_click = listview_is_one_click(window) != 0;
    out->focus = listview_has_focus(window) != 0;
}

// A negative reference means that no result has this state. Without the first test it would match
// index -1, which is passed to get the style of the bare list.
bool _is(int32_t reference, int32_t index)
{
    return reference >= 0 && reference == index;
}

// selected: whether the result is selected, or -1 to ask the source when the cell needs it.
void _cell_style(ui_window *window, const style_inputs &in, int32_t index, int kind, int selected,
                 listview_cell_style *out, int as_selected)
{
    // Styles are found in two steps. First g is chosen from row and column alone; then, for the
    // name or for full-row selection, a stronger state may replace the colours. Slots go in pairs,
    // an even one for normal text and the next for highlighted matches. For example, row 3 in the
    // sorted column with alternate rows on has g 16 and matches in 17; if it is selected in a
    // focused list, its colours come from 4 and 5.
    const config_color *colors = config_color_table;
    bool sorted = kind >= 0 && kind == window->sort_column;
    bool hot = _is(in.hot, index);
    int g;
    // The mouse-over colour wins over the alternate-row colour, and each has its own variant for
    // the sorted column. The thumbnail view has neither stripes nor a sorted column, so it uses
    // just 0 and 24.
    if (window->view == 1)
        g = hot ? 24 : 0;
    else if (show_mouseover && hot)
        g = sorted ? 12 : 10;
    else if (alternate_row_color && (index & 1))
        g = sorted ? 16 : 14;
    else
        g = sorted ? 2 : 0;
    int text = g, background = g, highlight_text = g + 1, highlight_background = g + 1;
    int underline = 0;
    if (kind == UI_COLUMN_NAME || full_row_select) {
        bool is_under_mouse = _is(in.under_mouse, index);
        underline = in.underline;
        // Mode 2 underlines only the result under the mouse; other values are passed on as they
        // are.
        if (underline == 2) underline = is_under_mouse ? 1 : 0;
        bool one_click_hot = is_under_mouse && in.one_click;
        auto use = [&](int slot) {
            text = background = slot;
            highlight_text = highlight_background = slot + 1;
        };
        // The order of these tests is the priority: forced selection, drop target, rename, real
        // selection, one-click hover. A state further down is not even looked up once an earlier
        // one applies.
        if (as_selected) {
            use(4);
        } else if (_is(in.drop, index)) {
            use(8);
        } else if (_is(in.rename, index)) {
            use(in.focus ? 4 : 6);
        } else if (selected < 0 ? result_source_is_result_selected(window, index) : selected) {
            if (one_click_hot)
                use(in.focus ? 20 : 22);
            else
                use(in.focus ? 4 : 6);
        } else if (one_click_hot) {
            // Hovering may change only the text colour. The row's own background stays unless slot
            // 18 sets one; if only slot 19 does, the matches alone get a new background.
            text = 18;
            highlight_text = 19;
            if (config_color_is_background_set(colors, 18)) background = 18;
            if (config_color_is_background_set(colors, 18) || config_color_is_background_set(colors, 19))
                highlight_background = 19;
        }
    }
    // Boldness follows g and not the slot that won the colours, so selecting a row does not change
    // the width of its text.
    out->text.normal.font = listview_get_font(window, config_color_get_bold(colors, g), underline);
    out->text.normal.text_color = config_color_get_foreground(colors, text);
    out->text.normal.background_color = config_color_get_background(colors, background);
    out->text.highlighted.font = listview_get_font(window, config_color_get_bold(colors, g + 1), underline);
    out->text.highlighted.text_color = config_color_get_foreground(colors, highlight_text);
    out->text.highlighted.background_color = config_color_get_background(colors, highlight_background);
    out->text.user_value = 0;
    out->text.ellipsis_width = window->ellipsis_width;
    out->text_slot = text;
    out->background_slot = background;
    out->highlight_text_slot = highlight_text;
    out->highlight_background_slot = highlight_background;
    // Taken from g, so it stays the colour of the unselected cell. The painters need it for the
    // parts that the selection must not cover, such as the space around the icon.
    out->cell_background = config_color_get_background(colors, g);
}

}  // namespace

void listview_get_cell_style(ui_window *window, int32_t index, int kind, listview_cell_style *out,
                             int as_selected)
{
    style_inputs in;
    _read_style_inputs(window, &in);
    // The -1 leaves the selection to be looked up, and only if no stronger state has already
    // settled the colours.
    _cell_style(window, in, index, kind, -1, out, as_selected);
}

void listview_read_style_inputs(ui_window *window, listview_style_inputs *out)
{
    _read_style_inputs(window, out);
}

// The variant for loops over many cells: the shared state comes from listview_read_style_inputs,
// and selected may be 0, 1 or -1 to have it looked up.
void listview_get_cell_style_with(ui_window *window, const listview_style_inputs &in, int32_t index, int kind,
                                  int selected, listview_cell_style *out)
{
    _cell_style(window, in, index, kind, selected, out, 0);
}

namespace {

// A cell's text with its highlight mask (empty without matches), in the form the list draws, and
// the same text as measured, which the drawing then uses.
struct cell_text {
    utf8_buf text, mask;
    os_text_layout layout;
    cell_text()
    {
        utf8_buf_init(&text);
        utf8_buf_init(&mask);
        os_text_layout_init(&layout);
    }
    ~cell_text()
    {
        utf8_buf_kill(&text);
        utf8_buf_kill(&mask);
        os_text_layout_kill(&layout);
    }
    // A copy would share the buffers and the layout, and both destructors would release them.
    cell_text(const cell_text &) = delete;
    cell_text &operator=(const cell_text &) = delete;
    const uint8_t *mask_or_null() const { return mask.len ? (const uint8_t *)mask.buf : nullptr; }
};

void _read_cell(ui_window *window, cell_text *cell, int32_t index, int kind)
{
    listview_get_cell_text(window, &cell->text, &cell->mask, index, kind, window->rtl, 0);
}

// The cell's natural width; the cell is drawn from what was measured here, with the same style.
int _measure(HDC dc, const listview_cell_style &style, cell_text &cell)
{
    // The layout is not touched for empty text and still holds the previous cell, so drawing code
    // must test the text length before it uses the layout.
    if (!cell.text.len) return 0;
    return os_text_layout_set(dc, &cell.layout, &style.text, cell.text.buf, cell.text.len,
                              cell.mask_or_null());
}

// The DC's own brush in a colour: a paint fills dozens of rectangles a row, and making and
// deleting a brush for each costs more than drawing them.
HBRUSH _solid(HDC dc, COLORREF color)
{
    // The stock brush is shared and takes the colour last set on the DC: use it before the next
    // call for the same DC, and do not delete it.
    SetDCBrushColor(dc, GetNearestColor(dc, color));
    return (HBRUSH)GetStockObject(DC_BRUSH);
}

void _fill(HDC dc, int x, int y, int width, int height, COLORREF color)
{
    // Callers rely on this and pass differences that can be zero or negative, for instance when
    // the columns already reach past the right edge.
    if (width <= 0 || height <= 0) return;
    os_draw_fill_rect(dc, x, y, width, height, _solid(dc, color));
}

bool _visible(HRGN region, int x, int y, int width, int height)
{
    RECT rect = {x, y, x + width, y + height};
    return width > 0 && height > 0 && RectInRegion(region, &rect);
}

bool _mirrored(HDC dc)
{
    if (!os_GetLayout) return false;
    DWORD layout = os_GetLayout(dc);
    // GDI_ERROR has all bits set and would otherwise pass for a mirrored layout.
    return layout != GDI_ERROR && (layout & LAYOUT_RTL);
}

// The paint buffer, one row or one box large, kept while its size stays. It takes the layout of
// the DC it is copied to: text drawn unmirrored and then copied into a mirrored DC would come out
// flipped, its letters read from right to left.
HDC _buffer(ui_window *window, HDC dc, int width, int height)
{
    if (!window->paint_dc || window->paint_width != width || window->paint_height != height) {
        listview_free_paint_buffer(window);
        window->paint_dc = CreateCompatibleDC(dc);
        // The bitmap has to be made from the target DC. A new memory DC holds a one-pixel
        // monochrome bitmap, and one made to match it would be monochrome too. The minimum of 1
        // avoids asking for an empty bitmap.
        window->paint_bitmap = CreateCompatibleBitmap(dc, std::max(width, 1), std::max(height, 1));
        window->paint_old_bitmap = (HBITMAP)SelectObject(window->paint_dc, window->paint_bitmap);
        window->paint_width = width;
        window->paint_height = height;
    }
    // Checked on each call and not only on creation, because a kept buffer may next be copied to a
    // DC with the other layout.
    bool mirrored = _mirrored(dc);
    if (os_SetLayout && _mirrored(window->paint_dc) != mirrored)
        os_SetLayout(window->paint_dc, mirrored ? LAYOUT_RTL : 0);
    return window->paint_dc;
}

// The small icons as the list draws them, so that a paint copies each one from here instead of
// building it from the image list again (two bitmaps and two image-list draws an icon, which cost
// more than the rest of a row). Keyed by everything that changes the drawn pixels; emptied when
// full, when the icon size changes, by a refresh and with the paint buffer.
constexpr int _ICON_CACHE_SLOTS = 64;

}  // namespace

// One tall bitmap with the icons stacked in slots: slot n starts at n times height, so with
// 16-pixel icons slot 3 begins at 48. Only the first count keys are valid. The size is not part of
// the key, since a new size discards the whole cache.
struct listview_icon_cache {
    struct key {
        int32_t index;
        COLORREF background, tint;
        int32_t amount, opacity;
        bool operator==(const key &) const = default;
    };
    HDC dc;
    HBITMAP bitmap, old_bitmap;
    int32_t width, height, count;
    key keys[_ICON_CACHE_SLOTS];
};

void listview_icon_cache_free(ui_window *window)
{
    listview_icon_cache *cache = window->icon_cache;
    if (!cache) return;
    if (cache->dc) {
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first. The tests also let this clean up a cache whose creation stopped halfway.
        if (cache->old_bitmap) SelectObject(cache->dc, cache->old_bitmap);
        DeleteDC(cache->dc);
    }
    if (cache->bitmap) DeleteObject(cache->bitmap);
    mem_free(cache);
    window->icon_cache = nullptr;
}

namespace {

listview_icon_cache *_icon_cache(ui_window *window, HDC dc, int width, int height)
{
    listview_icon_cache *cache = window->icon_cache;
    if (cache && cache->width == width && cache->height == height) return cache;
    listview_icon_cache_free(window);
    // The fields are cleared before anything is created, so that listview_icon_cache_free sees
    // null for whatever has not been made yet.
    cache = (listview_icon_cache *)mem_alloc(sizeof(listview_icon_cache));
    *cache = {};
    window->icon_cache = cache;
    cache->width = width;
    cache->height = height;
    cache->dc = CreateCompatibleDC(dc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down.
    info.bmiHeader.biHeight = -height * _ICON_CACHE_SLOTS;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    if (cache->dc) cache->bitmap = CreateDIBSection(cache->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The caller draws the icon directly when it gets null. The window keeps no cache in that
    // case, so the next icon tries again.
    if (!cache->bitmap) {
        listview_icon_cache_free(window);
        return nullptr;
    }
    cache->old_bitmap = (HBITMAP)SelectObject(cache->dc, cache->bitmap);
    return cache;
}

void _draw_small_icon(ui_window *window, HDC dc, int x, int y, int32_t index, COLORREF background,
                      COLORREF tint, int amount, int opacity)
{
    int width = window->icon_width, height = window->icon_height;
    // A copy into a mirrored DC comes out flipped, while the image-list drawing flips the icon
    // back itself: such a DC is drawn into directly.
    bool mirrored = os_GetLayout && (os_GetLayout(dc) & LAYOUT_RTL);
    listview_icon_cache *cache =
        width > 0 && height > 0 && !mirrored ? _icon_cache(window, dc, width, height) : nullptr;
    if (!cache) {
        os_draw_imagelist_icon(os_small_image_list, dc, x, y, width, height, index, background, tint, amount,
                               opacity);
        return;
    }
    listview_icon_cache::key key = {index, background, tint, amount, opacity};
    int slot = 0;
    while (slot < cache->count && !(cache->keys[slot] == key)) slot++;
    if (slot == cache->count) {
        // A full cache starts over instead of replacing single entries: the 65th different icon
        // goes to slot 0 and count becomes 1, so the search no longer sees the old keys.
        if (cache->count == _ICON_CACHE_SLOTS) cache->count = 0;
        slot = cache->count++;
        cache->keys[slot] = key;
        os_draw_imagelist_icon(os_small_image_list, cache->dc, 0, slot * height, width, height, index,
                               background, tint, amount, opacity);
    }
    // The copy is opaque and brings the background along, which is why the background colour is
    // part of the key.
    BitBlt(dc, x, y, width, height, cache->dc, 0, slot * height, SRCCOPY);
}

void _raise_fit(ui_window *window, int kind, int width)
{
    // Keeps the largest width painted so far for each kind; it never shrinks here. The kind comes
    // from the header item's data, so it is checked before it is used as an array index.
    if (kind >= 0 && kind < UI_COLUMN_KIND_COUNT && width > window->fit_widths[kind])
        window->fit_widths[kind] = width;
}

// The rubber band over one row or box: band in content coordinates, shifted into the drawing DC.
void _draw_band(ui_window *window, HDC dc, int64_t dx, int64_t dy, const RECT &clip, HRGN region)
{
    if (window->list_capture != 1 && window->list_capture != 2) return;
    int64_t left = window->band_left + dx, right = window->band_right + dx;
    int64_t top = window->band_top + dy, bottom = window->band_bottom + dy;
    // Content coordinates are 64-bit; only the part near the clip reaches GDI, as 32-bit values.
    int64_t margin = 4;
    // An edge outside the clip is moved to just beyond the margin, so it stays out of sight and
    // does not become a false border. With a clip from 0 to 20 and a band from -5000000000 to 100,
    // ctop is -4 and cbottom is 24, and the band is drawn from -5 to 25.
    int64_t ctop = std::max<int64_t>(top, clip.top - margin),
            cbottom = std::min<int64_t>(bottom, clip.bottom + margin);
    int64_t cleft = std::max<int64_t>(left, clip.left - margin),
            cright = std::min<int64_t>(right, clip.right + margin);
    if (ctop >= cbottom || cleft >= cright) return;
    RECT band = {(LONG)(left < cleft ? cleft - 1 : left), (LONG)(top < ctop ? ctop - 1 : top),
                 (LONG)(right > cright ? cright + 1 : right),
                 (LONG)(bottom > cbottom ? cbottom + 1 : bottom)};
    if (window->translucent_band) {
        os_draw_translucent_selection(&window->selection_cache, dc, &band, &clip, region);
    } else {
        // Subtracting the shift gives back the content position, whose parity is the same for
        // every row and box, so the dotted pattern gets one phase across separately drawn pieces.
        // The extra steps keep the remainder at 0 or 1 for negative positions: -3 gives 1.
        os_draw_focus_rect_bw(dc, &band, &clip, (int)(((left - dx) % 2 + 2) % 2),
                              (int)(((top - dy) % 2 + 2) % 2));
    }
}

// Draws a text taken by os_text_layout_set clipped to a rectangle: a glyph may reach past the
// advance its text was measured by, and must neither land in the next cell nor be cut by a fill
// drawn after it, so callers fill every background first. scratch keeps the DC's own clip region
// meanwhile.
void _draw_text_clipped(HDC dc, HRGN scratch, const RECT &clip, int x, int y, int width, int height,
                        int text_y_offset, int full_width, const os_text_styles *styles,
                        os_text_layout *layout, int path_ltr)
{
    int had_region = GetClipRgn(dc, scratch);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    os_draw_text_layout(dc, x, y, width, height, text_y_offset, full_width, styles, layout, path_ltr);
    // GetClipRgn returns 1 only if the DC had a clip region. Otherwise clipping is switched off
    // again, or the next cell would be limited to this one's rectangle.
    SelectClipRgn(dc, had_region == 1 ? scratch : nullptr);
}

// What the cell painters share for one row. The first fields are set once for a paint; y, index,
// selected, info and focused are replaced for each visible row before its cells are drawn.
struct paint_context {
    ui_window *window;
    style_inputs in;
    HDC dc;        // where the row is drawn: the buffer or the paint DC
    HRGN region;   // the update region, moved so that the drawing DC's coordinates apply
    HRGN scratch;  // for _draw_text_clipped
    int y;         // the row's top in the drawing DC
    int32_t index;
    int selected;
    result_file_info info;
    int focus_left, focus_right;  // the full-row focus rectangle, or focus_right < focus_left
    bool focused;
};

// A cell of the row being painted. The columns the file information fills are formatted from the
// row's information, read once for the row.
void _read_row_cell(const paint_context &c, cell_text *cell, int kind)
{
    switch (kind) {
    case UI_COLUMN_SIZE:
    case UI_COLUMN_DATE_MODIFIED:
    case UI_COLUMN_DATE_CREATED:
    case UI_COLUMN_DATE_ACCESSED:
    case UI_COLUMN_ATTRIBUTES:
        // The cell object is reused along the row, so the mask left by a name or path must be
        // removed. The text is valid because the row's information was read with the flags of all
        // visible columns.
        utf8_buf_empty(&cell->mask);
        _format_info_text(&cell->text, c.info, kind, c.window->rtl, 0);
        return;
    // The type column also comes this way and reads its field by itself.
    default: _read_cell(c.window, cell, c.index, kind); return;
    }
}

void _paint_name_cell(paint_context &c, int x0, int x1, cell_text &cell, const listview_cell_style &style,
                      int text_width)
{
    ui_window *window = c.window;
    HDC dc = c.dc;
    int rh = window->row_height;
    COLORREF plain = style.text.normal.background_color, back = style.cell_background;
    _fill(dc, x0, c.y, _ux(4), rh, back);
    // At 96 dpi, with x0 at 0, a 16-pixel icon and a name 100 wide: the icon starts at 4, the
    // label at 20, the text at 22, and the selection ends at 128. That equals the fit width
    // _paint_details records for this name.
    int icon_x = x0 + _ux(4), icon_y = c.y + (rh - window->icon_height) / 2;
    // Fills only the strips above and below the icon, since the icon brings its own background.
    os_draw_fill_frame(dc, icon_x, c.y, window->icon_width, rh, icon_x, icon_y, window->icon_width,
                       window->icon_height, _solid(dc, back));
    if (_visible(c.region, icon_x, c.y, window->icon_width, rh)) {
        int blend = c.selected || _is(c.in.drop, c.index) ? 128 : 0;
        int opacity = result_source_is_ghost_result(window, c.index) ? 128 : 255;
        _draw_small_icon(window, dc, icon_x, icon_y, c.info.icon_index, back, plain, blend, opacity);
    }
    // The backgrounds first, then the text, then the focus rectangle over them: the selection
    // colour reaches 6 units past the name, which starts 2 units after the icon.
    int label_x = icon_x + window->icon_width;
    bool renaming = _is(c.in.rename, c.index);
    // While the name is being edited the selection part is empty, and neither text nor focus
    // rectangle is drawn below, leaving just the background behind the editor.
    int selection_end = renaming ? label_x : std::min(x1, label_x + _ux(2) + text_width + _ux(6));
    _fill(dc, label_x, c.y, selection_end - label_x, rh, plain);
    _fill(dc, selection_end, c.y, x1 - selection_end, rh, full_row_select ? plain : back);
    if (!renaming) {
        int text_x = label_x + _ux(2);
        int room = x1 - _ux(2) - text_x;
        if (room > 0 && cell.text.len) {
            RECT clip = {x0, c.y, x1, c.y + rh};
            _draw_text_clipped(dc, c.scratch, clip, text_x, c.y, room, rh, (rh - window->text_height) / 2,
                               text_width, &style.text, &cell.layout, 0);
        }
    }
    // The last number is the parity of the row's top in the content. A buffered row is always
    // drawn at 0, so the phase cannot be read from y: with 17-pixel rows, row 2 gives 0 and row 3
    // gives 1.
    if (c.focused && !full_row_select && !renaming)
        os_draw_focus_rect(dc, label_x, c.y, selection_end - label_x, rh, 0,
                           (int)(((int64_t)rh * c.index) & 1), plain);
    // Each cell draws its own piece of the row's rectangle after its fills; a rectangle drawn
    // before the cells would be painted over.
    if (c.focused && full_row_select && c.focus_right > c.focus_left)
        os_draw_focus_rect_clipped(dc, 0, 0, c.focus_left, c.y, c.focus_right - c.focus_left, rh, x0, c.y,
                                   x1 - x0, rh, plain);
}

void _paint_other_cell(paint_context &c, int kind, int x0, int x1, cell_text &cell,
                       const listview_cell_style &style, int text_width)
{
    ui_window *window = c.window;
    HDC dc = c.dc;
    int rh = window->row_height;
    COLORREF plain = style.text.normal.background_color;
    int width = x1 - x0;
    int margin = _ux(6);
    int draw_width = text_width;
    int path_ltr = kind == UI_COLUMN_PATH && ui_text_rtl && force_path_ltr_order;
    int text_y = (rh - window->text_height) / 2;
    // In a mirrored window a large margin pushes the path to the visual left. The width has to be
    // measured again for the space available, because the natural width does not tell how much the
    // drawn path will take.
    if (kind == UI_COLUMN_PATH && window->rtl && force_path_left_align) {
        int measured = cell.text.len
                           ? os_text_measure_layout(dc, x0 + _ux(6), c.y, width - _ux(6) - _ux(2), rh, text_y,
                                                    text_width, &style.text, &cell.layout, path_ltr)
                           : 0;
        margin = std::max(width - _ux(2) - measured, _ux(6));
        if (measured > text_width) draw_width -= measured - text_width;
    } else if (listview_column_is_right_aligned(window, kind)) {
        // A text 40 wide in a column of 100 at 96 dpi gets a margin of 57 and ends 3 pixels before
        // the edge. A text too long for that starts at the usual 6 units and is shortened at its
        // end.
        margin = std::max(width - _ux(3) - text_width, _ux(6));
    }
    // The backgrounds first (the text paints its own behind it), then the text, then the focus.
    _fill(dc, x0, c.y, margin, rh, plain);
    int text_x = x0 + margin;
    _fill(dc, text_x, c.y, x1 - text_x, rh, full_row_select ? plain : style.cell_background);
    int room = x1 - _ux(2) - text_x;
    if (room > 0 && cell.text.len) {
        RECT clip = {x0, c.y, x1, c.y + rh};
        _draw_text_clipped(dc, c.scratch, clip, text_x, c.y, room, rh, text_y, draw_width, &style.text,
                           &cell.layout, path_ltr);
    }
    if (c.focused && full_row_select && c.focus_right > c.focus_left)
        os_draw_focus_rect_clipped(dc, 0, 0, c.focus_left, c.y, c.focus_right - c.focus_left, rh, x0, c.y,
                                   x1 - x0, rh, plain);
}

// The background of one empty row below the last result, and of the part right of the columns.
void _fill_background(ui_window *window, const style_inputs &in, HDC dc, int32_t index, int y,
                      int client_width, const int *kinds, const int *widths, int count)
{
    int x = -listview_get_hscroll_pos(window);
    listview_cell_style style;
    for (int i = 0; i < count; i++) {
        // Passing 0 for selected keeps the result source from being asked about a row that does
        // not exist.
        _cell_style(window, in, index, kinds[i], 0, &style, 0);
        _fill(dc, x, y, widths[i], window->row_height, style.cell_background);
        x += widths[i];
    }
    // Kind -1 is never the sorted column, so the area beside the columns gets the plain row
    // colour.
    _cell_style(window, in, index, -1, 0, &style, 0);
    _fill(dc, x, y, client_width - x, window->row_height, style.cell_background);
}

void _paint_details(ui_window *window, HDC paint_dc, HRGN region)
{
    RECT client;
    GetClientRect(window->list, &client);
    int h = listview_get_hscroll_pos(window);
    // At least 1, since the height is a divisor below and the step that ends the row loop.
    int rh = std::max(window->row_height, 1);
    int y = window->header_height;
    bool buffered = double_buffer != 0;
    // Rounded up to a multiple of 16, so dragging the window edge does not create a new buffer at
    // each pixel: a width of 1001 gives 1008.
    int buffer_width = (client.right + 15) / 16 * 16;
    HDC dc = buffered ? _buffer(window, paint_dc, buffer_width, rh) : paint_dc;
    if (buffered) {
        // From here on the region is kept in buffer coordinates, where the current row starts at
        // 0. SelectClipRgn stores a copy, so the region has to be selected again after every move.
        OffsetRgn(region, 0, -y);
        SelectClipRgn(dc, region);
    }
    int kinds[UI_COLUMN_KIND_COUNT], widths[UI_COLUMN_KIND_COUNT];
    // The limit protects the two arrays, which have one entry for each kind.
    int columns = std::min(listview_header_get_count(window), (int)UI_COLUMN_KIND_COUNT);
    for (int order = 0; order < columns; order++) {
        // The user can drag columns around, so the position from left to right has to be turned
        // into the header's item index.
        int item = (int)SendMessageW(window->header, HDM_ORDERTOINDEX, (WPARAM)order, 0);
        HDITEMW header_item = {};
        header_item.mask = HDI_WIDTH | HDI_LPARAM;
        SendMessageW(window->header, HDM_GETITEMW, (WPARAM)item, (LPARAM)&header_item);
        kinds[order] = (int)header_item.lParam;
        widths[order] = header_item.cxy;
    }
    int32_t index = listview_get_top_index(window);
    UINT old_align = GetTextAlign(dc);
    if (window->rtl) SetTextAlign(dc, old_align | TA_RTLREADING);
    // Most cells are drawn in the plain list font: with it selected for the whole paint, the text
    // calls select a font only around highlighted runs.
    HGDIOBJ old_font = SelectObject(dc, window->list_font);
    int32_t count = result_source_get_result_count(window);
    uint32_t flags = listview_request_flags(window);
    // Rounds up to include a row cut off at the bottom: 426 pixels of rows 20 high make 22 rows.
    // The request comes before the loop, which only reads what is cached.
    result_source_request_fileinfo(window, index, (rh + client.bottom - window->header_height - 1) / rh,
                                   flags);
    paint_context c = {};
    c.window = window;
    c.dc = dc;
    c.region = region;
    c.scratch = CreateRectRgn(0, 0, 0, 0);
    _read_style_inputs(window, &c.in);
    bool has_focus = GetFocus() == window->list;
    int32_t focus = has_focus ? result_source_itemref_get(window, UI_ITEMREF_FOCUS) : -1;
    // An empty range, which turns the full-row focus rectangle off.
    c.focus_left = 1;
    c.focus_right = 0;
    if (full_row_select) {
        int name_left, name_right;
        listview_name_edges(window, &name_left, &name_right);
        // The rectangle leaves out the name's icon only when the name comes first. With the name
        // at 0 and a 16-pixel icon it starts at 20; with another column in front it starts at that
        // column's left edge.
        int left = name_left + _ux(4) + window->icon_width;
        int x = -h;
        for (int i = 0; i < columns; i++) {
            if (kinds[i] != UI_COLUMN_NAME) left = std::min(left, x);
            x += widths[i];
        }
        c.focus_left = left;
        c.focus_right = listview_get_total_column_width(window) - h;
    }
    cell_text cell;
    listview_cell_style style;
    while (y < client.bottom) {
        if (index >= count) {
            // Empty rows keep the alternate-row and sorted-column colours below the last result.
            if (buffered) {
                SelectClipRgn(dc, nullptr);
                OffsetRgn(region, 0, y);
            }
            // These rows are drawn straight to the paint DC, hence the region was moved back. The
            // index keeps counting from the last result, so the stripes continue without a break.
            for (int32_t empty = index; y < client.bottom; empty++, y += rh)
                if (_visible(region, 0, y, client.right, rh))
                    _fill_background(window, c.in, paint_dc, empty, y, client.right, kinds, widths, columns);
            break;
        }
        c.y = buffered ? 0 : y;
        if (_visible(region, 0, c.y, client.right, rh)) {
            c.index = index;
            c.selected = result_source_is_result_selected(window, index);
            c.focused = focus >= 0 && focus == index;
            result_source_get_cached_result_file_info(window, index, flags, &c.info);
            int x = -h;
            for (int i = 0; i < columns; i++) {
                int kind = kinds[i];
                int x1 = x + widths[i];
                if (_visible(region, x, c.y, widths[i], rh)) {
                    _read_row_cell(c, &cell, kind);
                    _cell_style(window, c.in, index, kind, c.selected, &style, 0);
                    // Must follow the style, whose fonts decide the width, and come before the
                    // drawing, which uses the layout measured here.
                    int text_width = _measure(dc, style, cell);
                    if (kind == UI_COLUMN_NAME) {
                        if (cell.text.len)
                            _raise_fit(window, kind,
                                       text_width + _ux(6) + _ux(4) + _ux(2) + window->icon_width);
                        _paint_name_cell(c, x, x1, cell, style, text_width);
                    } else {
                        if (cell.text.len) _raise_fit(window, kind, text_width + _ux(6) + _ux(5));
                        _paint_other_cell(c, kind, x, x1, cell, style, text_width);
                    }
                }
                x = x1;
            }
            if (x < client.right) {
                _cell_style(window, c.in, index, -1, c.selected, &style, 0);
                _fill(dc, x, c.y, client.right - x, rh, style.cell_background);
            }
            RECT row = {0, c.y, client.right, c.y + rh};
            // The shift takes content coordinates to the DC in use. In the buffer the row's own
            // top is subtracted as well, because the row is drawn at 0.
            _draw_band(window, dc, -h, -listview_get_scroll_y(window) - (buffered ? y : 0), row, region);
            if (buffered) BitBlt(paint_dc, 0, y, client.right, rh, dc, 0, 0, SRCCOPY);
        }
        if (buffered) {
            // Done for skipped rows too, or the region would no longer match the next row.
            OffsetRgn(region, 0, -rh);
            SelectClipRgn(dc, region);
        }
        y += rh;
        index++;
    }
    // Both the paint DC and the kept buffer outlive this call, so neither may be left with the
    // list's font, alignment or clipping.
    SetTextAlign(dc, old_align);
    if (old_font) SelectObject(dc, old_font);
    if (buffered) SelectClipRgn(dc, nullptr);
    if (c.scratch) DeleteObject(c.scratch);
}

void _paint_thumbnails(ui_window *window, HDC paint_dc, HRGN region)
{
    RECT client;
    GetClientRect(window->list, &client);
    int m = listview_grid_margin(window), g = listview_grid_gap(window);
    int p = listview_grid_padding_x(window), py = listview_grid_padding_y(window);
    int t = listview_thumbnail_width(window), ty = listview_thumbnail_height(window);
    int rh = window->row_height;
    int box_w = t + 2 * p, box_h = ty + 2 * py + rh;
    // Boxes always go through the buffer, whatever the double-buffer setting is.
    HDC dc = _buffer(window, paint_dc, box_w, box_h);
    UINT old_align = GetTextAlign(dc);
    if (window->rtl) SetTextAlign(dc, old_align | TA_RTLREADING);
    HGDIOBJ old_font = SelectObject(dc, window->list_font);
    int32_t count = result_source_get_result_count(window);
    int32_t index = listview_get_top_index(window);
    uint32_t flags = listview_request_flags(window);
    result_source_request_fileinfo(window, index, listview_get_visible_count(window, index), flags);
    listview_cell_style normal;
    // Index -1 matches no hovered result, so in this view the cell background is that of slot 0,
    // the colour between the boxes.
    listview_get_cell_style(window, -1, -1, &normal, 0);
    COLORREF list_back = normal.cell_background;
    _fill(paint_dc, 0, 0, client.right, g, list_back);
    bool has_focus = GetFocus() == window->list;
    int32_t focus = has_focus ? result_source_itemref_get(window, UI_ITEMREF_FOCUS) : -1;
    int32_t rename = result_source_itemref_get(window, UI_ITEMREF_RENAME);
    int64_t scroll_y = listview_get_scroll_y(window);
    cell_text cell;
    listview_cell_style style;
    HRGN scratch = CreateRectRgn(0, 0, 0, 0);
    int y = g;
    while (y < client.bottom && index < count) {
        _fill(paint_dc, 0, y, m, window->cell_height, list_back);
        int x = m;
        for (int column = 0; column < window->per_row && index < count; column++) {
            if (_visible(region, x, y, box_w, box_h)) {
                // Moves the region so that the box's corner is at 0, as in the buffer. The same
                // amounts are added back after the copy, so the next box starts from the original
                // position.
                OffsetRgn(region, -x, -y);
                SelectClipRgn(dc, region);
                listview_get_cell_style(window, index, UI_COLUMN_NAME, &style, 0);
                COLORREF plain = style.text.normal.background_color;
                result_file_info info;
                result_source_get_cached_result_file_info(window, index, flags, &info);
                int opacity = result_source_is_ghost_result(window, index) ? 128 : 255;
                // Unlike the brush from _solid, this one is created for the call and has to be
                // deleted.
                HBRUSH plain_brush = os_create_brush(dc, plain);
                os_draw_fill_frame(dc, 0, 0, box_w, box_h, p, py, t, ty + rh, plain_brush);
                DeleteObject(plain_brush);
                // Slot 24 remains only if the hovered result has no stronger state, so a selected
                // box gets no hover border.
                if (style.background_slot == 24) {
                    COLORREF frame;
                    // A nonzero top byte means that a colour is set, with red in the next byte:
                    // 0xFF3366CC gives red 0x33, green 0x66 and blue 0xCC. Without one, the border
                    // lies halfway between the selection background and the box.
                    if (thumbnail_mouseover_border_color >> 24)
                        frame = RGB((thumbnail_mouseover_border_color >> 16) & 0xFF,
                                    (thumbnail_mouseover_border_color >> 8) & 0xFF,
                                    thumbnail_mouseover_border_color & 0xFF);
                    else {
                        COLORREF a = config_color_get_background(config_color_table, 4);
                        frame =
                            RGB((GetRValue(a) + GetRValue(plain)) / 2, (GetGValue(a) + GetGValue(plain)) / 2,
                                (GetBValue(a) + GetBValue(plain)) / 2);
                    }
                    HBRUSH frame_brush = os_create_brush(dc, frame);
                    RECT edge = {0, 0, box_w, box_h};
                    FrameRect(dc, &edge, frame_brush);
                    DeleteObject(frame_brush);
                }
                if (focus >= 0 && focus == index) os_draw_focus_rect(dc, 0, 0, box_w, box_h, 0, 0, plain);
                if (_visible(region, p, py, t, ty)) {
                    if (info.thumbnail && !listview_is_icons_only(window))
                        thumbnail_draw(&window->large_icons, dc, p, py, t, ty, info.thumbnail, plain,
                                       opacity);
                    else
                        large_icon_cache_draw(&window->large_icons, dc, p, py, t, ty, info.icon_index, plain,
                                              opacity);
                }
                _read_cell(window, &cell, index, UI_COLUMN_NAME);
                int width = _measure(dc, style, cell);
                // A name that fits is centred on half the scaled thumbnail size: size 256 at 96
                // dpi has its centre at 128, so a name 100 wide starts 78 after the padding. A
                // wider one starts at the padding and is cut at the right.
                int label_x = width <= t ? p + window->thumbnail_size * os_dpi_x / 192 - width / 2 : p;
                // The label line's background first: the text's glyphs may reach past its advance.
                _fill(dc, p, ty + py, t, rh, plain);
                if (!(rename >= 0 && rename == index) && cell.text.len) {
                    RECT clip = {p, ty + py, p + t, ty + py + rh};
                    _draw_text_clipped(dc, scratch, clip, label_x, ty + py, std::min(t, p + t - label_x), rh,
                                       (rh - window->text_height) / 2, width, &style.text, &cell.layout, 0);
                }
                RECT box = {0, 0, box_w, box_h};
                _draw_band(window, dc, -x, -scroll_y - y, box, region);
                BitBlt(paint_dc, x, y, box_w, box_h, dc, 0, 0, SRCCOPY);
                // The buffer is kept for the next box, so it must not retain this box's clipping.
                SelectClipRgn(dc, nullptr);
                OffsetRgn(region, x, y);
            }
            // The strips between and around the boxes are filled piece by piece and not under
            // them, so a box is not erased before its new picture is copied.
            _fill(paint_dc, x + box_w, y, window->cell_width - box_w, window->cell_height, list_back);
            x += window->cell_width;
            index++;
        }
        _fill(paint_dc, x, y, client.right - x, window->cell_height, list_back);
        _fill(paint_dc, 0, y + box_h, client.right, window->cell_height - box_h, list_back);
        y += window->cell_height;
    }
    if (y < client.bottom) _fill(paint_dc, 0, y, client.right, client.bottom - y, list_back);
    SetTextAlign(dc, old_align);
    if (old_font) SelectObject(dc, old_font);
    if (scratch) DeleteObject(scratch);
}

}  // namespace

// The fields to request for a result before it is painted. The painters pass the same flags when
// they request and when they read, so both sides agree on what is filled in. Columns missing from
// the table, such as name and path, need no flag.
uint32_t listview_request_flags(ui_window *window)
{
    uint32_t flags = RESULT_INFO_ICON;
    if (window->view == 1 && !listview_is_icons_only(window)) flags |= RESULT_INFO_THUMBNAIL;
    static constexpr struct {
        int kind;
        uint32_t flag;
    } columns[] = {{UI_COLUMN_SIZE, RESULT_INFO_SIZE},
                   {UI_COLUMN_DATE_MODIFIED, RESULT_INFO_DATE_MODIFIED},
                   {UI_COLUMN_DATE_CREATED, RESULT_INFO_DATE_CREATED},
                   {UI_COLUMN_DATE_ACCESSED, RESULT_INFO_DATE_ACCESSED},
                   {UI_COLUMN_ATTRIBUTES, RESULT_INFO_ATTRIBUTES},
                   {UI_COLUMN_TYPE, RESULT_INFO_TYPE_NAME}};
    for (const auto &column : columns)
        if (listview_column_is_visible(window, column.kind)) flags |= column.flag;
    bool all = always_request_all_fileinfo != 0;
    // "$" and the character after it go together, so "$$s" names no field.
    for (const char *at = statusbar_selected_item_format; at && *at && !all; at++)
        if (*at == '$') {
            at++;
            // A lone "$" at the end has to stop here: strchr also finds the terminating zero and
            // would report a match.
            if (!*at) break;
            all = strchr("abcms", *at) != nullptr;
        }
    // One matching letter is enough to add the whole group, not just the field it belongs to.
    if (all) flags |= 0x1F;
    return flags;
}

// Returns the bare text width for the cell's current fonts, without the margins and icon space
// that painting adds. It gets a DC of its own, so it also works outside a paint.
int listview_measure_cell_text(ui_window *window, int32_t index, int kind)
{
    cell_text cell;
    _read_cell(window, &cell, index, kind);
    if (!cell.text.len) return 0;
    listview_cell_style style;
    listview_get_cell_style(window, index, kind, &style, 0);
    HDC dc = GetDC(window->list);
    int width = _measure(dc, style, cell);
    ReleaseDC(window->list, dc);
    return width;
}

// The region is moved in place while painting, so the caller must not count on its position
// afterwards.
void listview_paint(ui_window *window, HDC dc, HRGN region)
{
    if (window->view == 1)
        _paint_thumbnails(window, dc, region);
    else
        _paint_details(window, dc, region);
}
