// The result list's window procedure and its answers to the list-view messages, so that screen
// readers and automation tools read the list as they read any list view.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/debug.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_control.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/drop_target.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_window.h"

namespace {

// Answers list-view control messages for a window whose rows live in the result source, and routes
// the window's input, painting and focus messages. The window procedure relays the message to the
// tooltip, offers it to the emulation when that is switched on, and handles what was not answered
// there. The emulation reads and writes only through the result source, the header control and the
// listview functions, so it keeps no copy of the rows. Scroll positions count rows vertically and
// pixels horizontally. While the source is busy, painting, cursor and hover work is noted in the
// window or its queue for later.
int _ux(int units)
{
    return units * os_dpi_x / 96;
}

// View 1 lays results out as a grid of cells; the rest of the code treats other values as details,
// one row per result.
bool _thumbnails(ui_window *window)
{
    return window->view == 1;
}

// An empty list accepts no index. The -1 that some messages use for "all" or "none" fails here as
// well, so callers that give it a meaning must handle it themselves.
bool _valid_index(ui_window *window, int32_t index)
{
    return index >= 0 && index < result_source_get_result_count(window);
}

// A role without an item gives a negative index. Testing held first keeps an index of -1 from
// matching such an empty role.
bool _is(ui_window *window, int role, int32_t index)
{
    int32_t held = result_source_itemref_get(window, role);
    return held >= 0 && held == index;
}

// The column kind whose header item is that index, -1 when none is.
int _kind_of_item(ui_window *window, int item)
{
    // Callers pass sub-item numbers from other programs, so the item >= 0 test matters: without it
    // a request for -1 would match a kind whose map entry is -1.
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (window->column_map[kind] == item && item >= 0) return kind;
    return -1;
}

// How many bytes of an ANSI text (of that code page) fit in room without cutting a double-byte
// character in two.
int32_t _listview_ansi_fit(const char *text, int32_t length, int32_t room, UINT code_page)
{
    if (length <= room) return length;
    // A byte is a lead byte only where a character starts (a trail byte may have the same value):
    // the characters are counted from the start.
    int32_t fit = 0;
    // Example: one single-byte and two double-byte characters take 5 bytes. With room 4, fit goes
    // to 1, then 3, and stops because 3 + 2 exceeds 4, so 3 bytes are copied.
    while (fit < room) {
        int32_t size = IsDBCSLeadByteEx(code_page, (BYTE)text[fit]) ? 2 : 1;
        if (fit + size > room) break;
        fit += size;
    }
    return fit;
}

// Copies UTF-8 text into a caller's buffer of size units (UTF-16 or ANSI); the units written.
int _put_text(const char *text, int unicode, void *out, int size)
{
    // Without room for even the terminator nothing is written, so the caller's buffer keeps what
    // it held.
    if (!out || size <= 0) return 0;
    if (unicode) {
        wchar_buf wide;
        wchar_buf_init(&wide);
        wchar_buf_copy_utf8(&wide, text);
        // One unit is kept back for the terminator: size 5 takes at most 4 units, and size 1 gives
        // an empty text.
        int n = std::min(wide.len, size - 1);
        // Half of a surrogate pair is no character: a cut right after a high half leaves it out.
        if (n > 0 && n < wide.len && wide.buf[n - 1] >= 0xD800 && wide.buf[n - 1] <= 0xDBFF) n--;
        memcpy(out, wide.buf, (size_t)n * sizeof(wchar_t));
        ((wchar_t *)out)[n] = 0;
        wchar_buf_kill(&wide);
        return n;
    }
    utf8_buf ansi;
    utf8_buf_init(&ansi);
    utf8_buf_copy_utf8_to_ansi(&ansi, text);
    // The cut is made on the converted bytes, since the UTF-8 length says nothing about the ANSI
    // length.
    int n = _listview_ansi_fit(ansi.buf, ansi.len, size - 1, CP_ACP);
    memcpy(out, ansi.buf, (size_t)n);
    ((char *)out)[n] = 0;
    utf8_buf_kill(&ansi);
    return n;
}

// Collects only the bits the mask asks for, so a caller interested in one state does not pay for
// the other lookups. Selection and ghost state belong to the result, while focus and drop
// highlight are single item references compared with the index.
UINT _state(ui_window *window, int32_t index, UINT mask, bool overlay)
{
    UINT state = 0;
    if ((mask & LVIS_SELECTED) && result_source_is_result_selected(window, index)) state |= LVIS_SELECTED;
    if ((mask & LVIS_FOCUSED) && _is(window, UI_ITEMREF_FOCUS, index)) state |= LVIS_FOCUSED;
    if ((mask & LVIS_CUT) && result_source_is_ghost_result(window, index)) state |= LVIS_CUT;
    if ((mask & LVIS_DROPHILITED) && _is(window, UI_ITEMREF_DROP_HIGHLIGHT, index)) state |= LVIS_DROPHILITED;
    if ((mask & LVIS_OVERLAYMASK) && overlay) {
        result_file_info info;
        result_source_get_cached_result_file_info(window, index, RESULT_INFO_ICON, &info);
        // The icon index carries the overlay number in its top byte, and the shift brings it to
        // where LVIS_OVERLAYMASK expects it. Example: 0x02000005 shifted by 16 is 0x0200, which is
        // overlay 2; the image itself is 5.
        state |= ((uint32_t)info.icon_index >> 16) & LVIS_OVERLAYMASK;
    }
    return state;
}

// LVITEMA and LVITEMW share their layout but for the text pointer's type.
BOOL _get_item(ui_window *window, int unicode, LVITEMW *item)
{
    if (!item || !_valid_index(window, item->iItem)) return FALSE;
    // The sub-item is a header item index, not a column kind, so it is mapped before any cell is
    // read.
    int kind = _kind_of_item(window, item->iSubItem);
    if (kind < 0) return FALSE;
    if (item->mask & LVIF_TEXT) {
        if (!item->pszText) return FALSE;
        utf8_buf text;
        utf8_buf_init(&text);
        // Passing no highlight buffer gives the plain text, so no highlight marks reach the other
        // program.
        listview_get_cell_text(window, &text, nullptr, item->iItem, kind, ui_text_rtl, 0);
        _put_text(text.buf ? text.buf : "", unicode, item->pszText, item->cchTextMax);
        utf8_buf_kill(&text);
    }
    if (item->mask & LVIF_IMAGE) {
        item->iImage = 0;
        // Only the Name column has an icon; the other columns answer image 0.
        if (kind == UI_COLUMN_NAME) {
            result_file_info info;
            result_source_get_cached_result_file_info(window, item->iItem, RESULT_INFO_ICON, &info);
            // The low 24 bits are the image list index. The overlay bits above them are reported
            // through the state instead.
            item->iImage = info.icon_index & 0x00FFFFFF;
        }
    }
    // These fields have no counterpart in the result source. They are zeroed so the caller does
    // not read leftovers of its own structure as an answer.
    if (item->mask & LVIF_PARAM) item->lParam = 0;
    if (item->mask & LVIF_INDENT) item->iIndent = 0;
    if (item->mask & LVIF_GROUPID) item->iGroupId = 0;
    if (item->mask & LVIF_COLUMNS) item->cColumns = 0;
    if (item->mask & LVIF_STATE) {
        UINT mask = item->stateMask;
        // The overlay belongs to the icon, so it is dropped for columns that show none.
        if (kind != UI_COLUMN_NAME) mask &= ~LVIS_OVERLAYMASK;
        item->state = _state(window, item->iItem, mask, true);
    }
    return TRUE;
}

// Index -1 addresses the whole list, as in a real list view. Only the selected and focused bits
// have an effect; other bits are ignored, and the answer is still TRUE.
BOOL _set_item_state(ui_window *window, int32_t index, const LVITEMW *item)
{
    if (!item || (index != -1 && !_valid_index(window, index))) return FALSE;
    if (index == -1) {
        // For the whole list only the selection counts, since focus can rest on just one item.
        // Clearing it goes through select-only with -1, which names no item to keep.
        if (item->stateMask & LVIS_SELECTED) {
            if (item->state & LVIS_SELECTED)
                listview_select_all(window);
            else
                listview_select_only(window, -1);
        }
        return TRUE;
    }
    if (item->stateMask & LVIS_SELECTED) {
        if (item->state & LVIS_SELECTED)
            listview_select_item(window, index);
        else
            listview_deselect_item(window, index);
    }
    // Focus can be given but not taken away: the bit must be set in both mask and state. A mask
    // with LVIS_FOCUSED and a state of 0 leaves the focus where it is.
    if (item->stateMask & item->state & LVIS_FOCUSED) listview_focus_item(window, index, 0);
    return TRUE;
}

// Finds the nearest index after start, or before it for the above and left flags, that meets every
// state flag given. Start itself is not examined, and -1 means none was found. With no flags it
// simply answers the neighbouring index.
int32_t _get_next_item(ui_window *window, int32_t start, UINT flags)
{
    // These three requests have a direct answer when they start from the beginning, which spares a
    // scan of the whole list. They match only when the flag stands alone; combinations go to the
    // loop.
    if (start == -1) {
        if (flags == LVNI_FOCUSED) return result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        if (flags == LVNI_DROPHILITED) return result_source_itemref_get(window, UI_ITEMREF_DROP_HIGHLIGHT);
        if (flags == LVNI_SELECTED) return result_source_get_selection_result_index(window, 0);
    }
    int32_t count = result_source_get_result_count(window);
    if (start < -1 || start >= count) return -1;
    if (flags == LVNI_SELECTED && start != -1) {
        // Programs list the selection by asking again from each answer. Once start has reached the
        // last selected result, this ends the search at once instead of walking the remaining
        // rows. With results 3 and 7 selected, a start of 7 answers -1 here.
        int32_t selected = result_source_get_selection_count(window);
        if (selected <= 0 || start >= result_source_get_selection_result_index(window, selected - 1))
            return -1;
    }
    bool up = flags & (LVNI_ABOVE | LVNI_TOLEFT);
    bool direction = flags & (LVNI_ABOVE | LVNI_TOLEFT | LVNI_BELOW | LVNI_TORIGHT);
    // A direction needs an item to go from, and -1 is none.
    if (direction && start == -1) return -1;
    // The walk goes one index at a time, in thumbnails as well, so above and left both mean the
    // previous index and below and right the next.
    for (int32_t index = up ? start - 1 : start + 1; index >= 0 && index < count; index += up ? -1 : 1) {
        if ((flags & LVNI_FOCUSED) && !_is(window, UI_ITEMREF_FOCUS, index)) continue;
        if ((flags & LVNI_DROPHILITED) && !_is(window, UI_ITEMREF_DROP_HIGHLIGHT, index)) continue;
        if ((flags & LVNI_SELECTED) && !result_source_is_result_selected(window, index)) continue;
        if ((flags & LVNI_CUT) && !result_source_is_ghost_result(window, index)) continue;
        return index;
    }
    return -1;
}

BOOL _get_item_position(ui_window *window, int32_t index, POINT *point)
{
    if (!point || !_valid_index(window, index)) return FALSE;
    if (_thumbnails(window)) {
        int per_row = std::max(window->per_row, 1);
        // Column is the remainder and row the quotient: with 4 per row, index 10 lies in column 2
        // of row 2. The maximum with 1 above keeps the division valid before a layout has set
        // per_row.
        point->x = listview_grid_margin(window) + index % per_row * window->cell_width;
        // The row offset is computed in 64 bits because a long list of tall cells exceeds a 32-bit
        // coordinate; the clamp then pins it to the end of the range.
        point->y = (LONG)std::clamp<int64_t>(listview_grid_gap(window) +
                                                 (int64_t)(index / per_row) * window->cell_height,
                                             INT32_MIN, INT32_MAX);
        return TRUE;
    }
    int left, right;
    listview_name_edges(window, &left, &right);
    RECT row;
    listview_get_item_rect(window, index, &row);
    // The same 4-unit indent precedes the icon in the hit test, so the point answered is the
    // icon's left edge.
    point->x = left + _ux(4);
    point->y = row.top;
    return TRUE;
}

// The rectangle is both input and output: on entry top holds the sub-item and left the part
// wanted.
BOOL _get_subitem_rect(ui_window *window, int32_t index, RECT *rect)
{
    if (!rect) return FALSE;
    // Both inputs must be read before the rectangle is overwritten with the answer.
    int item = rect->top, part = rect->left;
    // Sub-item 0 stands for the item itself, so it takes the path of LVM_GETITEMRECT, which also
    // works in thumbnails.
    if (item == 0) return listview_get_item_rect_part(window, index, rect, part);
    if (_thumbnails(window) || !_valid_index(window, index) || part < 0 || part > 2) return FALSE;
    RECT column;
    if (!SendMessageW(window->header, HDM_GETITEMRECT, (WPARAM)item, (LPARAM)&column)) return FALSE;
    RECT row;
    listview_get_item_rect(window, index, &row);
    // Header items are measured without the horizontal scroll, so it is subtracted to get list
    // coordinates.
    int h = listview_get_hscroll_pos(window);
    *rect = {column.left - h, row.top, column.right - h, row.bottom};
    // The icon part of a sub-item is an empty rectangle at the column's left edge.
    if (part == LVIR_ICON) rect->right = rect->left;
    return TRUE;
}

// Turns a client point into an item and the part of it that was hit. The answer and iItem agree,
// and both are -1 when no result is there. In details a row is found at any x, while the flags say
// whether the point is on the Name cell's icon or text.
int32_t _hit_test(ui_window *window, LVHITTESTINFO *info, bool subitem)
{
    if (!info) return -1;
    // The caller's structure is reset first, so that each way out without a hit leaves a complete
    // "nothing here" answer.
    info->flags = LVHT_NOWHERE;
    info->iItem = -1;
    int x = info->pt.x, y = info->pt.y;
    int32_t answer = -1;
    if (_thumbnails(window)) {
        info->iSubItem = 0;
        int m = listview_grid_margin(window), g = listview_grid_gap(window);
        // The cell width is never below 1, so a point from any program divides safely.
        int64_t column = (int64_t)(x - m) / std::max(window->cell_width, 1);
        // The vertical position counts rows of cells, so it is added to the row found on screen
        // rather than to y.
        int64_t row = (int64_t)listview_get_vscroll_pos(window) + (y - g) / std::max(window->cell_height, 1);
        // Points before the margin or gap are refused here because division rounds toward zero: a
        // point 3 pixels left of the margin would otherwise fall in column 0.
        if (x >= m && y >= g && column < window->per_row) {
            int64_t index = row * window->per_row + column;
            if (index >= 0 && index < result_source_get_result_count(window)) {
                RECT icon, label;
                // A cell has gaps around its icon and label, so being inside the cell is not
                // enough; the point must be in one of the two rectangles.
                listview_get_item_rect_part(window, (int32_t)index, &icon, LVIR_ICON);
                listview_get_item_rect_part(window, (int32_t)index, &label, LVIR_LABEL);
                POINT point = {x, y};
                if (PtInRect(&icon, point))
                    info->flags = LVHT_ONITEMICON;
                else if (PtInRect(&label, point))
                    info->flags = LVHT_ONITEMLABEL;
                if (info->flags != LVHT_NOWHERE) {
                    info->iItem = (int32_t)index;
                    answer = info->iItem;
                }
            }
        }
    } else {
        int rh = std::max(window->row_height, 1);
        // Works in pixels from the top of the whole list. With rows of 20, position 5, a header of
        // 24 and y 50, this is 100 + 50 - 24 = 126, so row 6.
        int64_t row = ((int64_t)listview_get_vscroll_pos(window) * rh + y - window->header_height);
        // A negative distance must not be divided, since -5 / 20 is 0 and would report the first
        // row for a point on the header.
        row = row >= 0 ? row / rh : -1;
        if (row >= 0 && row < result_source_get_result_count(window)) {
            info->iItem = (int32_t)row;
            answer = info->iItem;
            int left, right;
            listview_name_edges(window, &left, &right);
            if (x >= left && x < right) {
                int icon_left = left + _ux(4);
                // The text ends after the indent, the icon, two small paddings and the measured
                // text. At 96 dpi with left 0, a 16-pixel icon and 100 pixels of text, the icon
                // spans 4 to 19 and the text ends at 128.
                int text_end = left + _ux(4) + _ux(2) + _ux(6) + window->icon_width +
                               listview_measure_cell_text(window, info->iItem, UI_COLUMN_NAME);
                if (x < icon_left)
                    info->flags = LVHT_ONITEMLABEL;
                else if (x < icon_left + window->icon_width)
                    info->flags = LVHT_ONITEMICON;
                else if (x < text_end)
                    info->flags = LVHT_ONITEMLABEL;
            }
        }
        if (subitem) {
            // In details the sub-item is found by the header items' edges, whichever row was hit
            // or none, and stays -1 to the right of the last column.
            info->iSubItem = -1;
            int h = listview_get_hscroll_pos(window);
            int count = listview_header_get_count(window);
            for (int item = 0; item < count; item++) {
                RECT rect;
                if (SendMessageW(window->header, HDM_GETITEMRECT, (WPARAM)item, (LPARAM)&rect) &&
                    x >= rect.left - h && x < rect.right - h) {
                    info->iSubItem = item;
                    break;
                }
            }
        }
    }
    debug_printf("hittest %d: %d : %d : %08x\n", answer, info->iItem, info->iSubItem, info->flags);
    return answer;
}

// Describes the nth visible column, counted in kind order rather than in the order on screen. The
// values come from the header control, so widths and order changed by the user are reported as
// they stand.
BOOL _get_column(ui_window *window, int unicode, int n, LVCOLUMNW *column)
{
    if (!column) return FALSE;
    int kind = -1;
    for (int k = 0, seen = 0; k < UI_COLUMN_KIND_COUNT; k++)
        if (listview_column_is_visible(window, k) && seen++ == n) {
            kind = k;
            break;
        }
    if (kind < 0) return FALSE;
    wchar_t title[260] = {};
    HDITEMW item = {};
    item.mask = HDI_WIDTH | HDI_FORMAT | HDI_IMAGE | HDI_ORDER;
    // The title is requested only when the caller has a buffer for it. It goes through a local
    // wide buffer first, because the caller's may be ANSI or shorter.
    if ((column->mask & LVCF_TEXT) && column->pszText) {
        item.mask |= HDI_TEXT;
        item.pszText = title;
        item.cchTextMax = 260;
    }
    if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)window->column_map[kind], (LPARAM)&item))
        return FALSE;
    if (column->mask & LVCF_FMT) column->fmt = item.fmt;
    if (column->mask & LVCF_WIDTH) column->cx = item.cxy;
    if ((column->mask & LVCF_TEXT) && column->pszText) {
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_copy_wchar(&text, title);
        _put_text(text.buf ? text.buf : "", unicode, column->pszText, column->cchTextMax);
        utf8_buf_kill(&text);
    }
    // The header item index is given back here, which is the number the item messages expect as
    // sub-item.
    if (column->mask & LVCF_SUBITEM) column->iSubItem = window->column_map[kind];
    if (column->mask & LVCF_IMAGE) column->iImage = item.iImage;
    if (column->mask & LVCF_ORDER) column->iOrder = item.iOrder;
    return TRUE;
}

