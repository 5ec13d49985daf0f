/*
 * Works out the geometry, scrolling, view changes and repainting of the result list, which shows
 * either details rows or a grid of thumbnails. The list window's own scroll bars store the
 * position: vertically in rows (rows of cells in the grid), horizontally in pixels; rectangles and
 * hit tests are derived from them on demand. Scroll requests end in the two position setters,
 * which set the bar, read back what Windows accepted and move the pixels by that difference. While
 * the result source is busy, vertical scrolling and bar updates go to the deferred queue. Metrics
 * build on each other: row height first, then the thumbnail layout, then the scroll bars.
 */
#include "window/listview.h"

#include <shlobj.h>

#include <algorithm>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/utf8_buf.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_registry.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "window/ui_focus.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// Horizontal and vertical lengths in 96-DPI units, each rounded toward zero on its own.
int _ux(int units)
{
    // Because each length is cut on its own, a sum of scaled parts can differ from the scaled sum:
    // at 120 DPI _ux(2) + _ux(6) is 2 + 7 = 9, while _ux(8) is 10. Code that draws, measures and
    // hit-tests the same item has to add the same parts.
    return units * os_dpi_x / 96;
}

int _uy(int units)
{
    return units * os_dpi_y / 96;
}

// Positions and coordinates are computed in 64 bits, since a row number times a row height can
// pass the 32-bit range; here they stop at the limit instead of wrapping round to the other side.
int32_t _clamp32(int64_t value)
{
    return (int32_t)std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

// View 1 is the grid; any other value is handled as details.
bool _thumbnails(ui_window *window)
{
    return window->view == 1;
}

// The bar's state; the style must carry the bar, else it reads as position 0 and no range.
bool _scroll_info(ui_window *window, int bar, SCROLLINFO *info)
{
    *info = {};
    info->cbSize = sizeof(*info);
    info->fMask = SIF_ALL;
    LONG style = GetWindowLongW(window->list, GWL_STYLE);
    if (!(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return false;
    // On failure the structure is cleared again, so callers that ignore the result, such as
    // listview_on_vscroll, still read position, page and range as 0.
    if (!GetScrollInfo(window->list, bar, info)) {
        *info = {};
        return false;
    }
    return true;
}

RECT _client(ui_window *window)
{
    RECT client = {};
    GetClientRect(window->list, &client);
    return client;
}

// The content is moved by a pixel distance; a move beyond the client area repaints all of it,
// so a distance of millions of rows never reaches GDI as such.
void _scroll_pixels(ui_window *window, int64_t dx, int64_t dy)
{
    RECT client = _client(window);
    // One pixel more than the client size is enough to push all old content out: in a client 800
    // wide, a dx of 5000 becomes 801 and the whole area is invalidated.
    int32_t x = (int32_t)std::clamp<int64_t>(dx, -(int64_t)client.right - 1, client.right + 1);
    int32_t y = (int32_t)std::clamp<int64_t>(dy, -(int64_t)client.bottom - 1, client.bottom + 1);
    RECT area = client;
    // The header is a child of its own; in details only the rows below it move vertically.
    if (!_thumbnails(window) && y) area.top = std::min<LONG>(window->header_height, client.bottom);
    // The flags leave out SW_SCROLLCHILDREN, so the header child stays where it is; a horizontal
    // scroll has to move it separately.
    ScrollWindowEx(window->list, x, y, &area, &area, nullptr, nullptr, SW_INVALIDATE);
}

// Pixels per unit of the vertical bar, used to turn a change of position into a distance.
int _step_height(ui_window *window)
{
    return _thumbnails(window) ? window->cell_height : window->row_height;
}

// Asks a CTP server for the rows now in view, once until the window clears the mark.
void _request_rows(ui_window *window)
{
    // The mark is set before the message is posted, so further scrolling before the requery is
    // handled posts nothing more. Posting also keeps the requery out of the scroll call that
    // noticed the need.
    window->list_rows_requested = 1;
    PostMessageW(window->hwnd, UI_WM_CTP_REQUERY, 0, 0);
}

void _check_ctp_rows(ui_window *window)
{
    int32_t offset = 0, count = 0;
    // The offset is where the rows at hand begin. A request is due when the top row on screen is
    // no longer that one; the outputs are compared only after the source has reported that it has
    // CTP rows.
    if (window->list_rows_requested || !result_source_get_ctp_rows(window, &offset, &count)) return;
    if (offset != listview_get_top_index(window)) _request_rows(window);
}

// Counts rows that fit completely. With a client shorter than the header the result can be 0 or
// negative, so callers apply their own lower limit.
int32_t _fitting_rows(ui_window *window)
{
    RECT client = _client(window);
    if (_thumbnails(window)) return client.bottom / std::max(window->cell_height, 1);
    return (client.bottom - window->header_height) / std::max(window->row_height, 1);
}

// Notes whether the focused result is in view and the grid before a change of the grid.
struct view_note {
    int32_t focus;
    bool focus_visible;
    // The vertical position before the change, and the results it stands for per unit: 1 in
    // details. Their product is the index of the first result shown.
    int32_t pos, per_row;
};

// Must run before the view, the thumbnail size or the layout changes, because it reads the old
// position and cells per row. Without a focused result focus_visible stays false. With
// or_show_focus, the show_focus_on_search setting counts a focus outside the view as visible too.
view_note _note_view(ui_window *window, bool or_show_focus)
{
    view_note note = {};
    note.focus = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    if (note.focus >= 0) {
        int32_t top = listview_get_top_index(window);
        note.focus_visible =
            (note.focus >= top && note.focus < top + listview_get_visible_count(window, top)) ||
            (or_show_focus && show_focus_on_search);
    }
    note.pos = listview_get_vscroll_pos(window);
    note.per_row = _thumbnails(window) ? window->per_row : 1;
    return note;
}

// Keeps the same results in view when the cells per row changed.
void _follow_grid(ui_window *window, const view_note &note, bool changed)
{
    // The old first index is divided by the new row length: position 10 at 4 per row is result 40,
    // which becomes position 8 at 5 per row. At 6 per row it becomes 6, whose row starts at 36 and
    // still holds result 40.
    int32_t per_row = _thumbnails(window) ? window->per_row : 1;
    if (per_row != note.per_row)
        listview_set_vscroll_pos(window, _clamp32((int64_t)note.pos * note.per_row / per_row), 1, 1);
    // Comes after the position is restored, so that a focus that was in view wins over the old
    // first row. A changed view or size asks for this even when the cells per row came out the
    // same.
    if ((per_row != note.per_row || changed) && note.focus_visible)
        listview_ensure_visible(window, note.focus, 0);
}

// Gives 0 or 1; a value missing from the registry counts as 0.
int _read_icons_only()
{
    uint32_t value = 0;
    return os_reg_get_user_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
                                 "IconsOnly", &value, 0) &&
           value;
}

// Returns 0 for no underline, 1 for a permanent one and 2 for one on hover. Explorer's 0 maps to 1
// and its 1 to 0; 3 hands the choice to the browser's link setting, and a missing or other value
// gives 2.
int _read_underline()
{
    uint32_t value = 0;
    if (!os_reg_get_user_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer", "IconUnderline",
                               &value, 0))
        return 2;
    if (value == 0) return 1;
    if (value == 1) return 0;
    if (value != 3) return 2;
    utf8_buf text;
    utf8_buf_init(&text);
    int mode = 2;
    if (os_reg_get_string(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Main",
                          "Anchor Underline", &text)) {
        // The comparison ignores case. Text other than "hover" and "no", such as "yes", means a
        // permanent underline, while a missing setting keeps the hover mode set above.
        if (lstrcmpiA(text.buf, "hover") == 0)
            mode = 2;
        else if (lstrcmpiA(text.buf, "no") == 0)
            mode = 0;
        else
            mode = 1;
    }
    utf8_buf_kill(&text);
    return mode;
}

}  // namespace

