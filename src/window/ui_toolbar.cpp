// The toolbar strip: its geometry and the search edit's creation. The strip's painting, hit test
// and mouse handling are not written yet: it fills itself with the button face colour and lays
// its controls out when sized.
#include "window/ui_toolbar.h"

#include <uxtheme.h>

#include "app/config.h"
#include "dialogs/search_history_dropdown.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/ui_internal.h"
#include "window/ui_window.h"

namespace {

// The COMBOBOX theme part of a drop-down button drawn at the right end of an edit.
constexpr int THEME_PART_DROPDOWN_BUTTON_RIGHT = 6;
constexpr int SEARCH_EDIT_TEXT_LIMIT = 0x7FFFFFFE;

int _themed()
{
    return themed_toolbar && os_IsAppThemed() && os_IsThemeActive();
}

// Whether the themed drop-down button has its own right-end part; -1 when the theme does not open.
int _theme_has_right_button(HWND hwnd)
{
    HANDLE theme = os_OpenThemeData(hwnd, L"COMBOBOX");
    if (!theme) return -1;
    int defined = os_IsThemePartDefined(theme, THEME_PART_DROPDOWN_BUTTON_RIGHT, 0) ? 1 : 0;
    os_CloseThemeData(theme);
    return defined;
}

}  // namespace

int ui_toolbar_get_button_width(ui_window *window)
{
    if (!search_history_enabled) return 0;
    int scroll = GetSystemMetrics(SM_CXVSCROLL);
    if (!_themed()) return scroll + 1;
    int right = _theme_has_right_button(window->toolbar);
    if (right < 0) return 0;
    return right ? scroll : scroll + 1;
}

int ui_toolbar_get_split_x(ui_window *window)
{
    RECT client;
    GetClientRect(window->toolbar, &client);
    int w = client.right;
    int m = 3 * os_dpi_x / 96, s = os_dpi_x / 24;
    if (!window->filter_combo) return window->filters_right_align ? w - m : m - 4 * os_dpi_x / 96;
    int x = window->filters_right_align ? w - m - window->filters_wide : m + window->filters_wide;
    if (x > w - m - s) x = w - m - s;
    if (x < m) x = m;
    return x;
}

void ui_toolbar_layout(ui_window *window)
{
    if (!window->toolbar) return;
    RECT client;
    GetClientRect(window->toolbar, &client);
    int w = client.right;
    int dx = os_dpi_x, dy = os_dpi_y;
    int m = 3 * dx / 96, s = dx / 24;
    int h = window->search_edit_font_height;
    int split = ui_toolbar_get_split_x(window);
    int b = ui_toolbar_get_button_width(window);
    int right_cut;
    if (b > 0) {
        int scroll = GetSystemMetrics(SM_CXVSCROLL);
        right_cut = (_themed() && _theme_has_right_button(window->toolbar) == 1) ? scroll : scroll + 1;
    } else {
        right_cut = dx / 48;
    }
    int edit_x, edit_right;
    if (window->filters_right_align) {
        edit_x = dx / 48 + m;
        edit_right = split;
    } else {
        edit_x = split + s + dx / 48;
        edit_right = w - m;
    }
    int edit_width = edit_right - right_cut - edit_x;
    if (edit_width < 0) edit_width = 0;
    if (window->search_edit) {
        SetWindowPos(window->search_edit, nullptr, edit_x, dy / 24 + dy / 48, edit_width, h,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (window->filter_combo) {
        int combo_x = window->filters_right_align ? split + s : m;
        int combo_right = window->filters_right_align ? w - m : split;
        SetWindowPos(window->filter_combo, nullptr, combo_x, dy / 48, combo_right - combo_x, h + dy / 24,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

int ui_toolbar_get_height(ui_window *window)
{
    int height = window->search_edit_font_height + 14 * os_dpi_y / 96;
    if (search_history_enabled && search_history_always_suggest &&
        search_history_always_suggest_extend_toolbar && !search_history_show_above) {
        height +=
            search_history_dropdown_item_height(window) * search_history_always_suggest_visible_count_max + 2;
    }
    return height;
}

void ui_create_search_edit(ui_window *window)
{
    window->creating_edit = 1;
    DWORD ex = 0;
    if (window->rtl) ex = os_version_major < 6 ? WS_EX_LAYOUTRTL : WS_EX_RTLREADING;
    window->search_edit = os_create_window(
        ex, "Edit", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
        window->toolbar, (HMENU)(INT_PTR)UI_ID_SEARCH_EDIT, os_instance, nullptr);
    if (window->rtl) os_window_change_ex_style(window->search_edit, ex, ex);
    SendMessageW(window->search_edit, EM_SETLIMITTEXT, SEARCH_EDIT_TEXT_LIMIT, 0);
    os_window_set_user_data(window->search_edit, window);
    window->old_edit_proc = os_window_set_proc(window->search_edit, ui_search_edit_proc);
    if (search_edit_drag_accept_files) DragAcceptFiles(window->search_edit, TRUE);
    window->creating_edit = 0;
}

// Lays its controls out when sized and fills itself with the button face colour; the themed
// frame, the history button and the splitter are drawn once the strip takes input.
LRESULT CALLBACK ui_toolbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SIZE: ui_toolbar_layout(window); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: ui_paint_fill(hwnd, COLOR_BTNFACE); return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A placeholder that only records the focus: the edit's own mouse, paste and drop handling come
// with typing.
LRESULT CALLBACK ui_search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    ui_window *window = (ui_window *)os_window_get_user_data(hwnd);
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_SETFOCUS) window->last_focus = hwnd;
    return CallWindowProcW(window->old_edit_proc, hwnd, message, wparam, lparam);
}