// Translates the global settings into list-view style bits. There is no stored style word, so this
// is also the value before a change.
LRESULT _extended_styles()
{
    LRESULT styles = 0;
    if (double_buffer) styles |= LVS_EX_DOUBLEBUFFER;
    if (full_row_select) styles |= LVS_EX_FULLROWSELECT;
    // One click activation is reported only for the exact value 1, so any other value of the
    // setting reads as off.
    if (single_click_open == 1) styles |= LVS_EX_ONECLICKACTIVATE | LVS_EX_TRACKSELECT;
    return styles;
}

LRESULT _set_extended_styles(ui_window *window, WPARAM mask, LPARAM styles)
{
    // The old styles are taken before the settings change, because the message answers them.
    LRESULT before = _extended_styles();
    if (mask & LVS_EX_DOUBLEBUFFER) double_buffer = (styles & LVS_EX_DOUBLEBUFFER) ? 1 : 0;
    if (mask & LVS_EX_FULLROWSELECT) {
        int8_t on = (styles & LVS_EX_FULLROWSELECT) ? 1 : 0;
        // Redrawing every window is costly, so it happens only when the setting really changes.
        if (on != full_row_select) {
            full_row_select = on;
            // A global setting: every window draws its selection anew.
            ui_redraw_all_windows();
            listview_invalidate(window);
        }
    }
    if (mask & LVS_EX_ONECLICKACTIVATE) single_click_open = (styles & LVS_EX_ONECLICKACTIVATE) ? 1 : 0;
    return before;
}