// Geometry.

int listview_grid_margin(ui_window *)
{
    // Used both left of the first column and, through listview_layout_thumbnails, as spacing
    // within each cell's width, so a change here moves the columns and can alter how many fit.
    return _ux(16);
}

int listview_grid_gap(ui_window *)
{
    // The vertical counterpart of the margin: it lies above the first row of cells and is part of
    // each cell's height.
    return _uy(12);
}

int listview_grid_padding_x(ui_window *)
{
    return _ux(4);
}

int listview_grid_padding_y(ui_window *)
{
    return _uy(4);
}

int listview_thumbnail_width(ui_window *window)
{
    // The stored size is in 96-DPI units, so a size of 128 is 192 pixels wide at 144 DPI.
    return window->thumbnail_size * os_dpi_x / 96;
}

int listview_thumbnail_height(ui_window *window)
{
    return window->thumbnail_size * os_dpi_y / 96;
}

int32_t listview_get_vscroll_pos(ui_window *window)
{
    SCROLLINFO info;
    return _scroll_info(window, SB_VERT, &info) ? info.nPos : 0;
}

int32_t listview_get_hscroll_pos(ui_window *window)
{
    SCROLLINFO info;
    return _scroll_info(window, SB_HORZ, &info) ? info.nPos : 0;
}

// The bar counts rows of cells in the grid, so position 10 with 4 per row means that result 40 is
// first.
int32_t listview_get_top_index(ui_window *window)
{
    int32_t pos = listview_get_vscroll_pos(window);
    return _thumbnails(window) ? _clamp32((int64_t)pos * window->per_row) : pos;
}

// The value to subtract from a content y to get a client y. In details the header is taken off:
// with a 24-pixel header, 18-pixel rows and position 3 it is 54 - 24 = 30, so row 3, at content y
// 54, lands at 24, just below the header.
int64_t listview_get_scroll_y(ui_window *window)
{
    int64_t pos = listview_get_vscroll_pos(window);
    if (_thumbnails(window)) return pos * window->cell_height;
    return pos * window->row_height - window->header_height;
}

// Rounds up, so a row cut off at the bottom counts as visible, unlike in _fitting_rows. With a
// client height of 500, a header of 24 and rows of 18, the 476 pixels left hold 26 whole rows and
// the capacity is 27.
int32_t listview_get_visible_capacity(ui_window *window)
{
    RECT client = _client(window);
    if (_thumbnails(window)) {
        int cell = std::max(window->cell_height, 1);
        return _clamp32((int64_t)((client.bottom + cell - 1) / cell) * window->per_row);
    }
    int row = std::max(window->row_height, 1);
    return std::max(0, (int)((client.bottom - window->header_height + row - 1) / row));
}

int32_t listview_get_visible_count(ui_window *window, int32_t first)
{
    int32_t count = result_source_get_result_count(window);
    // A first index past the end, possible after the results shrink, gives 0, so loops over the
    // visible range do nothing.
    if (first < 0 || first >= count) return 0;
    return std::min(listview_get_visible_capacity(window), count - first);
}

// At least 1, so paging still moves in a window too small for a whole row.
int32_t listview_get_page_rows(ui_window *window)
{
    return std::max(_fitting_rows(window), 1);
}

// A count of results, one row short of what fits, so that a page step keeps a row of overlap. A
// grid with 5 fitting rows of 4 gives 16; the least is one row of cells, or one result in details.
int32_t listview_get_count_per_page(ui_window *window)
{
    if (_thumbnails(window))
        return std::max(_clamp32((int64_t)(_fitting_rows(window) - 1) * window->per_row), window->per_row);
    return std::max(_fitting_rows(window) - 1, 1);
}

void listview_get_item_rect(ui_window *window, int32_t index, RECT *out)
{
    if (_thumbnails(window)) {
        listview_get_cell_box(window, index, out);
        return;
    }
    RECT client = _client(window);
    // The index is not checked: a result outside the view gets a rectangle above or below the
    // client area. The 64-bit product keeps far rows from wrapping into view.
    int64_t top =
        window->header_height + ((int64_t)index - listview_get_top_index(window)) * window->row_height;
    *out = {0, _clamp32(top), client.right, _clamp32(top + window->row_height)};
}

void listview_get_cell_box(ui_window *window, int32_t index, RECT *out)
{
    // Index 10 at 4 per row is row 2, column 2. The box holds the thumbnail, its padding on both
    // sides and one label line of row_height, but not the margin or gap between cells, so it is
    // smaller than cell_width by cell_height.
    int32_t per_row = std::max(window->per_row, 1);
    int64_t row = index / per_row;
    int column = index % per_row;
    int left = listview_grid_margin(window) + column * window->cell_width;
    int64_t top =
        listview_grid_gap(window) + (row - listview_get_vscroll_pos(window)) * (int64_t)window->cell_height;
    *out = {left, _clamp32(top),
            left + listview_thumbnail_width(window) + 2 * listview_grid_padding_x(window),
            _clamp32(top + listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) +
                     window->row_height)};
}

// The Name column's left and right edges after the horizontal shift.
void listview_name_edges(ui_window *window, int *left, int *right)
{
    // Column rectangles come in unscrolled coordinates. After the shift the edges can lie left of
    // the client area, so they may be negative.
    RECT rect;
    listview_column_get_rect(window, UI_COLUMN_NAME, &rect);
    int h = listview_get_hscroll_pos(window);
    *left = rect.left - h;
    *right = rect.right - h;
}

