#include "window/listview.h"

#include "db/db_interim.h"
#include "os/os_window.h"
#include "window/result_source.h"
#include "window/ui_internal.h"
#include "window/ui_window.h"

LRESULT CALLBACK listview_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: ui_paint_fill(hwnd, COLOR_WINDOW); return 0;
    case WM_DESTROY:
    case WM_NCDESTROY: break;
    default: return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return CallWindowProcW(window->old_list_proc, hwnd, message, wparam, lparam);
}

void listview_update_scrollbars(ui_window *) {}

void listview_position_header(ui_window *window)
{
    if (!window->header || !window->list) return;
    RECT client;
    GetClientRect(window->list, &client);
    SetWindowPos(window->header, nullptr, 0, 0, client.right, window->header_height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void listview_on_size(ui_window *) {}

void listview_invalidate(ui_window *window)
{
    if (window->list) InvalidateRect(window->list, nullptr, FALSE);
}

void listview_invalidate_column(ui_window *window, int)
{
    listview_invalidate(window);
}

void listview_update_row_height(ui_window *) {}

void listview_on_wheel(ui_window *, int) {}

void listview_scroll_horizontal(ui_window *, int) {}

void listview_thumbnails_bigger(ui_window *window)
{
    db_interim_log("listview_thumbnails_bigger %p\n", (void *)window);
}

void listview_thumbnails_smaller(ui_window *window)
{
    db_interim_log("listview_thumbnails_smaller %p\n", (void *)window);
}

int listview_is_icons_only(ui_window *)
{
    return 0;
}

void listview_focus_item(ui_window *window, int32_t index, int select)
{
    result_source_itemref_set(window, UI_ITEMREF_FOCUS, index);
    if (select) {
        result_source_deselect_all(window);
        result_source_select_result(window, index);
    }
}

void listview_ensure_visible(ui_window *, int32_t) {}

void listview_end_rename(ui_window *) {}

void listview_update_tooltip_font(ui_window *) {}

void listview_stop_sound(ui_window *) {}

void listview_free_paint_buffer(ui_window *window)
{
    if (window->paint_dc) {
        SelectObject(window->paint_dc, window->paint_old_bitmap);
        DeleteDC(window->paint_dc);
    }
    if (window->paint_bitmap) DeleteObject(window->paint_bitmap);
    window->paint_dc = nullptr;
    window->paint_bitmap = window->paint_old_bitmap = nullptr;
    window->paint_width = window->paint_height = 0;
}

void listview_clear_ghosts(ui_window *window)
{
    result_source_clear_ghosts(window);
}

LRESULT CALLBACK listview_header_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window || !window->old_header_proc) return DefWindowProcW(hwnd, message, wparam, lparam);
    return CallWindowProcW(window->old_header_proc, hwnd, message, wparam, lparam);
}

void listview_header_update_alignment(ui_window *) {}

void listview_refresh_sort_arrow(ui_window *) {}

void listview_column_set_width(ui_window *, int, int, int) {}

void ui_size_columns_to_list(ui_window *) {}