// Packs two sizes as the message's answer, width in the low word and height in the high word. Each
// is limited to 16 bits first: a height of 100,020 becomes 65,535 instead of wrapping to 34,484.
LRESULT _pack(int64_t high, int64_t low)
{
    return MAKELONG((WORD)std::clamp<int64_t>(low, 0, 0xFFFF), (WORD)std::clamp<int64_t>(high, 0, 0xFFFF));
}

// Estimates the size needed to show n items, with -1 standing for the present count. An empty grid
// needs just its margin and gap.
LRESULT _approximate_view_rect(ui_window *window, int32_t n)
{
    if (n == -1) n = result_source_get_result_count(window);
    if (_thumbnails(window)) {
        int m = listview_grid_margin(window), g = listview_grid_gap(window);
        if (n <= 0) return _pack(g, m);
        int64_t per_row = std::max(window->per_row, 1);
        // The distance between cells is counted one time less than there are cells, and the last
        // one adds its real size. Example: 10 items at 4 per row give 3 column steps and, with (10
        // + 3) / 4 = 3 rows, 2 row steps.
        int64_t width = (std::min<int64_t>(per_row, n) - 1) * window->cell_width +
                        listview_thumbnail_width(window) + 2 * listview_grid_padding_x(window) + m;
        int64_t height = ((n + per_row - 1) / per_row - 1) * window->cell_height +
                         listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) + g +
                         window->row_height;
        return _pack(height, width);
    }
    // One row more than n is counted, plus the header.
    return _pack(((int64_t)n + 1) * window->row_height + window->header_height,
                 listview_get_total_column_width(window));
}