int listview_get_item_rect_part(ui_window *window, int32_t index, RECT *out, int part)
{
    // Parts 0 to 3 are the LVIR_ codes from bounds to select bounds. Any other part or an index
    // out of range returns 0 and leaves the rectangle untouched.
    if (index < 0 || index >= result_source_get_result_count(window) || part < 0 || part > 3) return 0;
    if (_thumbnails(window)) {
        RECT box;
        listview_get_cell_box(window, index, &box);
        int t = listview_thumbnail_width(window), ty = listview_thumbnail_height(window);
        switch (part) {
        case LVIR_BOUNDS:
        case LVIR_SELECTBOUNDS:
            *out = {box.left, box.top, box.left + t, box.top + ty + window->row_height};
            break;
        case LVIR_ICON: {
            int x = box.left + listview_grid_padding_x(window), y = box.top + listview_grid_padding_y(window);
            *out = {x, y, x + t, y + ty};
            break;
        }
        default: {
            // The label is centred under the thumbnail: dividing by 192 instead of 96 gives half
            // the scaled width. For size 128 at 96 DPI and text 50 wide, it starts 64 - 25 = 39
            // pixels from the box's left. Text wider than the thumbnail is cut at both of its
            // edges.
            int width = listview_measure_cell_text(window, index, UI_COLUMN_NAME);
            int left =
                std::max<int>(box.left, box.left + window->thumbnail_size * os_dpi_x / 192 - width / 2);
            int right = std::min<int>(left + width, box.left + t);
            *out = {left, box.top + ty, right, box.top + ty + window->row_height};
            break;
        }
        }
        return 1;
    }
    RECT row;
    listview_get_item_rect(window, index, &row);
    int name_left, name_right;
    listview_name_edges(window, &name_left, &name_right);
    int icon_left = name_left + _ux(4);
    switch (part) {
    case LVIR_BOUNDS: {
        // The bounds span all columns, so this case returns at once and skips the cut at the Name
        // column's right edge below.
        int left = -listview_get_hscroll_pos(window);
        *out = {left, row.top, left + listview_get_total_column_width(window), row.bottom};
        return 1;
    }
    case LVIR_ICON: *out = {icon_left, row.top, icon_left + window->icon_width, row.bottom}; break;
    case LVIR_LABEL: *out = {icon_left + window->icon_width, row.top, name_right, row.bottom}; break;
    default: {
        int width = listview_measure_cell_text(window, index, UI_COLUMN_NAME);
        *out = {icon_left, row.top, icon_left + window->icon_width + _ux(2) + _ux(6) + width, row.bottom};
        break;
    }
    }
    // In a narrow Name column the icon or text would reach into the next column; the part ends
    // where the column does.
    out->right = std::min<LONG>(out->right, name_right);
    return 1;
}

int32_t listview_thumbnail_index_at(ui_window *window, int x, int y)
{
    RECT client = _client(window);
    int m = listview_grid_margin(window), g = listview_grid_gap(window);
    // The strip left of the first column and the one above the first row belong to no cell.
    // Rejecting them here also keeps the divisions below from rounding a negative offset up to
    // column or row 0.
    if (x < m || y < g || x >= client.right || y >= client.bottom) return -1;
    int column = (x - m) / std::max(window->cell_width, 1);
    int row = (y - g) / std::max(window->cell_height, 1);
    // Shared width is rounded down, so a few pixels at the right edge can compute to one column
    // too many; without this test they would hit the first cell of the next row.
    if (column >= window->per_row) return -1;
    // Space between boxes is no hit: the offset within the cell has to fall inside the box as
    // listview_get_cell_box builds it, and likewise vertically below.
    if (x - m - column * window->cell_width >=
        listview_thumbnail_width(window) + 2 * listview_grid_padding_x(window))
        return -1;
    if (y - g - row * window->cell_height >=
        listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) + window->row_height)
        return -1;
    // With position 10, 4 per row and a click in visible row 1, column 2, the index is 11 * 4 + 2
    // = 46. The count check after it rejects the unused cells of the last row.
    int64_t index = ((int64_t)listview_get_vscroll_pos(window) + row) * window->per_row + column;
    if (index >= result_source_get_result_count(window)) return -1;
    return (int32_t)index;
}

// Returns the result under a point, or -1. The part can stay LISTVIEW_PART_NONE while an index is
// returned: with full row select, a point beside the text still belongs to the row.
int32_t listview_item_at(ui_window *window, int x, int y, int *part)
{
    int ignored;
    if (!part) part = &ignored;
    *part = LISTVIEW_PART_NONE;
    if (_thumbnails(window)) {
        int32_t index = listview_thumbnail_index_at(window, x, y);
        if (index < 0) return -1;
        RECT box;
        listview_get_cell_box(window, index, &box);
        *part = y < box.top + listview_grid_padding_y(window) + listview_thumbnail_height(window)
                    ? LISTVIEW_PART_ICON
                    : LISTVIEW_PART_LABEL;
        return index;
    }
    RECT client = _client(window);
    if (y < window->header_height || y >= client.bottom) return -1;
    int64_t index = (int64_t)listview_get_top_index(window) +
                    (y - window->header_height) / std::max(window->row_height, 1);
    if (index >= result_source_get_result_count(window)) return -1;
    int name_left, name_right;
    listview_name_edges(window, &name_left, &name_right);
    int icon_left = name_left + _ux(4);
    // The icon is tested before the columns and only as far as the Name column's right edge, so
    // the hidden part of an icon in a narrow column does not catch clicks meant for the next one.
    if (x >= icon_left && x < icon_left + window->icon_width && x < name_right) {
        *part = LISTVIEW_PART_ICON;
        return (int32_t)index;
    }
    int h = listview_get_hscroll_pos(window);
    int count = listview_header_get_count(window);
    for (int item = 0; item < count; item++) {
        int kind = listview_header_get_column(window, item);
        RECT rect;
        if (!listview_column_get_rect(window, kind, &rect)) continue;
        int left = rect.left - h, right = rect.right - h;
        if (x < left || x >= right) continue;
        // Without full row select only the Name column can be hit; this is decided before the text
        // is measured.
        if (kind != UI_COLUMN_NAME && !full_row_select) return -1;
        int width = listview_measure_cell_text(window, (int32_t)index, kind);
        int start, end;
        if (kind == UI_COLUMN_NAME) {
            start = icon_left + window->icon_width;
            end = start + _ux(2) + width + _ux(6);
        } else if (listview_column_is_right_aligned(window, kind)) {
            // The text's extent follows its alignment. At 96 DPI, a right-aligned text 40 wide in
            // a column from 100 to 200 ends at 197 and starts at 157; the left padding limits how
            // far long text can reach.
            end = right - _ux(3);
            start = std::max(left + _ux(6), end - width);
        } else {
            start = left + _ux(6);
            end = start + width;
        }
        if (x >= start && x < std::min(end, right)) {
            *part = kind == UI_COLUMN_NAME ? LISTVIEW_PART_LABEL : LISTVIEW_PART_OTHER;
            return (int32_t)index;
        }
        // Beside the text, full row select still returns the row, except in the strip of the Name
        // column left of the icon.
        if (full_row_select && (kind != UI_COLUMN_NAME || x >= icon_left)) return (int32_t)index;
        return -1;
    }
    return -1;
}

