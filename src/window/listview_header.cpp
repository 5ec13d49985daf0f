/*
 * Builds and runs the column header above the details list: its items, sort arrow, widths, order
 * and context menu. Each header item carries its column kind in lParam, and column_map holds the
 * reverse, the item index of a kind or -1 when the column is hidden. Inserting or deleting an item
 * shifts the indexes behind it, so the map is rebuilt before anything else looks up a column.
 * Width changes, whether dragged or set by code, come back as header notifications: the old width
 * is noted before the change, and the list pixels are shifted after it.
 */
#include "window/listview_header.h"

#include <commctrl.h>

#include <algorithm>

#include "services/command_ids.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/ui_text.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_internal.h"
#include "window/ui_focus.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// Guards indexing of column_map, fit_widths and ui_column_table. It also rejects the -1 that
// listview_header_get_column returns for a failed lookup, so callers can pass that result straight
// on.
bool _valid_kind(int kind)
{
    return kind >= 0 && kind < UI_COLUMN_KIND_COUNT;
}

// The column must be visible: column_map[kind] is used as an item index unchecked and is -1 for a
// hidden column.
void _set_arrow(ui_window *window, int kind, int ascending)
{
    os_header_set_sort_arrow(window->header, window->column_map[kind], ascending ? HDF_SORTUP : HDF_SORTDOWN);
}

void _clear_arrow(ui_window *window, int kind)
{
    os_header_set_sort_arrow(window->header, window->column_map[kind], 0);
}

}  // namespace

// Needs window->list as the parent. The window is stored as user data before the procedure is
// replaced, because listview_header_proc finds its state there and falls back to DefWindowProcW
// without it.
void listview_header_create(ui_window *window)
{
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | HDS_BUTTONS | HDS_DRAGDROP | HDS_FULLDRAG;
    // The thumbnails view has no columns to head.
    if (window->view != 1) style |= WS_VISIBLE;
    window->header = os_create_window(window->rtl ? WS_EX_LAYOUTRTL : 0, "SysHeader32", "", style, 0, 0, 0, 0,
                                      window->list, (HMENU)(INT_PTR)UI_ID_HEADER, os_instance, nullptr);
    os_window_set_user_data(window->header, window);
    window->old_header_proc = os_window_set_proc(window->header, listview_header_proc);
}

// With from, the columns of that window are copied in their current order and widths; with null
// they come from the configuration. Rows are sorted by position and then appended one by one, so
// the item indexes follow the sorted order. The name column is inserted even when marked as
// hidden. Layout is skipped here, so the caller has to bring scroll bars and header position up to
// date.
void listview_header_fill(ui_window *window, ui_window *from)
{
    struct column_row {
        int order, kind, shown, width;
    };
    column_row rows[UI_COLUMN_KIND_COUNT];
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        if (from)
            rows[kind] = {listview_column_get_order(from, kind), kind, listview_column_is_visible(from, kind),
                          listview_column_get_width(from, kind)};
        else
            rows[kind] = {config_column_table[kind].position, kind, config_column_table[kind].visible,
                          config_column_table[kind].width};
    }
    // Insertion sort keeps kinds of equal position in kind order.
    for (int i = 1; i < UI_COLUMN_KIND_COUNT; i++) {
        // Positions 2, 0, 2 for kinds 0, 1, 2 end as kinds 1, 0, 2: the strict comparison stops at
        // an equal position, so kind 2 stays behind kind 0.
        column_row row = rows[i];
        int j = i;
        for (; j > 0 && rows[j - 1].order > row.order; j--) rows[j] = rows[j - 1];
        rows[j] = row;
    }
    for (const column_row &row : rows)
        if (row.kind == UI_COLUMN_NAME || row.shown)
            listview_column_insert(window, row.kind, row.width, listview_header_get_count(window), 0);
}