// Gives the rectangle around all thumbnails in client coordinates, so its top moves up as the list
// scrolls. In details the answer is FALSE. An empty list yields an empty rectangle at the grid's
// corner.
BOOL _get_view_rect(ui_window *window, RECT *rect)
{
    if (!_thumbnails(window) || !rect) return FALSE;
    int32_t n = result_source_get_result_count(window);
    int64_t left = listview_grid_margin(window);
    // Vertical positions count rows, so the scroll is turned into pixels with the cell height; 64
    // bits keep long lists from overflowing.
    int64_t top = listview_grid_gap(window) - (int64_t)listview_get_vscroll_pos(window) * window->cell_height;
    int64_t right = left, bottom = top;
    if (n > 0) {
        int64_t per_row = std::max(window->per_row, 1);
        right = left + (std::min<int64_t>(per_row, n) - 1) * window->cell_width +
                listview_thumbnail_width(window) + 2 * listview_grid_padding_x(window);
        bottom = top + ((n + per_row - 1) / per_row - 1) * window->cell_height +
                 listview_thumbnail_height(window) + 2 * listview_grid_padding_y(window) + window->row_height;
    }
    auto clamp = [](int64_t v) { return (LONG)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    *rect = {clamp(left), clamp(top), clamp(right), clamp(bottom)};
    return TRUE;
}

// Takes pixels in both directions, but the list scrolls vertically by whole rows, so dy is rounded
// to the nearest row.
LRESULT _scroll(ui_window *window, int dx, int dy)
{
    int64_t step = std::max(_thumbnails(window) ? window->cell_height : window->row_height, 1);
    // Negative distances are rounded on their absolute value, which makes both directions alike.
    // With a step of 20, 30 gives 2 rows and -30 gives -2, while 9 gives 0.
    int64_t rows = dy >= 0 ? ((int64_t)dy + step / 2) / step : -((-(int64_t)dy + step / 2) / step);
    listview_set_hscroll_pos(
        window,
        (int32_t)std::clamp<int64_t>((int64_t)listview_get_hscroll_pos(window) + dx, INT32_MIN, INT32_MAX), 1,
        1);
    listview_set_vscroll_pos(
        window,
        (int32_t)std::clamp<int64_t>((int64_t)listview_get_vscroll_pos(window) + rows, INT32_MIN, INT32_MAX),
        1, 1);
    return TRUE;
}

// Invalidates the visible results between two indexes, so a foreign (0, INT_MAX) costs one page.
LRESULT _redraw_items(ui_window *window, int64_t first, int64_t last)
{
    int32_t top = listview_get_top_index(window);
    // Both ends are cut to the visible page. A range wholly outside it leaves from above to, and
    // the loop does not run.
    int64_t from = std::max<int64_t>(first, top);
    int64_t to = std::min<int64_t>(last, (int64_t)top + listview_get_visible_count(window, top) - 1);
    for (int64_t index = from; index <= to; index++) {
        RECT rect;
        listview_get_item_rect(window, (int32_t)index, &rect);
        InvalidateRect(window->list, &rect, FALSE);
    }
    return TRUE;
}

// Answers the length of the type-ahead text and copies it when a buffer is given. The message
// carries no buffer size, so a caller first asks with a null pointer and then provides room for
// the length plus a terminator.
LRESULT _isearch_string(ui_window *window, int unicode, LPARAM out)
{
    if (!window->type_ahead) {
        if (out) _put_text("", unicode, (void *)out, 1);
        return 0;
    }
    if (unicode) {
        wchar_buf wide;
        wchar_buf_init(&wide);
        // The type-ahead text is copied by its stored length, not up to a terminator.
        wchar_buf_copy_utf8_counted(&wide, window->type_ahead, window->type_ahead_length);
        int n = wide.len;
        if (out) memcpy((void *)out, wide.buf, ((size_t)n + 1) * sizeof(wchar_t));
        wchar_buf_kill(&wide);
        return n;
    }
    utf8_buf text, ansi;
    utf8_buf_init(&text);
    utf8_buf_init(&ansi);
    utf8_buf_copy_counted(&text, window->type_ahead, window->type_ahead_length);
    utf8_buf_copy_utf8_to_ansi(&ansi, text.buf);
    int n = ansi.len;
    if (out) memcpy((void *)out, ansi.buf ? ansi.buf : "", (size_t)n + 1);
    utf8_buf_kill(&text);
    utf8_buf_kill(&ansi);
    return n;
}

}  // namespace