int listview_column_at_x(ui_window *window, int x)
{
    RECT client = _client(window);
    if (x < 0 || x >= client.right) return -1;
    int h = listview_get_hscroll_pos(window);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        RECT rect;
        if (listview_column_get_rect(window, kind, &rect) && x >= rect.left - h && x < rect.right - h)
            return kind;
    }
    return -1;
}

int listview_has_focus(ui_window *window)
{
    // The rename editor counts as the list having focus. The null test matters because a missing
    // list window would otherwise compare equal to no focus at all.
    HWND focus = GetFocus();
    return focus && (focus == window->list || (window->rename_edit && focus == window->rename_edit));
}

// Scrolling.

void listview_update_scrollbars(ui_window *window)
{
    if (!window->list) return;
    // The result count is needed for the ranges, so a busy source puts the whole update in the
    // queue.
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_SCROLLBARS, 0, 0);
        return;
    }
    SCROLLINFO v, h;
    bool has_v = _scroll_info(window, SB_VERT, &v);
    bool has_h = _scroll_info(window, SB_HORZ, &h);
    // The view sticks to the end if it was there before the count changed. With 100 rows (maximum
    // 99) and a page of 20, position 80 passes as 80 > 79, and 79 does not. A page larger than the
    // range does not count as being at the end.
    bool sticky = sticky_vscroll_bottom && has_v && v.nMax >= v.nMin &&
                  (int64_t)v.nPage <= (int64_t)v.nMax - v.nMin + 1 && v.nPos > v.nMax - (int)v.nPage;
    int32_t count = result_source_get_result_count(window);
    RECT client = _client(window);
    int64_t new_v, new_h = 0, v_max, v_page, h_max = 0, h_page = 0;
    if (!_thumbnails(window)) {
        int64_t w = client.right, ht = client.bottom - window->header_height;
        if (ht < 0) return;
        int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
        LONG style = GetWindowLongW(window->list, GWL_STYLE);
        // The client size already excludes bars that are showing. Adding them back starts the
        // calculation from a window without bars, so the outcome does not depend on the present
        // ones.
        if (style & WS_VSCROLL) w += cx;
        if (style & WS_HSCROLL) ht += cy;
        int64_t total = listview_get_total_column_width(window);
        int64_t content = (int64_t)count * window->row_height;
        bool took_v = false, took_h = false;
        // Each bar narrows the room for the other; a second round settles it.
        for (int round = 0; round < 2; round++) {
            // With 600 by 400 pixels of room, bars of 17, columns of 610 and rows totalling 390,
            // the first round takes only the horizontal bar. That leaves a height of 383, so the
            // second round takes the vertical one as well.
            if (!took_v && content > ht) {
                w -= cx;
                took_v = true;
            }
            if (!took_h && total > w) {
                ht -= cy;
                took_h = true;
            }
        }
        v_page = std::max<int64_t>(ht, 0) / std::max(window->row_height, 1);
        v_max = (int64_t)count - 1;
        new_v = sticky ? count - v_page : v.nPos;
        // The order of the limits matters: 10 rows with a page of 20 give an upper limit of -10,
        // which the outer maximum then raises to 0.
        new_v = std::max<int64_t>(std::min<int64_t>(new_v, count - v_page), 0);
        h_max = total - 1;
        h_page = std::max<int64_t>(w, 0);
        new_h = std::max<int64_t>(std::min<int64_t>(h.nPos, total - w), 0);
    } else {
        int64_t per_row = std::max(window->per_row, 1);
        // Rounded up so that a part-filled last row counts: 10 results at 4 per row make 3 rows.
        // The grid never scrolls sideways, so the horizontal values stay 0.
        int64_t rows = (count + per_row - 1) / per_row;
        v_page = client.bottom / std::max(window->cell_height, 1);
        v_max = rows - 1;
        new_v = sticky ? rows - v_page : v.nPos;
        new_v = std::max<int64_t>(std::min<int64_t>(new_v, rows - v_page), 0);
    }
    int32_t old_v = has_v ? v.nPos : 0, old_h = has_h ? h.nPos : 0;
    if (new_v != old_v || new_h != old_h) {
        // Old minus new, as content moves against the position: going from row 10 to 7 with
        // 18-pixel rows shifts the content down by 54.
        _scroll_pixels(window, (int64_t)old_h - new_h, ((int64_t)old_v - new_v) * _step_height(window));
        if (update_display_after_scroll) UpdateWindow(window->list);
    }
    // A bar is only set when it changes: redrawing the bars costs as much as a page of rows.
    auto apply = [&](int bar, bool has, const SCROLLINFO &now, int64_t max, int64_t page, int64_t pos) {
        SCROLLINFO set = {};
        set.cbSize = sizeof(set);
        set.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        set.nMax = (int)std::max<int64_t>(max, -1);
        set.nPage = (UINT)std::max<int64_t>(page, 0);
        set.nPos = (int)pos;
        if (has && now.nMin == 0 && now.nMax == set.nMax && now.nPage == set.nPage && now.nPos == set.nPos)
            return;
        SetScrollInfo(window->list, bar, &set, TRUE);
    };
    apply(SB_VERT, has_v, v, v_max, v_page, new_v);
    apply(SB_HORZ, has_h, h, h_max, h_page, new_h);
    // Has to follow the bar updates, because the top row it compares is read from the vertical
    // bar.
    _check_ctp_rows(window);
}

void listview_reset_scroll_pos(ui_window *window)
{
    // Each key typed resets the bars, and a bar set to where it already is still redraws: a bar
    // already at the start is left alone.
    for (int bar : {SB_VERT, SB_HORZ}) {
        SCROLLINFO now;
        // A bar that is not showing reads as false here and is set to 0 all the same. Only the
        // bars change; no pixels are moved or invalidated.
        if (_scroll_info(window, bar, &now) && now.nPos == 0) continue;
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = SIF_POS;
        SetScrollInfo(window->list, bar, &info, TRUE);
    }
}

