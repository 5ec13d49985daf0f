#include "window/listview_header.h"

#include <commctrl.h>

#include "app/config_keys.h"
#include "app/config_lists.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/ui_column.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

bool _valid_kind(int kind)
{
    return kind >= 0 && kind < UI_COLUMN_KIND_COUNT;
}

void _set_arrow(ui_window *window, int kind, int ascending)
{
    os_header_set_sort_arrow(window->header, window->column_map[kind], ascending ? HDF_SORTUP : HDF_SORTDOWN);
}

void _clear_arrow(ui_window *window, int kind)
{
    os_header_set_sort_arrow(window->header, window->column_map[kind], 0);
}

}  // namespace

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
        column_row row = rows[i];
        int j = i;
        for (; j > 0 && rows[j - 1].order > row.order; j--) rows[j] = rows[j - 1];
        rows[j] = row;
    }
    for (const column_row &row : rows)
        if (row.kind == UI_COLUMN_NAME || row.shown)
            listview_column_insert(window, row.kind, row.width, listview_header_get_count(window), 0);
}

void listview_column_insert(ui_window *window, int kind, int width, int position, int layout)
{
    if (!_valid_kind(kind)) return;
    if (width < 1 || width > 65535) width = ui_column_table[kind].default_width * os_dpi_x / 96;
    int count = listview_header_get_count(window);
    if (position < 0 || position > count) position = count;
    int format = HDF_STRING | (listview_column_is_right_aligned(window, kind) ? HDF_RIGHT : 0);
    os_header_insert_item(window->header, position, HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM, width,
                          ui_column_get_display_name(kind), format, kind);
    listview_header_update_map(window);
    if (layout) {
        listview_update_scrollbars(window);
        listview_position_header(window);
    }
    if (kind == window->sort_column) _set_arrow(window, kind, window->sort_ascending);
    if (show_selected_item_in_statusbar) ui_update_status_text(window);
    listview_invalidate(window);
}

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

int listview_header_get_column(ui_window *window, int item)
{
    HDITEMW header_item = {};
    header_item.mask = HDI_LPARAM;
    if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)item, (LPARAM)&header_item)) return -1;
    return (int)header_item.lParam;
}

int listview_header_get_column_at_order(ui_window *window, int order)
{
    int item = (int)SendMessageW(window->header, HDM_ORDERTOINDEX, (WPARAM)order, 0);
    return listview_header_get_column(window, item);
}

int listview_column_is_visible(ui_window *window, int kind)
{
    return _valid_kind(kind) && window->column_map[kind] >= 0;
}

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

int listview_column_get_order(ui_window *window, int kind)
{
    if (!listview_column_is_visible(window, kind)) return kind;
    HDITEMW item = {};
    item.mask = HDI_ORDER;
    if (!SendMessageW(window->header, HDM_GETITEMW, (WPARAM)window->column_map[kind], (LPARAM)&item))
        return kind;
    return item.iOrder;
}

int listview_get_total_column_width(ui_window *window)
{
    int total = 0;
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) total += listview_column_get_width(window, kind);
    return total;
}

int listview_column_is_right_aligned(ui_window *window, int kind)
{
    if (!_valid_kind(kind)) return 0;
    switch (ui_column_table[kind].align) {
    case ui_column_align::left: return 0;
    case ui_column_align::path: return force_path_left_align && window->rtl;
    case ui_column_align::size: return listview_size_align(window) > 0;
    case ui_column_align::date: return listview_date_align(window) > 0;
    case ui_column_align::right: return 1;
    }
    return 0;
}

void listview_set_sort(ui_window *window, int kind, int ascending, int run)
{
    if (!_valid_kind(kind)) return;
    int previous = window->sort_column;
    if (listview_column_is_visible(window, kind)) _set_arrow(window, kind, ascending);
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
    result_source_sort(window, sort_id_from_column(kind, ascending), (rect.left + rect.right) / 2,
                       (rect.top + rect.bottom) / 2);
}

void listview_clear_fit_widths(ui_window *window)
{
    for (int32_t &width : window->fit_widths) width = 0;
}