// Answers a list-view message from the window's own state. The result means something only when
// answered stays 1; only the default case clears it, and the caller then goes on with its own
// handling.
LRESULT listview_emulate(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam, int *answered)
{
    *answered = 1;
    // Many messages carry an item or column index in wparam. The cast makes -1 come out as -1
    // whether the sender filled 32 or 64 bits.
    int32_t index = (int32_t)wparam;
    switch (message) {
    case LVM_GETBKCOLOR:
    case LVM_GETTEXTBKCOLOR: return config_color_get_background(config_color_table, 0);
    case LVM_GETTEXTCOLOR: return config_color_get_foreground(config_color_table, 0);
    case LVM_GETIMAGELIST: return (LRESULT)os_small_image_list;
    case LVM_GETITEMCOUNT: return result_source_get_result_count(window);
    case LVM_GETITEMA:
    case LVM_GETITEMW: return _get_item(window, message == LVM_GETITEMW, (LVITEMW *)lparam);
    case LVM_GETITEMTEXTA:
    case LVM_GETITEMTEXTW: {
        LVITEMW *item = (LVITEMW *)lparam;
        if (!item) return 0;
        // This message has no mask and gives the item in wparam, so both are filled in before the
        // common code reads the structure.
        item->mask = LVIF_TEXT;
        item->iItem = index;
        if (!_get_item(window, message == LVM_GETITEMTEXTW, item) || item->cchTextMax <= 0) return 0;
        // The length is measured in the caller's buffer, so it counts the text as it was cut to
        // fit.
        return message == LVM_GETITEMTEXTW ? lstrlenW(item->pszText) : lstrlenA((char *)item->pszText);
    }
    case LVM_GETNEXTITEM: return _get_next_item(window, index, (UINT)LOWORD(lparam));
    case LVM_GETITEMRECT: {
        RECT *rect = (RECT *)lparam;
        return rect ? listview_get_item_rect_part(window, index, rect, rect->left) : FALSE;
    }
    case LVM_GETSUBITEMRECT: return _get_subitem_rect(window, index, (RECT *)lparam);
    case LVM_GETITEMPOSITION: return _get_item_position(window, index, (POINT *)lparam);
    case LVM_GETSTRINGWIDTHA:
    case LVM_GETSTRINGWIDTHW: {
        if (!lparam) return 0;
        utf8_buf text;
        utf8_buf_init(&text);
        if (message == LVM_GETSTRINGWIDTHW)
            utf8_buf_copy_wchar(&text, (const wchar_t *)lparam);
        else
            utf8_buf_copy_ansi(&text, (const char *)lparam);
        int width = os_window_text_width(window->list, text.buf ? text.buf : "");
        utf8_buf_kill(&text);
        return width;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: return _hit_test(window, (LVHITTESTINFO *)lparam, message == LVM_SUBITEMHITTEST);
    case LVM_ENSUREVISIBLE: listview_ensure_visible(window, index, lparam != 0); return TRUE;
    case LVM_SCROLL: return _scroll(window, (int)wparam, (int)lparam);
    case LVM_REDRAWITEMS: return _redraw_items(window, (int32_t)wparam, (int32_t)lparam);
    case LVM_EDITLABELA:
    case LVM_EDITLABELW:
        // Index -1 means cancel: an open rename is ended and no edit is answered.
        if (index == -1) {
            listview_end_rename(window, 1);
            return 0;
        }
        if (!_valid_index(window, index)) return 0;
        // The rename call takes no index, so the item must have the focus before it starts.
        listview_focus_item(window, index, 1, 1, 0, 1, 1, 1);
        // The rename runs inside the message: the answer is the edit it used, 0 when none opened.
        return (LRESULT)_listview_begin_rename(window);
    case LVM_CANCELEDITLABEL: listview_end_rename(window, 1); return 0;
    case LVM_GETEDITCONTROL: return (LRESULT)window->rename_edit;
    case LVM_GETCOLUMNA:
    case LVM_GETCOLUMNW: return _get_column(window, message == LVM_GETCOLUMNW, index, (LVCOLUMNW *)lparam);
    case LVM_GETCOLUMNWIDTH: {
        HDITEMW item = {};
        item.mask = HDI_WIDTH;
        return SendMessageW(window->header, HDM_GETITEMW, wparam, (LPARAM)&item) ? item.cxy : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        // The width is a signed 16-bit value in the low word, so 0xFFFF arrives as -1. Negative
        // values ask for automatic sizing, and -1 and -2 are treated alike.
        int width = (short)LOWORD(lparam);
        if (width <= -1) {
            listview_column_set_width(window, _kind_of_item(window, index), -1, 1);
            return TRUE;
        }
        HDITEMW item = {};
        item.mask = HDI_WIDTH;
        item.cxy = width;
        return SendMessageW(window->header, HDM_SETITEMW, wparam, (LPARAM)&item) ? TRUE : FALSE;
    }
    case LVM_GETHEADER: return (LRESULT)window->header;
    case LVM_GETCOLUMNORDERARRAY: return SendMessageW(window->header, HDM_GETORDERARRAY, wparam, lparam);
    case LVM_GETVIEWRECT: return _get_view_rect(window, (RECT *)lparam);
    // In thumbnails the top index is 0 and the page is the whole list. A program that walks from
    // the top through one page thus reaches each result there.
    case LVM_GETTOPINDEX: return _thumbnails(window) ? 0 : listview_get_top_index(window);
    case LVM_GETCOUNTPERPAGE:
        return _thumbnails(window) ? result_source_get_result_count(window)
                                   : listview_get_count_per_page(window);
    // The origin exists only for the grid; it is the scroll position turned into pixels plus the
    // gap.
    case LVM_GETORIGIN: {
        POINT *point = (POINT *)lparam;
        if (!_thumbnails(window) || !point) return FALSE;
        point->x = listview_grid_margin(window);
        point->y = (LONG)std::clamp<int64_t>((int64_t)listview_get_vscroll_pos(window) * window->cell_height +
                                                 listview_grid_gap(window),
                                             INT32_MIN, INT32_MAX);
        return TRUE;
    }
    case LVM_SETITEMSTATE: return _set_item_state(window, index, (const LVITEMW *)lparam);
    case LVM_GETITEMSTATE: return _valid_index(window, index) ? _state(window, index, (UINT)lparam, true) : 0;
    case LVM_GETSELECTEDCOUNT: return result_source_get_selection_count(window);
    case LVM_GETITEMSPACING:
        // A zero wparam asks for the icon view's spacing, any other for the small one. Both pack
        // the width low and the height high, whatever view is shown.
        if (wparam == 0) return MAKELONG(window->cell_width, window->cell_height);
        return MAKELONG(listview_column_get_width(window, UI_COLUMN_NAME), window->row_height);
    case LVM_GETISEARCHSTRINGA:
    case LVM_GETISEARCHSTRINGW: return _isearch_string(window, message == LVM_GETISEARCHSTRINGW, lparam);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: return _set_extended_styles(window, wparam, lparam);
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return _extended_styles();
    case LVM_SETHOTITEM: {
        int32_t before = result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE);
        // An index outside the list leaves the hot item as it was; the answer is the previous one
        // either way.
        if (_valid_index(window, index)) result_source_itemref_set(window, UI_ITEMREF_UNDER_MOUSE, index);
        return before;
    }
    case LVM_GETHOTITEM: return result_source_itemref_get(window, UI_ITEMREF_UNDER_MOUSE);
    case LVM_SETHOTCURSOR: {
        HCURSOR before = listview_get_hot_cursor(window);
        window->hand_cursor = (HCURSOR)lparam;
        return (LRESULT)before;
    }
    case LVM_GETHOTCURSOR: return (LRESULT)listview_get_hot_cursor(window);
    case LVM_APPROXIMATEVIEWRECT: return _approximate_view_rect(window, (int32_t)wparam);
    case LVM_GETSELECTIONMARK: return result_source_itemref_get(window, UI_ITEMREF_ANCHOR);
    case LVM_SETSELECTIONMARK: {
        int32_t before = result_source_itemref_get(window, UI_ITEMREF_ANCHOR);
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, (int32_t)lparam);
        return before;
    }
    case LVM_SETHOVERTIME: {
        // The time is kept unsigned, but the answer goes through a signed 32-bit value, so
        // HOVER_DEFAULT (0xFFFFFFFF) reads back as -1 in a 64-bit program too.
        LRESULT before = (LRESULT)(int32_t)window->hover_time;
        window->hover_time = (uint32_t)lparam;
        return before;
    }
    case LVM_GETHOVERTIME: return (LRESULT)(int32_t)window->hover_time;
    case LVM_SETTOOLTIPS: {
        HWND before = window->tooltip;
        window->tooltip = (HWND)wparam;
        return (LRESULT)before;
    }
    case LVM_GETTOOLTIPS: return (LRESULT)window->tooltip;
    case LVM_SETVIEW:
        if (wparam == LV_VIEW_ICON) {
            // The thumbnail size is handed back unchanged, so that switching views by message
            // keeps the size in use.
            listview_set_view(window, 1, window->thumbnail_size);
            return TRUE;
        }
        if (wparam == LV_VIEW_DETAILS) {
            listview_set_view(window, 0, window->thumbnail_size);
            return TRUE;
        }
        // Views other than icons and details are refused with -1, the message's failure value.
        return -1;
    case LVM_GETVIEW: return _thumbnails(window) ? LV_VIEW_ICON : LV_VIEW_DETAILS;
    case CCM_SETUNICODEFORMAT:
    case CCM_GETUNICODEFORMAT: return TRUE;

    // These messages answer an index or a group on success, so 0 could be taken for a valid
    // result; -1 tells the caller it failed.
    case LVM_INSERTITEMA:
    case LVM_INSERTITEMW:
    case LVM_FINDITEMA:
    case LVM_FINDITEMW:
    case LVM_INSERTCOLUMNA:
    case LVM_INSERTCOLUMNW:
    case LVM_INSERTGROUP:
    case LVM_SETGROUPINFO:
    case LVM_GETGROUPINFO:
    case LVM_REMOVEGROUP:
    case LVM_ENABLEGROUPVIEW: return -1;

    // Refused or empty answers: rows, columns and groups cannot be changed this way, as they come
    // from the result source. They still count as answered, so the window procedure stops here.
    case LVM_SETBKCOLOR:
    case LVM_SETIMAGELIST:
    case LVM_SETITEMA:
    case LVM_SETITEMW:
    case LVM_DELETEITEM:
    case LVM_DELETEALLITEMS:
    case LVM_GETCALLBACKMASK:
    case LVM_SETCALLBACKMASK:
    case LVM_SETITEMPOSITION:
    case LVM_ARRANGE:
    case LVM_SETCOLUMNA:
    case LVM_SETCOLUMNW:
    case LVM_DELETECOLUMN:
    case LVM_CREATEDRAGIMAGE:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR:
    case LVM_UPDATE:
    case LVM_SETITEMTEXTA:
    case LVM_SETITEMTEXTW:
    case LVM_SETITEMCOUNT:
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX:
    case LVM_SETITEMPOSITION32:
    case LVM_SETICONSPACING:
    case LVM_SETCOLUMNORDERARRAY:
    case LVM_SETWORKAREAS:
    case LVM_GETWORKAREAS:
    case LVM_GETNUMBEROFWORKAREAS:
    case LVM_SETBKIMAGEA:
    case LVM_SETBKIMAGEW:
    case LVM_GETBKIMAGEA:
    case LVM_GETBKIMAGEW:
    case LVM_SETSELECTEDCOLUMN:
    case LVM_SETTILEWIDTH:
    case LVM_MOVEGROUP:
    case LVM_MOVEITEMTOGROUP:
    case LVM_SETGROUPMETRICS:
    case LVM_GETGROUPMETRICS:
    case LVM_SORTGROUPS:
    case LVM_INSERTGROUPSORTED:
    case LVM_REMOVEALLGROUPS:
    case LVM_HASGROUP:
    case LVM_SETTILEVIEWINFO:
    case LVM_GETTILEVIEWINFO:
    case LVM_SETTILEINFO:
    case LVM_GETTILEINFO:
    case LVM_SETINSERTMARK:
    case LVM_GETINSERTMARK:
    case LVM_INSERTMARKHITTEST:
    case LVM_GETINSERTMARKRECT:
    case LVM_SETINSERTMARKCOLOR:
    case LVM_GETINSERTMARKCOLOR:
    case LVM_SETINFOTIP:
    case LVM_GETSELECTEDCOLUMN:
    case LVM_ISGROUPVIEWENABLED:
    case LVM_GETOUTLINECOLOR:
    case LVM_SETOUTLINECOLOR:
    case LVM_MAPINDEXTOID:
    case LVM_MAPIDTOINDEX: return 0;
    default: *answered = 0; return 0;
    }
}