void listview_set_vscroll_pos(ui_window *window, int32_t pos, int end_rename, int update_hover)
{
    // Ends the rename even when the scroll itself is put off: the queued entry carries the
    // position and the hover flag, but not this one.
    if (end_rename) listview_end_rename(window);
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_VPOS, pos, update_hover);
        return;
    }
    int32_t old = listview_get_vscroll_pos(window);
    // The range has to fit the current count before the position is set, or Windows would limit it
    // by an old range. This update may itself move the content, so the starting point for the
    // distance is read again after it.
    listview_update_scrollbars(window);
    if (pos == old) return;
    int32_t before = listview_get_vscroll_pos(window);
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(window->list, SB_VERT, &info, TRUE);
    // Windows limits the position to the range, so the distance comes from what the bar now holds.
    // Asking for 1000 where 80 is the last position moves from 70 by 10 rows, not 930.
    int32_t now = listview_get_vscroll_pos(window);
    if (now == before) return;
    if (update_hover) listview_update_hover(window);
    _scroll_pixels(window, 0, ((int64_t)before - now) * _step_height(window));
    if (update_hover && (window->list_capture == 1 || window->list_capture == 2)) listview_band_track(window);
    if (update_display_after_scroll) UpdateWindow(window->list);
    _check_ctp_rows(window);
    // Accessibility clients get this pair only when the position really changed; the early returns
    // above skip it.
    os_NotifyWinEvent(EVENT_OBJECT_DESTROY, window->list, OBJID_CLIENT, 0);
    os_NotifyWinEvent(EVENT_OBJECT_CREATE, window->list, OBJID_CLIENT, 0);
}

void listview_set_hscroll_pos(ui_window *window, int32_t pos, int end_rename, int update_hover)
{
    if (end_rename) listview_end_rename(window);
    // The grid has no horizontal scrolling. Here positions are pixels and do not depend on the
    // result count, which is why there is no busy check as in the vertical setter.
    if (_thumbnails(window)) return;
    int32_t old = listview_get_hscroll_pos(window);
    if (pos == old) return;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(window->list, SB_HORZ, &info, TRUE);
    int32_t now = listview_get_hscroll_pos(window);
    if (now == old) return;
    if (update_hover) listview_update_hover(window);
    _scroll_pixels(window, (int64_t)old - now, 0);
    // The header is moved by the position the bar accepted, not the one asked for, so its items
    // stay above their columns.
    SetWindowPos(window->header, nullptr, -now, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (update_hover && (window->list_capture == 1 || window->list_capture == 2)) listview_band_track(window);
    if (update_display_after_scroll) UpdateWindow(window->list);
}

void listview_scroll_to(ui_window *window, int64_t h, int64_t v, int end_rename, int update_hover)
{
    // The units differ: h is in pixels, v in rows of results or cells. Each is limited to 32 bits
    // before the bar limits it to its range.
    listview_set_hscroll_pos(window, _clamp32(h), end_rename, update_hover);
    listview_set_vscroll_pos(window, _clamp32(v), end_rename, update_hover);
}

void listview_scroll_by(ui_window *window, int64_t dx, int64_t dy, int end_rename, int update_hover)
{
    listview_scroll_to(window, (int64_t)listview_get_hscroll_pos(window) + dx,
                       (int64_t)listview_get_vscroll_pos(window) + dy, end_rename, update_hover);
}

void listview_ensure_visible(ui_window *window, int32_t index, int partial_ok)
{
    if (index < 0) return;
    int32_t row = _thumbnails(window) ? index / std::max(window->per_row, 1) : index;
    int32_t top = listview_get_vscroll_pos(window);
    // A row above the view becomes the top row, while one below it moves just far enough to become
    // the last row that fits whole.
    if (row < top) {
        listview_set_vscroll_pos(window, row, 0, 1);
        return;
    }
    RECT client = _client(window);
    int64_t area = _thumbnails(window) ? client.bottom : client.bottom - window->header_height;
    // With partial_ok it is enough that the row's top edge lies inside the area, even if its
    // bottom is cut off.
    if (partial_ok && ((int64_t)row - top) * _step_height(window) < area) return;
    // With 26 fitting rows and the top at 10, the last whole row is 35; asking for row 40 scrolls
    // to 40 - 25 = 15. If not even one row fits, the wanted row becomes the top.
    int32_t last = std::max(_fitting_rows(window) - 1, 0);
    if ((int64_t)row > (int64_t)top + last) listview_set_vscroll_pos(window, row - last, 0, 1);
}

void listview_on_vscroll(ui_window *window, int code)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_VSCROLL, code, 0);
        return;
    }
    // Drops SB_ENDSCROLL, which lies above SB_BOTTOM and would otherwise be taken for a thumb code
    // by the default case.
    if (code > SB_BOTTOM) return;
    SCROLLINFO info;
    _scroll_info(window, SB_VERT, &info);
    int64_t pos = info.nPos;
    int hover = 1;
    switch (code) {
    case SB_LINEUP: pos--; break;
    case SB_LINEDOWN: pos++; break;
    case SB_PAGEUP: pos -= listview_get_page_rows(window); break;
    case SB_PAGEDOWN: pos += listview_get_page_rows(window); break;
    case SB_TOP: pos = 0; break;
    // In the grid this counts results rather than rows and overshoots; the bar then stops it at
    // its last position.
    case SB_BOTTOM: pos = (int64_t)result_source_get_result_count(window) - info.nPage; break;
    default:
        // The thumb codes use the tracked position from the bar, which has 32 bits, whereas the
        // scroll message carries just 16 and would fail on long lists. Hover and band tracking are
        // left out for these moves.
        pos = info.nTrackPos;
        hover = 0;
        break;
    }
    listview_set_vscroll_pos(window, _clamp32(pos), 1, hover);
}

void listview_on_hscroll(ui_window *window, int code)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_HSCROLL, code, 0);
        return;
    }
    if (code > SB_RIGHT) return;
    SCROLLINFO info;
    _scroll_info(window, SB_HORZ, &info);
    RECT client = _client(window);
    int64_t pos = info.nPos;
    int hover = 1;
    switch (code) {
    // Horizontal steps are pixels: 5 for an arrow, about a client width for a page.
    case SB_LINELEFT: pos -= 5; break;
    case SB_LINERIGHT: pos += 5; break;
    case SB_PAGELEFT: pos -= client.right + 1; break;
    case SB_PAGERIGHT: pos += client.right - 1; break;
    case SB_LEFT: pos = 0; break;
    case SB_RIGHT: pos = (int64_t)listview_get_total_column_width(window) - info.nPage; break;
    default:
        pos = info.nTrackPos;
        hover = 0;
        break;
    }
    listview_set_hscroll_pos(window, _clamp32(pos), 1, hover);
}