// A width outside 1 to 65535 becomes the default width scaled to the screen, so a default of 100
// at 144 dpi gives 150. A position outside the current items appends: position 7 with four columns
// becomes 4.
void listview_column_insert(ui_window *window, int kind, int width, int position, int layout)
{
    if (!_valid_kind(kind)) return;
    if (width < 1 || width > 65535) width = ui_column_table[kind].default_width * os_dpi_x / 96;
    int count = listview_header_get_count(window);
    if (position < 0 || position > count) position = count;
    int format = HDF_STRING | (listview_column_is_right_aligned(window, kind) ? HDF_RIGHT : 0);
    os_header_insert_item(window->header, position, HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM, width,
                          ui_column_get_display_name(kind), format, kind);
    // Has to come before the calls below: the arrow is set through column_map, which has no entry
    // for the new column until now and stale indexes for the columns behind it.
    listview_header_update_map(window);
    if (layout) {
        listview_update_scrollbars(window);
        listview_position_header(window);
    }
    // The sort column is remembered while hidden, so its arrow returns when the column does.
    if (kind == window->sort_column) _set_arrow(window, kind, window->sort_ascending);
    if (show_selected_item_in_statusbar) ui_update_status_text(window);
    listview_invalidate(window);
}

// Clears the whole map first, so that kinds whose item is gone read as hidden. Call it after each
// insertion or deletion; a drag changes only an item's order, not its index.
void listview_header_update_map(ui_window *window)
{
    for (int32_t &item : window->column_map) item = -1;
    int count = listview_header_get_count(window);
    for (int item = 0; item < count; item++) {
        int kind = listview_header_get_column(window, item);
        if (_valid_kind(kind)) window->column_map[kind] = item;
    }
}

int listview_header_get_count(ui_window *window)
{
    return (int)SendMessageW(window->header, HDM_GETITEMCOUNT, 0, 0);
}

// Returns the kind stored in the item's lParam, or -1 when the header has no such item.
int listview_header_get_column(ui_window *window, int item)
{
    HDITEMW header_item = {};
    header_item.mask = HDI_LPARAM;
    if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)item, (LPARAM)&header_item)) return -1;
    return (int)header_item.lParam;
}

// Order is the place on screen from the left edge of the layout, which differs from the item index
// once a column has been dragged.
int listview_header_get_column_at_order(ui_window *window, int order)
{
    int item = (int)SendMessageW(window->header, HDM_ORDERTOINDEX, (WPARAM)order, 0);
    return listview_header_get_column(window, item);
}

int listview_column_is_visible(ui_window *window, int kind)
{
    return _valid_kind(kind) && window->column_map[kind] >= 0;
}

// Returns 0 with an empty rectangle for a hidden column or a failed query, which is why
// listview_column_get_width can subtract the edges without a check and gets 0. The coordinates are
// the header's own, not shifted by the list's horizontal scroll position.
int listview_column_get_rect(ui_window *window, int kind, RECT *out)
{
    *out = {};
    if (!listview_column_is_visible(window, kind)) return 0;
    if (!SendMessageW(window->header, HDM_GETITEMRECT, (WPARAM)window->column_map[kind], (LPARAM)out)) {
        *out = {};
        return 0;
    }
    return 1;
}

int listview_column_get_width(ui_window *window, int kind)
{
    RECT rect;
    listview_column_get_rect(window, kind, &rect);
    return rect.right - rect.left;
}

// A hidden column, or a failed query, reports its kind number as its order, so the sort in
// listview_header_fill still has a usable key.
int listview_column_get_order(ui_window *window, int kind)
{
    if (!listview_column_is_visible(window, kind)) return kind;
    HDITEMW item = {};
    item.mask = HDI_ORDER;
    if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)window->column_map[kind], (LPARAM)&item))
        return kind;
    return item.iOrder;
}