namespace {

// Draws the part of the list that needs it, working from the exact update region rather than its
// bounding box. The drag image is hidden before and shown after, and the two calls must stay
// paired.
void _paint(ui_window *window)
{
    // GetRandomRgn fills an existing region, so an empty one is created first. This function owns
    // it until the end, also after it is replaced by a mirrored one.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // The header is brought up to date before the list's own painting begins.
    if (window->header) UpdateWindow(window->header);
    PAINTSTRUCT ps;
    // A drag image over the list would be painted into the rows: it steps aside meanwhile.
    drop_target_show_drag_image(window->drop_target, 0);
    HDC dc = BeginPaint(window->list, &ps);
    if (GetRandomRgn(dc, region, SYSRGN) == 1) {
        // The system region is in screen coordinates.
        POINT origin = {};
        GetDCOrgEx(dc, &origin);
        OffsetRgn(region, -origin.x, -origin.y);
    } else {
        // Without a system region, the bounding rectangle of the update serves instead, which may
        // draw more rows than needed.
        SetRectRgn(region, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom);
    }
    // In a right-to-left layout client x runs from the right, while the region was taken from
    // screen coordinates, so it is flipped across the client width. Should mirroring fail, the
    // unflipped region stays in use.
    if (os_GetLayout && (os_GetLayout(dc) & LAYOUT_RTL)) {
        RECT client;
        GetClientRect(window->list, &client);
        HRGN mirrored = os_region_mirror(region, client.right);
        if (mirrored) {
            DeleteObject(region);
            region = mirrored;
        }
    }
    // EndPaint marks the area as painted even when nothing was drawn, so the flag is the only
    // trace that a repaint is still owed.
    if (result_source_is_busy(window)) {
        // Nothing is read from a busy source; the ready event repaints.
        window->list_paint_deferred = 1;
    } else {
        listview_paint(window, dc, region);
    }
    EndPaint(window->list, &ps);
    drop_target_show_drag_image(window->drop_target, 1);
    DeleteObject(region);
}

// Draws the whole client area into a device context supplied by the caller. No BeginPaint is
// needed, since no update region is involved.
void _print_client(ui_window *window, HDC dc)
{
    RECT client;
    GetClientRect(window->list, &client);
    HRGN region = CreateRectRgn(0, 0, client.right, client.bottom);
    if (result_source_is_busy(window))
        window->list_paint_deferred = 1;
    else
        listview_paint(window, dc, region);
    DeleteObject(region);
}

LRESULT _set_cursor(ui_window *window, HWND hwnd, WPARAM wparam, LPARAM lparam)
{
    // The hand cursor applies only inside the client area, with one-click opening on, and when the
    // pointer is over this very window rather than a child such as the rename edit.
    if (LOWORD(lparam) != HTCLIENT || !listview_is_one_click(window) || (HWND)wparam != hwnd)
        return DefWindowProcW(hwnd, WM_SETCURSOR, wparam, lparam);
    POINT point;
    GetCursorPos(&point);
    ScreenToClient(hwnd, &point);
    // This message comes before the mouse move and stores the new position, so the movement must
    // be noticed here; the move handler will then see equal coordinates.
    if (point.x != window->list_mouse_x || point.y != window->list_mouse_y) window->list_hover_armed = 1;
    window->list_mouse_x = point.x;
    window->list_mouse_y = point.y;
    listview_update_hover(window);
    if (result_source_is_busy(window)) {
        // The source cannot be asked what is under the pointer now, so the choice of cursor is put
        // off and the default one is shown.
        window->cursor_deferred = 1;
    } else if (listview_set_hot_cursor(window)) {
        // TRUE ends the processing; otherwise the default procedure would set its own cursor over
        // this one.
        return TRUE;
    }
    return DefWindowProcW(hwnd, WM_SETCURSOR, wparam, lparam);
}

// Keeps hover tracking alive, moves the list during a middle-button pan, and then updates the item
// under the mouse.
void _mouse_move(ui_window *window, HWND hwnd, LPARAM lparam)
{
    // Coordinates are signed: with the mouse captured, the pointer may be left of or above the
    // window.
    int x = (short)LOWORD(lparam), y = (short)HIWORD(lparam);
    if (!window->list_tracking) {
        // Tracking is a one-time request, so it is made again after each hover or leave message,
        // which clear list_tracking. Hover is requested only with one-click opening.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, window->hover_time};
        if (listview_is_one_click(window)) track.dwFlags |= TME_HOVER;
        TrackMouseEvent(&track);
        window->list_tracking = 1;
        // A pointer that merely finds itself over the list does not count as moved; a later change
        // of position arms the hover.
        window->list_hover_armed = 0;
    } else if (x != window->list_mouse_x || y != window->list_mouse_y) {
        window->list_hover_armed = 1;
    }
    if (window->list_pan && GetCapture() == hwnd) {
        POINT cursor;
        GetCursorPos(&cursor);
        int64_t dx = (int64_t)cursor.x - window->list_pan_start.x;
        int64_t dy = (int64_t)cursor.y - window->list_pan_start.y;
        if (dx || dy) {
            // The pointer is put back to the starting point after each step, so a pan is not
            // stopped by the screen edge and each distance is counted once. The move this causes
            // has distance 0 and scrolls nothing.
            SetCursorPos(window->list_pan_start.x, window->list_pan_start.y);
            // The distance is in screen coordinates, where x does not follow the window's
            // mirroring.
            if (window->rtl) dx = -dx;
            listview_scroll_by(window, dx, dy, 1, 1);
        }
    }
    window->list_mouse_x = x;
    window->list_mouse_y = y;
    listview_update_hover(window);
}

// Begins a pan with the middle button. The starting point is in screen coordinates, as the move
// handler compares it with GetCursorPos.
void _start_pan(ui_window *window, HWND hwnd)
{
    // A capture already held by the list for another action is not taken again.
    if (!window->list_capture) SetCapture(hwnd);
    GetCursorPos(&window->list_pan_start);
    window->list_pan = 1;
    SetCursor(LoadCursorW(nullptr, IDC_SIZEALL));
}

}  // namespace