namespace {

// Whole notches out of a running rest; the rest keeps what is left, sign and all.
int _take_notches(int32_t *rest, int delta)
{
    // The delta is subtracted because turning the wheel up is positive but lowers the position.
    // Three deltas of -50 from a rest of 0 give 50, then 100, then 150: one notch down with 30
    // left over. A delta of 120 gives -1.
    int64_t value = (int64_t)*rest - delta;
    int64_t notches = value / WHEEL_DELTA;
    *rest = (int32_t)(value % WHEEL_DELTA);
    return (int)notches;
}

UINT _wheel_lines()
{
    UINT lines = 3;
    // A failed query or a setting of 0 counts as 3 lines. The setting for whole pages is a huge
    // number, so both wheel handlers cap the result by the size of a page.
    if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0) || lines == 0) lines = 3;
    return lines;
}

}  // namespace

void listview_on_wheel(ui_window *window, int delta)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_WHEEL, delta, 0);
        return;
    }
    int notches = _take_notches(&window->list_wheel_remainder, delta);
    if (!notches) return;
    // Holding Alt scrolls a single line per notch.
    UINT lines = GetKeyState(VK_MENU) < 0 ? 1 : _wheel_lines();
    if (!(GetWindowLongW(window->list, GWL_STYLE) & WS_VSCROLL)) return;
    // In the grid a notch moves one row of cells whatever the line setting. In details 3 lines and
    // a notch count of -1 move the position by -3, and never more than a page per notch.
    int64_t step = 1;
    if (!_thumbnails(window)) step = std::min<UINT>(lines, (UINT)std::max(_fitting_rows(window), 1));
    listview_set_vscroll_pos(window, _clamp32(listview_get_vscroll_pos(window) + step * notches), 1, 1);
}

void listview_on_hwheel(ui_window *window, int delta)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_HWHEEL, delta, 0);
        return;
    }
    // The delta counts five times, so a full notch of 120 yields 5 steps; at 3 lines each that is
    // 15 pixels. Small deltas from touchpads add up in the remainder, which is separate from the
    // vertical one.
    int notches = _take_notches(&window->list_hwheel_remainder, _clamp32((int64_t)delta * 5));
    if (!notches) return;
    SCROLLINFO info;
    if (!_scroll_info(window, SB_HORZ, &info)) return;
    int64_t lines = std::min<int64_t>(_wheel_lines(), info.nPage);
    int64_t move = lines * notches;
    // In a right-to-left window the direction is turned round.
    if (window->rtl) move = -move;
    listview_set_hscroll_pos(window, _clamp32(info.nPos + move), 1, 1);
}

void listview_scroll_horizontal(ui_window *window, int delta)
{
    listview_on_hwheel(window, delta);
}

void listview_position_header(ui_window *window)
{
    if (!window->header || !window->list || _thumbnails(window)) return;
    RECT client = _client(window);
    // At least as wide as the client, so the header reaches the right edge when the columns do
    // not.
    int width = std::max<int>(listview_get_total_column_width(window), client.right);
    RECT before;
    GetWindowRect(window->header, &before);
    SetWindowPos(window->header, nullptr, -listview_get_hscroll_pos(window), 0, width, window->header_height,
                 SWP_NOACTIVATE | SWP_NOZORDER);
    // The header paints the part right of its last item to its own right edge: at another width
    // that part moves, and what the old width left there would stay.
    if (before.right - before.left != width) InvalidateRect(window->header, nullptr, TRUE);
}

// Views and metrics.

void listview_set_view(ui_window *window, int view, int thumbnail_size)
{
    // The position is noted before anything changes. The bar updates below may cut it to a new
    // range or read it in another unit, but _follow_grid works from this copy.
    view_note note = _note_view(window, true);
    int old_view = window->view, old_size = window->thumbnail_size;
    listview_end_rename(window);
    HWND capture = GetCapture();
    // A drag in progress was begun against the old geometry, so capture held by this window or one
    // of its children is given up; capture elsewhere is left alone.
    if (capture && (capture == window->hwnd || IsChild(window->hwnd, capture))) ReleaseCapture();
    if (view != window->view) {
        window->view = view;
        listview_invalidate(window);
        if (_thumbnails(window)) {
            ShowWindow(window->header, SW_HIDE);
        } else {
            ShowWindow(window->header, SW_SHOWNA);
            listview_position_header(window);
        }
        listview_end_rename(window);
        listview_update_scrollbars(window);
        listview_update_hover(window);
    }
    if (_thumbnails(window)) {
        // In details the size argument is ignored and the stored size stays for the next switch to
        // thumbnails. The layout has to come before the scroll bar update, which divides by the
        // cells per row and the cell height.
        window->thumbnail_size = std::max(thumbnail_size, 1);
        listview_layout_thumbnails(window);
        listview_update_hover(window);
        listview_invalidate(window);
    }
    listview_update_scrollbars(window);
    // Runs last, when the bar has its new range; before that, Windows would limit the restored
    // position by the old one.
    if (old_view != window->view || old_size != window->thumbnail_size) _follow_grid(window, note, true);
}

void listview_thumbnails_bigger(ui_window *window)
{
    if (!_thumbnails(window)) {
        listview_set_view(window, 1, min_thumbnail_size);
        return;
    }
    // Goes to the next multiple of 16 above the size, so 40 and 32 both become 48. At the maximum
    // the size stays put.
    listview_set_view(window, 1, std::min(max_thumbnail_size, (window->thumbnail_size + 16) / 16 * 16));
}

void listview_thumbnails_smaller(ui_window *window)
{
    if (!_thumbnails(window)) return;
    // One step down takes 64 to 48. Falling below the minimum switches to details instead, passing
    // the present size along.
    int size = (window->thumbnail_size - 16) / 16 * 16;
    if (size < min_thumbnail_size)
        listview_set_view(window, 0, window->thumbnail_size);
    else
        listview_set_view(window, 1, size);
}

void listview_update_row_height(ui_window *window)
{
    // A positive listview_item_high is taken as pixels, without DPI scaling. Otherwise the taller
    // of text and icon decides: at 96 DPI, text of 15 and an icon of 16 give max(19, 17) = 19.
    if (listview_item_high > 0)
        window->row_height = listview_item_high;
    else
        window->row_height = std::max(window->text_height + _ux(4), window->icon_height + _ux(1));
    // The cell height includes the label line, so the grid has to be laid out again after the row
    // height changes.
    listview_layout_thumbnails(window);
}