// Summed from the items' widths rather than their rectangles: while the header tells of a width
// change, the rectangles still hold the old layout.
int listview_get_total_column_width(ui_window *window)
{
    int total = 0;
    int count = listview_header_get_count(window);
    for (int item = 0; item < count; item++) {
        HDITEMW header_item = {};
        header_item.mask = HDI_WIDTH;
        if (SendMessageW(window->header, HDM_GETITEMW, (WPARAM)item, (LPARAM)&header_item))
            total += header_item.cxy;
    }
    return total;
}

// Returns nonzero for right alignment, and the insertion and update code turn that into HDF_RIGHT.
int listview_column_is_right_aligned(ui_window *window, int kind)
{
    if (!_valid_kind(kind)) return 0;
    switch (ui_column_table[kind].align) {
    case ui_column_align::left: return 0;
    // An RTL window's header is created with a mirrored layout, where right alignment lands on the
    // left of the screen. That is how the path is kept left there.
    case ui_column_align::path: return force_path_left_align && window->rtl;
    case ui_column_align::size: return listview_size_align(window) > 0;
    case ui_column_align::date: return listview_date_align(window) > 0;
    case ui_column_align::right: return 1;
    }
    return 0;
}

// Records the sort and moves the arrow; only with run is the source asked to sort. With run 0 the
// state and arrow change alone, for results that need no new sort from here. A hidden column can
// be the sort column, it just shows no arrow.
void listview_set_sort(ui_window *window, int kind, int ascending, int run)
{
    if (!_valid_kind(kind)) return;
    int previous = window->sort_column;
    if (listview_column_is_visible(window, kind)) _set_arrow(window, kind, ascending);
    // Skipped when the column stays the same and only the direction changes, as it would wipe the
    // arrow set one line earlier.
    if (previous != kind && listview_column_is_visible(window, previous)) _clear_arrow(window, previous);
    window->sort_column = kind;
    window->sort_ascending = ascending ? 1 : 0;
    if (!run) return;
    RECT rect = {};
    GetWindowRect(window->hwnd, &rect);
    // Marked before the source is asked: a source that sorts at once reports the
    // new results inside the call, and they must find the sort already under way.
    window->sorting = 1;
    SetTimer(window->hwnd, UI_TIMER_SORTING, UI_TIMER_SORTING_MS, nullptr);
    // The point passed along is the centre of the window in screen coordinates: edges at 100 and
    // 900 give x = 500.
    result_source_sort(window, sort_id_from_column(kind, ascending), (rect.left + rect.right) / 2,
                       (rect.top + rect.bottom) / 2);
}

// Zero means that no fit width is known: listview_column_set_width then leaves the column alone,
// and ui_size_columns_to_list uses the default width.
void listview_clear_fit_widths(ui_window *window)
{
    for (int32_t &width : window->fit_widths) width = 0;
}

int listview_first_click_ascending(int kind)
{
    return ui_column_sorts_ascending_first(kind);
}

// Clicking the current sort column flips its direction; another column starts in the direction its
// kind prefers. The sort is run at once.
void listview_sort_by_column(ui_window *window, int kind)
{
    if (!_valid_kind(kind)) return;
    int ascending =
        kind == window->sort_column ? !window->sort_ascending : listview_first_click_ascending(kind);
    listview_set_sort(window, kind, ascending, 1);
}

void listview_refresh_sort_arrow(ui_window *window)
{
    int kind = window->sort_column;
    if (!listview_column_is_visible(window, kind)) return;
    // The opposite arrow first, so that the header draws the arrow anew in its new font.
    _set_arrow(window, kind, !window->sort_ascending);
    _set_arrow(window, kind, window->sort_ascending);
}