// Handles the list window's messages. Cases that return have dealt with the message fully; those
// that break do their part and let the default procedure finish. The previous procedure is called
// only while the window is destroyed.
LRESULT CALLBACK listview_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    // Messages can arrive while no window data is attached to the handle, so nothing below may run
    // without this test.
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    // The relay comes first, because many cases below return early and the tooltip would miss
    // their mouse messages.
    if (window->tooltip) os_tooltip_relay_event(window->tooltip, hwnd, message, wparam, lparam);
    // The emulation depends on a global switch. When it is off, list-view messages fall through to
    // the default procedure.
    if (lvm && ((message >= LVM_FIRST && message <= LVM_FIRST + 0xB5) || message == CCM_SETUNICODEFORMAT ||
                message == CCM_GETUNICODEFORMAT)) {
        int answered = 0;
        LRESULT answer = listview_emulate(window, message, wparam, lparam, &answered);
        if (answered) return answer;
    }
    switch (message) {
    // The subclassed control must see its own destruction to release what it holds.
    case WM_DESTROY:
    case WM_NCDESTROY: return CallWindowProcW(window->old_list_proc, hwnd, message, wparam, lparam);
    case WM_SIZE: listview_on_size(window); break;
    case WM_SETFOCUS: listview_on_set_focus(window); break;
    case WM_KILLFOCUS: listview_on_kill_focus(window); break;
    case WM_PAINT: _paint(window); return 0;
    // Claims the background is erased, which avoids flicker; the paint code therefore has to fill
    // the background itself.
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR: return _set_cursor(window, hwnd, wparam, lparam);
    case WM_MOUSEACTIVATE:
        if (LOWORD(lparam) == HTCLIENT) {
            POINT point;
            GetCursorPos(&point);
            ScreenToClient(hwnd, &point);
            // Over an item the press does not activate the window yet still arrives as a button
            // message; on empty space the window is activated as usual.
            return listview_item_at(window, point.x, point.y, nullptr) >= 0 ? MA_NOACTIVATE : MA_ACTIVATE;
        }
        break;
    case WM_NOTIFY: {
        NMHDR *header = (NMHDR *)lparam;
        // Only the list's own header is listened to, and its answer is returned because the header
        // acts on it.
        if (header && header->hwndFrom == window->header) return listview_header_notify(window, header);
        return 0;
    }
    case WM_CONTEXTMENU:
        // An lparam of -1 means the menu was asked for by keyboard. Other requests are swallowed
        // here, so the default procedure does not pass them to the parent.
        if (lparam == -1) listview_context_menu_key(window);
        return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
        if (listview_typeahead_char(window, (unsigned)wparam)) return 0;
        break;
    case WM_COMMAND:
        // The edit sends EN_UPDATE when its text has changed but is not yet drawn, so its place
        // can be adjusted in time.
        if (HIWORD(wparam) == EN_UPDATE && window->rename_edit && (HWND)lparam == window->rename_edit)
            listview_position_rename_edit(window);
        break;
    case WM_TIMER: listview_on_timer(window, wparam); break;
    case WM_HSCROLL: listview_on_hscroll(window, LOWORD(wparam)); break;
    case WM_VSCROLL: listview_on_vscroll(window, LOWORD(wparam)); break;
    case WM_MOUSEMOVE: _mouse_move(window, hwnd, lparam); break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        listview_on_button_down(window, message == WM_RBUTTONDOWN, (short)LOWORD(lparam),
                                (short)HIWORD(lparam), (unsigned)wparam);
        break;
    case WM_LBUTTONUP: listview_on_lbutton_up(window, (short)LOWORD(lparam), (short)HIWORD(lparam)); break;
    case WM_LBUTTONDBLCLK:
        listview_on_double_click(window, (short)LOWORD(lparam), (short)HIWORD(lparam));
        break;
    case WM_MBUTTONDOWN: _start_pan(window, hwnd); break;
    case WM_MBUTTONUP: listview_end_pan(window); break;
    case WM_MOUSEWHEEL:
        // A wheel turn that was not used goes to the default procedure, which passes it to the
        // parent.
        if (ui_on_mouse_wheel(window, GET_KEYSTATE_WPARAM(wparam), GET_WHEEL_DELTA_WPARAM(wparam))) return 0;
        break;
    case WM_MOUSEHWHEEL:
        if (ui_on_horizontal_wheel(window, GET_KEYSTATE_WPARAM(wparam), GET_WHEEL_DELTA_WPARAM(wparam)))
            return 0;
        break;
    case WM_MOUSEHOVER:
        // Hovering acts on the item under the pointer, which a busy source cannot give, so the
        // hover is queued instead of lost.
        if (result_source_is_busy(window))
            ui_deferred_queue_add(window, LISTVIEW_DEFER_HOVER, 0, 0);
        else
            listview_on_hover(window);
        window->list_tracking = 0;
        break;
    case WM_MOUSELEAVE:
        // The point (-1, -1) lies outside the client area, so the hover update that follows finds
        // no item under the mouse.
        window->list_mouse_x = window->list_mouse_y = -1;
        listview_update_hover(window);
        window->list_tracking = 0;
        break;
    case WM_PRINTCLIENT: _print_client(window, (HDC)wparam); return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}