void listview_layout_thumbnails(ui_window *window)
{
    RECT client = _client(window);
    int m = listview_grid_margin(window), p = listview_grid_padding_x(window);
    int t = listview_thumbnail_width(window);
    // A client 1000 wide with a margin of 16, a thumbnail of 128 and padding of 4 has 984 pixels
    // for cells needing 152, so 6 fit. Each then gets 984 / 6 = 164, which spreads the spare width
    // over the columns. At least one cell is kept per row, so divisions by per_row are defined.
    window->per_row = std::max(1, (int)(client.right - m) / std::max(m + t + 2 * p, 1));
    // A list narrower than the margin still has a cell at least one pixel wide, so that every
    // division by the cell width (hit tests from other programs included) stays defined.
    window->cell_width = std::max(1, (int)(client.right - m) / window->per_row);
    window->cell_height = listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) +
                          listview_grid_gap(window) + window->row_height;
}

void listview_relayout_thumbnails(ui_window *window)
{
    // Noted before the layout overwrites per_row. As nothing but the row length matters here, the
    // view is adjusted only if that changed.
    view_note note = _note_view(window, false);
    listview_layout_thumbnails(window);
    _follow_grid(window, note, false);
}

void listview_on_size(ui_window *window)
{
    if (window->in_layout) return;
    if (result_source_is_busy(window))
        ui_deferred_queue_add(window, LISTVIEW_DEFER_RELAYOUT, 0, 0);
    else
        listview_relayout_thumbnails(window);
    // When the source is busy this queues itself behind the relayout, so the bars are computed
    // from the new cells.
    listview_update_scrollbars(window);
    listview_position_header(window);
    if (_thumbnails(window)) listview_invalidate(window);
    int32_t offset = 0, count = 0;
    // A larger window can show more rows than were fetched while the top row stays the same;
    // _check_ctp_rows compares only the offset and would not notice.
    if (!window->list_rows_requested && result_source_get_ctp_rows(window, &offset, &count) &&
        count < listview_get_visible_count(window, listview_get_top_index(window)))
        _request_rows(window);
}

void listview_autosize_columns(ui_window *window, int relayout)
{
    if (_thumbnails(window)) return;
    // Painting is held back while the columns change one by one. What was missed is not replayed
    // when it is turned on again, hence the explicit invalidation of the list and of the header, a
    // window of its own.
    SendMessageW(window->list, WM_SETREDRAW, FALSE, 0);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) listview_column_set_width(window, kind, -1, 0);
    SendMessageW(window->list, WM_SETREDRAW, TRUE, 0);
    listview_invalidate(window);
    InvalidateRect(window->header, nullptr, FALSE);
    // Without relayout, the bars and the header's width are left for the caller to update.
    if (relayout) {
        listview_update_scrollbars(window);
        listview_position_header(window);
    }
}

void listview_refresh(ui_window *window)
{
    // Both icon caches are emptied before the source is refreshed and the list invalidated, so the
    // repaint does not reuse icons from before.
    large_icon_cache_clear(&window->large_icons);
    listview_icon_cache_free(window);
    result_source_refresh(window);
    listview_invalidate(window);
}

void listview_apply_file_info_changes(ui_window *window)
{
    // Maps each change to the one column that shows it. Icons and thumbnails are not listed,
    // because they redraw just the icon area.
    static constexpr struct {
        uint32_t flag;
        int kind;
    } cells[] = {{RESULT_INFO_SIZE, UI_COLUMN_SIZE},
                 {RESULT_INFO_DATE_MODIFIED, UI_COLUMN_DATE_MODIFIED},
                 {RESULT_INFO_DATE_CREATED, UI_COLUMN_DATE_CREATED},
                 {RESULT_INFO_DATE_ACCESSED, UI_COLUMN_DATE_ACCESSED},
                 {RESULT_INFO_ATTRIBUTES, UI_COLUMN_ATTRIBUTES},
                 {RESULT_INFO_TYPE_NAME, UI_COLUMN_TYPE}};
    int32_t top = listview_get_top_index(window);
    int32_t count = listview_get_visible_count(window, top);
    bool status = false;
    for (int32_t index = top; index < top + count; index++) {
        uint32_t change = result_source_get_result_file_info_change(window, index);
        if (!change) continue;
        // The status bar needs new text only when the changed result is the single selected one;
        // the flag leads to one update after the loop.
        if (show_selected_item_in_statusbar && result_source_get_selection_count(window) == 1 &&
            result_source_get_selection_result_index(window, 0) == index)
            status = true;
        if (_thumbnails(window)) {
            bool icon = false;
            if (change & RESULT_INFO_ICON) {
                result_file_info info;
                // An icon change matters in the grid only while no thumbnail is cached, since the
                // thumbnail is then what the cell shows.
                result_source_get_cached_result_file_info(window, index, RESULT_INFO_THUMBNAIL, &info);
                icon = !info.thumbnail;
            }
            if ((change & RESULT_INFO_THUMBNAIL) || icon) listview_invalidate_item_icon(window, index);
            continue;
        }
        for (const auto &cell : cells)
            if (change & cell.flag) listview_invalidate_cell(window, index, cell.kind);
        if (change & RESULT_INFO_ICON) listview_invalidate_item_icon(window, index);
    }
    if (status) ui_update_status_text(window);
}

// Invalidation.

namespace {

bool _valid_index(ui_window *window, int32_t index)
{
    return index >= 0 && index < result_source_get_result_count(window);
}

void _invalidate(ui_window *window, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    // Clipping to a column can leave nothing, or a right edge left of the left one; such
    // rectangles are dropped.
    if (right <= left || bottom <= top) return;
    RECT rect = {_clamp32(left), _clamp32(top), _clamp32(right), _clamp32(bottom)};
    InvalidateRect(window->list, &rect, FALSE);
}

}  // namespace

void listview_invalidate(ui_window *window)
{
    // The check is needed because InvalidateRect with a null window repaints every window on the
    // desktop.
    if (window->list) InvalidateRect(window->list, nullptr, FALSE);
}