// Rewrites the format only of items whose alignment differs, for use after a setting that affects
// alignment has changed.
void listview_header_update_alignment(ui_window *window)
{
    int count = listview_header_get_count(window);
    for (int index = 0; index < count; index++) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT | HDI_LPARAM;
        if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)index, (LPARAM)&item)) continue;
        int right = listview_column_is_right_aligned(window, (int)item.lParam) ? HDF_RIGHT : 0;
        if ((item.fmt & HDF_RIGHT) == right) continue;
        // The mask is narrowed so that only the format is written back. Replacing just the justify
        // bits keeps the sort arrow and the string flag in the same field.
        item.mask = HDI_FORMAT;
        item.fmt = (item.fmt & ~HDF_JUSTIFYMASK) | right;
        SendMessageW(window->header, HDM_SETITEMW, (WPARAM)index, (LPARAM)&item);
    }
}

// The name column cannot be hidden, so the header keeps at least one item. A column shown again
// gets its default width and its configured position, not the width or place it had before.
void listview_column_toggle(ui_window *window, int kind)
{
    if (!_valid_kind(kind) || kind == UI_COLUMN_NAME) return;
    if (listview_column_is_visible(window, kind)) {
        SendMessageW(window->header, HDM_DELETEITEM, (WPARAM)window->column_map[kind], 0);
        listview_header_update_map(window);
        listview_update_scrollbars(window);
        listview_position_header(window);
        listview_invalidate(window);
        if (show_selected_item_in_statusbar) ui_update_status_text(window);
    } else {
        listview_column_insert(window, kind, ui_column_table[kind].default_width * os_dpi_x / 96,
                               config_column_table[kind].position, 1);
    }
    // The flag keeps one requery pending: several toggles in a row post a single message until
    // ctp_requery is cleared.
    if (window->source_kind == UI_SOURCE_CTP && !window->ctp_requery) {
        window->ctp_requery = 1;
        PostMessageW(window->hwnd, UI_WM_CTP_REQUERY, 0, 0);
    }
}

// A negative width asks for the fit width, and nothing happens when none is known. A hidden column
// is ignored.
void listview_column_set_width(ui_window *window, int kind, int width, int layout)
{
    if (!listview_column_is_visible(window, kind)) return;
    if (width < 0) {
        width = window->fit_widths[kind];
        if (!width) return;
    }
    // The header sends its change notifications inside HDM_SETITEMW, and
    // listview_column_width_changed reads header_layout there. It must therefore be set before the
    // call and go back to 1 afterwards, so that a drag by the user lays out the list again.
    window->header_layout = layout;
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = width;
    SendMessageW(window->header, HDM_SETITEMW, (WPARAM)window->column_map[kind], (LPARAM)&item);
    window->header_layout = 1;
}

// Shifts the pixels right of the column instead of repainting the list, then invalidates the
// column itself. Relies on tracked_old_width, noted by the HDN_ITEMCHANGING case. While the source
// is busy it only queues a redraw and invalidates.
void listview_column_width_changed(ui_window *window, int kind, int width)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, LISTVIEW_DEFER_REDRAW, 0, 0);
        listview_invalidate(window);
        return;
    }
    if (width == window->tracked_old_width) return;
    RECT column;
    listview_column_get_rect(window, kind, &column);
    int old = window->tracked_old_width;
    int delta = width - old;
    int scroll = listview_get_hscroll_pos(window);
    RECT area;
    GetClientRect(window->list, &area);
    area.top = window->header_height;
    // The old right edge of the column: everything from there moves by the change. Taken from the
    // left edge, which the change does not move, since the header may still report the old layout.
    area.left = column.left + old - scroll;
    // With the column at 200, its old width 100, new width 70 and a scroll of 50, the area starts
    // at 250 and moves by -30. Extending an 800 pixel client to 830 makes the moved area still
    // reach the right edge.
    if (delta < 0) area.right -= delta;
    ScrollWindowEx(window->list, delta, 0, &area, nullptr, nullptr, nullptr, SW_INVALIDATE);
    listview_invalidate_column(window, kind);
    if (full_row_select && window->view != 1)
        listview_invalidate_row(window, result_source_itemref_get(window, UI_ITEMREF_FOCUS));
    if (update_display_after_scroll) UpdateWindow(window->list);
    if (window->header_layout) {
        listview_update_scrollbars(window);
        listview_position_header(window);
    }
}