void listview_invalidate_item(ui_window *window, int32_t index)
{
    if (!_valid_index(window, index)) return;
    RECT rect;
    listview_get_item_rect(window, index, &rect);
    if (_thumbnails(window) || full_row_select) {
        _invalidate(window, rect.left, rect.top, rect.right, rect.bottom);
        return;
    }
    RECT client = _client(window);
    // Rows outside the view leave before their text is measured for the width below.
    if (rect.bottom <= window->header_height || rect.top >= client.bottom) return;
    int name_left, name_right;
    listview_name_edges(window, &name_left, &name_right);
    int left = name_left + _ux(4);
    int64_t right = (int64_t)left + window->icon_width + _ux(2) +
                    listview_measure_cell_text(window, index, UI_COLUMN_NAME) + _ux(6);
    // Without full row select the item is just its icon and name, cut at the column's edge. The
    // width uses the same parts as the hit test in listview_item_at and has to change with it.
    _invalidate(window, left, rect.top, std::min<int64_t>(right, name_right), rect.bottom);
}

// Covers all columns even without full row select, where listview_invalidate_item stops at the
// name.
void listview_invalidate_row(ui_window *window, int32_t index)
{
    if (!_valid_index(window, index)) return;
    RECT rect;
    listview_get_item_rect(window, index, &rect);
    int h = listview_get_hscroll_pos(window);
    _invalidate(window, -h, rect.top, (int64_t)listview_get_total_column_width(window) - h, rect.bottom);
}

void listview_invalidate_cell(ui_window *window, int32_t index, int kind)
{
    if (!_valid_index(window, index)) return;
    if (_thumbnails(window)) {
        // A grid cell shows no column but the name, so other kinds need no repaint there.
        if (kind == UI_COLUMN_NAME) listview_invalidate_item(window, index);
        return;
    }
    RECT column;
    if (!listview_column_get_rect(window, kind, &column)) return;
    RECT rect;
    listview_get_item_rect(window, index, &rect);
    int h = listview_get_hscroll_pos(window);
    _invalidate(window, column.left - h, rect.top, column.right - h, rect.bottom);
}

void listview_invalidate_column(ui_window *window, int kind)
{
    if (!window->list) return;
    if (_thumbnails(window)) {
        if (kind == UI_COLUMN_NAME) listview_invalidate(window);
        return;
    }
    RECT column;
    if (!listview_column_get_rect(window, kind, &column)) return;
    RECT client = _client(window);
    int h = listview_get_hscroll_pos(window);
    // Starts below the header, which paints itself as a separate window.
    _invalidate(window, column.left - h, window->header_height, column.right - h, client.bottom);
}

void listview_invalidate_item_icon(ui_window *window, int32_t index)
{
    if (!_valid_index(window, index)) return;
    if (_thumbnails(window)) {
        RECT icon;
        listview_get_item_rect_part(window, index, &icon, LVIR_ICON);
        _invalidate(window, icon.left, icon.top, icon.right, icon.bottom);
        return;
    }
    RECT rect;
    listview_get_item_rect(window, index, &rect);
    int name_left, name_right;
    listview_name_edges(window, &name_left, &name_right);
    int left = name_left + _ux(4);
    // The right edge stops at the Name column, so a narrow column does not cause a repaint of its
    // neighbour.
    _invalidate(window, left, rect.top, std::min(left + window->icon_width, name_right), rect.bottom);
}

// Explorer settings.

int listview_is_one_click(ui_window *window)
{
    // The setting's 1 and 2 force the answer; other values follow Explorer. A negative cache means
    // not read yet, so the shell is asked once until the cache is reset.
    if (single_click_open == 1) return 1;
    if (single_click_open == 2) return 0;
    if (window->one_click_cache < 0) {
        int on = 0;
        if (os_SHGetSettings) {
            // Double click is the system's default: a shell that leaves the flag as it found it
            // (Wine's does) must not turn every click into an open.
            SHELLFLAGSTATE state = {};
            state.fDoubleClickInWebView = 1;
            os_SHGetSettings(&state, SSF_DOUBLECLICKINWEBVIEW);
            on = !state.fDoubleClickInWebView;
        }
        window->one_click_cache = on;
        debug_printf("cached oneclickactivate %d\n", on);
    }
    return window->one_click_cache;
}

int listview_get_underline_mode(ui_window *window)
{
    // Underlining goes with single-click opening, so double click gives 0 whatever the underline
    // setting says.
    if (single_click_open == 2 || (single_click_open != 1 && !listview_is_one_click(window))) return 0;
    // The setting's numbers are not the returned modes: 1 stays 1, but 2 becomes 0 and 3 becomes
    // 2. Other values follow Explorer through the cache.
    if (underline_icon_titles == 1) return 1;
    if (underline_icon_titles == 2) return 0;
    if (underline_icon_titles == 3) return 2;
    if (window->underline_cache < 0) {
        window->underline_cache = listview_is_one_click(window) ? _read_underline() : 0;
        debug_printf("cached underline %d\n", window->underline_cache);
    }
    return window->underline_cache;
}

int listview_is_icons_only(ui_window *window)
{
    if (icons_only == 1) return 1;
    if (icons_only == 2) return 0;
    if (window->icons_only_cache < 0) {
        window->icons_only_cache = _read_icons_only();
        debug_printf("cached icons only %d\n", window->icons_only_cache);
    }
    return window->icons_only_cache;
}

HCURSOR listview_get_hot_cursor(ui_window *window)
{
    if (!window->hand_cursor) window->hand_cursor = os_load_hand_cursor();
    return window->hand_cursor;
}

int listview_set_hot_cursor(ui_window *window)
{
    if (!listview_is_one_click(window)) return 0;
    // The index under the mouse can be out of date after the results shrink, so it is checked
    // against the count. A return of 0 means that the cursor was not touched.
    if (!_valid_index(window, result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE))) return 0;
    SetCursor(listview_get_hot_cursor(window));
    return 1;
}

int listview_end_pan(ui_window *window)
{
    if (!window->list_pan) return 1;
    // Capture is released only if the list holds it and list_capture is 0; otherwise another mouse
    // operation still relies on it.
    if (!window->list_capture && GetCapture() == window->list) ReleaseCapture();
    window->list_pan = 0;
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    return 1;
}

void listview_free_paint_buffer(ui_window *window)
{
    // GDI does not delete a bitmap that is selected into a device context, so the old one is put
    // back first. The fields are cleared afterwards, which makes a second call find nothing to
    // free.
    if (window->paint_dc) {
        SelectObject(window->paint_dc, window->paint_old_bitmap);
        DeleteDC(window->paint_dc);
    }
    if (window->paint_bitmap) DeleteObject(window->paint_bitmap);
    window->paint_dc = nullptr;
    window->paint_bitmap = window->paint_old_bitmap = nullptr;
    window->paint_width = window->paint_height = 0;
    listview_icon_cache_free(window);
}