// Handles both the ANSI and Unicode codes, since the header may send either. The result 0 lets a
// width change proceed and lets the header apply a dragged order by itself.
LRESULT listview_header_notify(ui_window *window, NMHDR *header)
{
    NMHEADERW *notify = (NMHEADERW *)header;
    auto kind_of = [&](int item) { return listview_header_get_column(window, item); };
    switch (header->code) {
    case HDN_DIVIDERDBLCLICKA:
    case HDN_DIVIDERDBLCLICKW: listview_column_set_width(window, kind_of(notify->iItem), -1, 1); break;
    case HDN_ITEMCLICKA:
    case HDN_ITEMCLICKW:
    case HDN_ITEMDBLCLICKA:
    case HDN_ITEMDBLCLICKW: listview_sort_by_column(window, kind_of(notify->iItem)); break;
    case HDN_ITEMCHANGINGA:
    case HDN_ITEMCHANGINGW:
        if (notify->pitem && (notify->pitem->mask & HDI_WIDTH)) {
            HDITEMW item = {};
            item.mask = HDI_WIDTH;
            SendMessageW(window->header, HDM_GETITEMW, (WPARAM)notify->iItem, (LPARAM)&item);
            // The only moment the old width can still be read; the matching HDN_ITEMCHANGED
            // already finds the new one. The item index is kept to pair the two notifications.
            window->tracked_header_item = notify->iItem;
            window->tracked_old_width = item.cxy;
        }
        break;
    case HDN_ITEMCHANGEDA:
    case HDN_ITEMCHANGEDW:
        if (notify->pitem && (notify->pitem->mask & HDI_WIDTH)) {
            if (notify->iItem == window->tracked_header_item)
                listview_column_width_changed(window, kind_of(notify->iItem), notify->pitem->cxy);
            else
                listview_invalidate(window);
            // Forgets the item, so that a change without its own preceding notification repaints
            // the whole list rather than shifting by a stale width.
            window->tracked_header_item = -1;
        }
        break;
    case HDN_ENDDRAG:
        if (notify->pitem && notify->pitem->iOrder != -1) listview_invalidate(window);
        // Posted rather than called, because the header applies the new order only after this
        // notification returns.
        PostMessageW(window->hwnd, UI_WM_SELECTED_STATUS, 0, 0);
        break;
    default: break;
    }
    return 0;
}

// The caller owns the menu and destroys it. A kind of -1, for a click beside the columns, leaves
// out the entry that fits a single column.
HMENU listview_header_build_menu(ui_window *window, int kind)
{
    HMENU menu = CreatePopupMenu();
    if (_valid_kind(kind))
        os_menu_append_item(menu, MF_STRING, ui_column_table[kind].fit_command, ui_text(1021));
    os_menu_append_item(menu, MF_STRING, CMD_SIZE_ALL_COLUMNS_TO_FIT, ui_text(753));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (int k = 0; k < UI_COLUMN_KIND_COUNT; k++) {
        bool shown = listview_column_is_visible(window, k);
        // Without run history these two columns are offered only while shown, so that they can
        // still be switched off.
        if ((k == UI_COLUMN_RUN_COUNT || k == UI_COLUMN_DATE_RUN) && !run_history_enabled && !shown) continue;
        UINT flags = MF_STRING | (shown ? MF_CHECKED : 0) | (k == UI_COLUMN_NAME ? MF_GRAYED : 0);
        os_menu_append_item(menu, flags, ui_column_table[k].toggle_command, ui_column_get_display_name(k));
    }
    return menu;
}

// Subclass procedure of the header: adds the context menu and an arrow cursor outside the client
// area, and passes the rest to the original procedure.
LRESULT CALLBACK listview_header_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window || !window->old_header_proc) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SETCURSOR:
        if (LOWORD(lparam) != HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return 1;
        }
        break;
    case WM_RBUTTONDOWN: SetCapture(hwnd); break;
    case WM_RBUTTONUP: {
        // Signed casts matter because the captured mouse can be released left of or above the
        // header: 0xFFFB has to read as -5 for PtInRect to reject it.
        POINT point = {(short)LOWORD(lparam), (short)HIWORD(lparam)};
        RECT client;
        GetClientRect(hwnd, &client);
        // The menu opens only when the press also began here, shown by the capture, and the
        // release is still inside the header.
        if (GetCapture() == hwnd && PtInRect(&client, point)) {
            HDHITTESTINFO hit = {};
            hit.pt = point;
            int item = (int)SendMessageW(hwnd, HDM_HITTEST, 0, (LPARAM)&hit);
            int kind = item >= 0 ? listview_header_get_column(window, item) : -1;
            HMENU menu = listview_header_build_menu(window, kind);
            // Released before the menu opens, since the menu runs its own loop and needs the
            // mouse. The chosen command goes to the main window.
            ReleaseCapture();
            POINT screen = point;
            ClientToScreen(hwnd, &screen);
            TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0,
                           window->hwnd, nullptr);
            DestroyMenu(menu);
        }
        if (GetCapture() == hwnd) ReleaseCapture();
        // The release is not passed on, as default handling would turn it into a WM_CONTEXTMENU
        // message as well.
        return 0;
    }
    default: break;
    }
    return CallWindowProcW(window->old_header_proc, hwnd, message, wparam, lparam);
}

// Fits the visible columns to the list's width: the others take their fit or default width, and
// path and name share what remains. A list of 1000 pixels with a 17 pixel scroll bar and 300 for
// the others leaves 683; halved, path gets 341 and name 342.
void ui_size_columns_to_list(ui_window *window)
{
    SendMessageW(window->list, WM_SETREDRAW, FALSE, 0);
    int widths[UI_COLUMN_KIND_COUNT] = {};
    int64_t sum = 0;
    for (int kind = UI_COLUMN_SIZE; kind < UI_COLUMN_KIND_COUNT; kind++) {
        if (!listview_column_is_visible(window, kind)) continue;
        widths[kind] = window->fit_widths[kind] ? window->fit_widths[kind]
                                                : ui_column_table[kind].default_width * os_dpi_x / 96;
        sum += widths[kind];
    }
    RECT rect = {};
    GetWindowRect(window->list, &rect);
    int64_t rest =
        std::max<int64_t>((int64_t)(rect.right - rect.left) - GetSystemMetrics(SM_CXVSCROLL), 0) - sum;
    if (listview_column_is_visible(window, UI_COLUMN_PATH)) {
        // The configured fraction x / y sets the path's share; a zero y means half, which also
        // avoids the division.
        int64_t path = auto_size_path_y ? rest * auto_size_path_x / auto_size_path_y : rest / 2;
        // The remainder may be negative in a narrow list. The lower limits here and for the name
        // keep both widths positive, as listview_column_set_width would take a negative one as a
        // request for the fit width. The columns may then be wider than the list.
        path = std::clamp<int64_t>(path, 96, 65535);
        widths[UI_COLUMN_PATH] = (int)path;
        rest -= path;
    }
    widths[UI_COLUMN_NAME] = (int)std::clamp<int64_t>(rest, 64, 65535);
    int64_t total = 0;
    for (int width : widths) total += width;
    if (total)
        for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
            if (listview_column_is_visible(window, kind))
                listview_column_set_width(window, kind, widths[kind], 0);
    // One layout after all widths are set, in place of one per column, which the layout argument 0
    // above suppresses.
    listview_on_size(window);
    SendMessageW(window->list, WM_SETREDRAW, TRUE, 0);
    // Turning redraw back on does not repaint by itself, so list and header are invalidated here.
    listview_invalidate(window);
    InvalidateRect(window->header, nullptr, FALSE);
}
