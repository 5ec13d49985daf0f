// The lists of search windows and what is done to all of them, the Ctrl+Tab switcher, saving a
// window's state, idle destruction, update-check results, help and window size presets.
#include <windows.h>

#include "services/command_ids.h"
#include "services/config.h"
#include "services/search_history.h"
#include "net/update_check.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/admin_prompt.h"
#include "dialogs/search_history_dropdown.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/drop_target.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "services/ui_column.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_toolbar.h"

namespace {

// The open windows, most recently activated first; the closed ones waiting for idle time.
ui_window *_open_head = nullptr;
ui_window *_open_tail = nullptr;
ui_window *_closed_head = nullptr;
// Windows waiting for the administrator prompt, and windows whose file list failed.
ui_window *_prompt_head = nullptr;
ui_window *_prompt_tail = nullptr;
ui_window *_failure_head = nullptr;
ui_window *_failure_tail = nullptr;
// The window the Ctrl+Tab switcher shows; null while no switch runs.
ui_window *_switch_window = nullptr;

constexpr const char *HELP_FILE = "Corvenlake.chm";

void _free_text(char **text)
{
    mem_free(*text);
    *text = nullptr;
}

template <ui_window *ui_window::*Next, ui_window *ui_window::*Prev>
void _queue_append(ui_window **head, ui_window **tail, ui_window *window)
{
    list_link_tail(head, tail, window, Next, Prev);
}

template <ui_window *ui_window::*Next, ui_window *ui_window::*Prev>
void _queue_unlink(ui_window **head, ui_window **tail, ui_window *window)
{
    list_unlink(head, tail, window, Next, Prev);
    window->*Next = window->*Prev = nullptr;
}

// The target of one Ctrl+Tab step from the switcher's current window.
ui_window *_switch_target(ui_window *current, int backwards)
{
    if (backwards) {
        for (ui_window *w = current->prev; w; w = w->prev) {
            if (IsWindowVisible(w->hwnd)) return w;
        }
        for (ui_window *w = _open_tail; w && w != current; w = w->prev) {
            if (IsWindowVisible(w->hwnd)) return w;
        }
    } else {
        for (ui_window *w = current->next; w; w = w->next) {
            if (IsWindowVisible(w->hwnd)) return w;
        }
        for (ui_window *w = _open_head; w && w != current; w = w->next) {
            if (IsWindowVisible(w->hwnd)) return w;
        }
    }
    return nullptr;
}

void _switch_step(int backwards)
{
    ui_window *target = _switch_target(_switch_window, backwards);
    if (target) {
        os_window_activate(target->hwnd);
        _switch_window = target;
    }
}

void _show_file_list_failure(ui_window *window, int kind)
{
    // Releasing the file list frees its path: copy it first.
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_copy_utf8(&path, result_source_get_file_list_path(window));
    result_source_set_database(window, 1);
    utf8_buf detail;
    utf8_buf_init(&detail);
    utf8_buf_printf(&detail, ui_text(kind == 1 ? 1140 : 1141), path.buf);
    os_message_box(window->hwnd, MB_ICONHAND, ui_text(0), ui_text(1139), detail.buf);
    utf8_buf_kill(&detail);
    utf8_buf_kill(&path);
}

void _free_window_fonts(ui_window *window)
{
    HFONT *fonts[] = {&window->list_font,           &window->list_font_bold,
                      &window->list_font_underline, &window->list_font_bold_underline,
                      &window->search_edit_font,    &window->filter_font,
                      &window->status_bar_font,     &window->header_font};
    for (HFONT *font : fonts) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
}

}  // namespace

ui_window *ui_get_window_list_head()
{
    return _open_head;
}

ui_window *ui_get_window_list_tail()
{
    return _open_tail;
}

ui_window *ui_get_closed_list_head()
{
    return _closed_head;
}

void ui_window_list_unlink(ui_window *window)
{
    // A window that is not open (closed, or never linked) has no links and is not the head.
    if (!window->prev && _open_head != window) return;
    list_unlink(&_open_head, &_open_tail, window);
    window->next = window->prev = nullptr;
}

void ui_window_list_push_front(ui_window *window)
{
    window->prev = nullptr;
    window->next = _open_head;
    if (_open_head) {
        _open_head->prev = window;
    } else {
        _open_tail = window;
    }
    _open_head = window;
}

void ui_closed_list_push(ui_window *window)
{
    window->prev = nullptr;
    window->next = _closed_head;
    _closed_head = window;
}

ui_window *ui_window_from_hwnd(HWND hwnd)
{
    for (ui_window *w = _open_head; w; w = w->next) {
        if (w->hwnd == hwnd) return w;
    }
    return nullptr;
}

ui_window *ui_get_switch_window()
{
    return _switch_window;
}

void ui_set_switch_window(ui_window *window)
{
    _switch_window = window;
}

void ui_file_list_failure_add(ui_window *window, int kind)
{
    if (!window->file_list_failure) {
        _queue_append<&ui_window::failure_next, &ui_window::failure_prev>(&_failure_head, &_failure_tail,
                                                                          window);
    }
    window->file_list_failure = kind;
}

void ui_admin_prompt_add(ui_window *window)
{
    if (window->prompt_queued) return;
    window->prompt_queued = 1;
    _queue_append<&ui_window::prompt_next, &ui_window::prompt_prev>(&_prompt_head, &_prompt_tail, window);
}

void ui_search_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) ui_search_again(w, 1, 1);
}

void ui_redraw_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) {
        RedrawWindow(w->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

void ui_update_status_text_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) ui_update_status_text(w);
}

void ui_update_status_bar_panes_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) ui_update_status_bar_panes(w);
}

void ui_toolbar_layout_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) {
        ui_toolbar_layout(w);
        InvalidateRect(w->toolbar, nullptr, TRUE);
    }
}

void ui_invalidate_run_columns_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) {
        listview_invalidate_column(w, UI_COLUMN_RUN_COUNT);
        listview_invalidate_column(w, UI_COLUMN_DATE_RUN);
    }
}

void ui_update_fonts_all_windows()
{
    for (ui_window *w = _open_head; w; w = w->next) {
        ui_update_fonts(w);
        ui_update_control_fonts(w);
    }
}

void ui_window_size(ui_window *window, int command)
{
    int ratio_x = auto_size_aspect_ratio_x, ratio_y = auto_size_aspect_ratio_y;
    if (!ratio_x || !ratio_y) ratio_x = 9, ratio_y = 7;
    int width, height;
    RECT client;
    GetClientRect(window->hwnd, &client);
    if (command >= CMD_WINDOW_SIZE_SMALL && command <= CMD_WINDOW_SIZE_LARGE) {
        int presets[] = {auto_size_1, auto_size_2, auto_size_3};
        int preset = presets[command - CMD_WINDOW_SIZE_SMALL];
        if (preset < 0) preset = 0;
        height = preset * os_dpi_y / 96;
        width = height * ratio_x / ratio_y;
        if (auto_size_width_only) height = client.bottom;
    } else if (command == CMD_WINDOW_SIZE_AUTO_FIT) {
        width = GetSystemMetrics(SM_CXVSCROLL);
        for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
            if (!listview_column_is_visible(window, kind)) continue;
            int w = listview_column_get_width(window, kind);
            width += w ? w : ui_column_table[kind].default_width * os_dpi_x / 96;
        }
        if (window->preview) width += preview_get_width(window);
        height = width * ratio_y / ratio_x;
    } else {
        return;
    }
    if (window->preview) preview_set_splitter(window, width - preview_get_width(window));
    RECT r = {0, 0, width, height};
    AdjustWindowRectEx(&r, GetWindowLongW(window->hwnd, GWL_STYLE) | WS_CAPTION | WS_THICKFRAME, TRUE,
                       GetWindowLongW(window->hwnd, GWL_EXSTYLE));
    RECT current;
    GetWindowRect(window->hwnd, &current);
    int w = r.right - r.left, h = r.bottom - r.top;
    RECT placed = {(current.left + current.right - w) / 2, (current.top + current.bottom - h) / 2, 0, 0};
    placed.right = placed.left + w;
    placed.bottom = placed.top + h;
    os_rect_clamp_to_monitor(&placed, 0);
    UINT frame = 0;
    if (window->fullscreen) {
        window->fullscreen = 0;
        SetMenu(window->hwnd, window->menu);
        os_window_change_style(window->hwnd, WS_CAPTION | WS_THICKFRAME, WS_CAPTION | WS_THICKFRAME);
        frame = SWP_FRAMECHANGED;
    }
    ShowWindow(window->hwnd, SW_SHOWNORMAL);
    SetWindowPos(window->hwnd, nullptr, placed.left, placed.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE | frame);
    ShowWindow(window->hwnd, SW_SHOW);
    if (command == CMD_WINDOW_SIZE_AUTO_FIT) {
        for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
            if (!listview_column_is_visible(window, kind)) continue;
            int stored = config_column_table[kind].width;
            listview_column_set_width(
                window, kind, stored > 0 ? stored : ui_column_table[kind].default_width * os_dpi_x / 96, 0);
        }
        ui_layout(window);
    } else {
        ui_size_columns_to_list(window);
    }
}

void ui_window_switch(ui_window *window, int backwards)
{
    _switch_window = window;
    _switch_step(backwards);
    MSG msg;
    while (os_key_is_down(VK_CONTROL) && !os_key_is_down(VK_MENU)) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        // A WM_QUIT stays queued for the main loop.
        if (msg.message == WM_QUIT) break;
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == VK_TAB) {
            _switch_step(os_key_is_down(VK_SHIFT));
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ui_window *current = _switch_window;
    _switch_window = nullptr;
    if (current && !current->closed) {
        ui_window_list_unlink(current);
        ui_window_list_push_front(current);
    }
}

void ui_track_window_rect(ui_window *window)
{
    HWND hwnd = window->hwnd;
    if (IsIconic(hwnd) && (minimize_to_tray || !show_in_taskbar)) ShowWindow(hwnd, SW_HIDE);
    if (ui_is_maximized(window) || IsIconic(hwnd) || window->fullscreen) return;
    RECT r;
    GetWindowRect(hwnd, &r);
    OffsetRect(&window->window_rect, r.left - window->window_rect.left, r.top - window->window_rect.top);
}

void ui_save_settings(ui_window *window)
{
    const RECT &r = window->window_rect;
    window_x = r.left;
    window_y = r.top;
    window_wide = r.right - r.left;
    window_high = r.bottom - r.top;
    maximized = (int8_t)ui_is_maximized(window);
    ontop = (int8_t)window->ontop;
    filters_visible = window->filter_combo != nullptr;
    filters_wide = window->filters_wide;
    filters_right_align = (int8_t)window->filters_right_align;
    preview_visible = window->preview != nullptr;
    preview_x = window->preview_x;
    status_bar_visible = window->status_bar != nullptr;
    text_size = window->zoom;
    invert_layout = (int8_t)((window->rtl ? 1 : 0) != (ui_text_rtl ? 1 : 0));
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        config_column &c = config_column_table[kind];
        c.visible = listview_column_is_visible(window, kind);
        if (c.visible) {
            c.width = listview_column_get_width(window, kind);
            c.position = listview_column_get_order(window, kind);
        }
    }
    if (!home_match_case) match_case = (int8_t)window->match_case;
    if (!home_match_whole_word) match_whole_word = (int8_t)window->match_whole_word;
    if (!home_match_path) match_path = (int8_t)window->match_path;
    if (!home_match_diacritics) match_diacritics = (int8_t)window->match_diacritics;
    if (!home_regex) match_regex = (int8_t)window->match_regex;
    if (!home_search) search = utf8_realloc_copy(search, window->search ? window->search : "");
    if (!home_filter) filter = utf8_realloc_copy(filter, window->filter_name ? window->filter_name : "");
    if (!home_sort) {
        sort = utf8_realloc_copy(sort, ui_column_get_ini_name(window->sort_column));
        sort_ascending = (int8_t)window->sort_ascending;
    }
    if (!home_view) {
        view = (int8_t)window->view;
        thumbnail_size = window->thumbnail_size;
    }
    if (!home_index) {
        int32_t kind, link_type = 0;
        char *file_list = nullptr, *server = nullptr;
        ui_source_describe(window, &kind, &file_list, &server, &link_type);
        if (kind == UI_SOURCE_FILE_LIST) {
            index = 1;
            index_file_list = utf8_realloc_copy(index_file_list, file_list);
        } else if (kind == UI_SOURCE_CTP) {
            index = 2;
            index_ctp_server = utf8_realloc_copy(index_ctp_server, server);
            index_link_type = (int8_t)link_type;
        } else {
            index = 0;
        }
        mem_free(file_list);
        mem_free(server);
    }
}

void ui_save_tail_window_settings()
{
    if (_open_tail) ui_save_settings(_open_tail);
}

void ui_idle_process()
{
    // Each window is unlinked before its destruction or box runs: a box's modal loop lets
    // other windows close or queue in the meantime.
    while (_closed_head) {
        ui_window *window = _closed_head;
        _closed_head = window->next;
        window->next = nullptr;
        ui_destroy(window);
    }
    while (_prompt_head) {
        ui_window *window = _prompt_head;
        _queue_unlink<&ui_window::prompt_next, &ui_window::prompt_prev>(&_prompt_head, &_prompt_tail, window);
        window->prompt_queued = 0;
        if (!window->prompt_shown) {
            window->prompt_shown = 1;
            admin_prompt_show(window->hwnd);
        }
    }
    while (_failure_head) {
        ui_window *window = _failure_head;
        _queue_unlink<&ui_window::failure_next, &ui_window::failure_prev>(&_failure_head, &_failure_tail,
                                                                          window);
        int kind = window->file_list_failure;
        window->file_list_failure = 0;
        if (window->source_kind == UI_SOURCE_FILE_LIST) _show_file_list_failure(window, kind);
    }
}

void ui_destroy(ui_window *window)
{
    listview_stop_sound(window);
    ui_status_free_pane_texts(window);
    if (window->search) search_history_add(window->search);
    debug_printf("destroy ui\n");
    if (window->update_checker) update_check_destroy(window->update_checker);
    window->update_checker = nullptr;
    search_history_dropdown_close(window, 0);
    drop_target_revoke(window);
    preview_pane_show(window, 0);
    result_source_cancel(window);
    result_source_run_history_save(window);
    result_source_detach(window);
    if (window->in_viewer_chain) {
        ChangeClipboardChain(window->hwnd, window->next_viewer);
        window->in_viewer_chain = 0;
    }
    if (window->fullscreen && window->menu) DestroyMenu(window->menu);
    if (window->tooltip) DestroyWindow(window->tooltip);
    // The window's handlers must not reach the record while it is taken apart.
    os_window_set_user_data(window->hwnd, nullptr);
    DestroyWindow(window->hwnd);
    if (window->owner) DestroyWindow(window->owner);
    _free_window_fonts(window);
    listview_free_paint_buffer(window);
    listview_band_cache_free(window);
    large_icon_cache_kill(&window->large_icons);
    ui_deferred_queue_free(window);
    char **texts[] = {&window->search,           &window->filter_name,          &window->temp_status_text,
                      &window->status_help_text, &window->pending_open_command, &window->pending_open_file,
                      &window->pending_select,   &window->type_ahead,           &window->export_file,
                      &window->file_list_file,   &window->search_dialog_file,   &window->copy_to_folder,
                      &window->completion_prefix};
    for (char **text : texts) _free_text(text);
    _free_text(&window->searched.text);
    _free_text(&window->searched.filter_name);
    ui_goto_history_free(window);
    if (window->prompt_queued) {
        _queue_unlink<&ui_window::prompt_next, &ui_window::prompt_prev>(&_prompt_head, &_prompt_tail, window);
    }
    if (window->file_list_failure) {
        _queue_unlink<&ui_window::failure_next, &ui_window::failure_prev>(&_failure_head, &_failure_tail,
                                                                          window);
    }
    if (_switch_window == window) _switch_window = window->next;
    if (!window->closed) ui_window_list_unlink(window);
    mem_free(window);
}

void ui_destroy_all()
{
    while (_open_head) ui_destroy(_open_head);
    while (_closed_head) {
        ui_window *window = _closed_head;
        _closed_head = window->next;
        window->next = nullptr;
        ui_destroy(window);
    }
}

void ui_update_check_event(void *owner, int code)
{
    ui_window *window = (ui_window *)owner;
    update_check *checker = window->update_checker;
    if (!checker) return;
    utf8_buf text;
    utf8_buf_init(&text);
    switch (code) {
    case 0: {
        int32_t version[4];
        update_check_get_version(checker, version, &text);
        update_check_destroy(checker);
        window->update_checker = nullptr;
        ui_show_update_available(window->hwnd, version, text.buf);
        break;
    }
    case 1: ui_update_status_text(window); break;
    case 2:
        update_check_destroy(checker);
        window->update_checker = nullptr;
        os_message_box(window->hwnd, MB_ICONINFORMATION, ui_text(0), "%s", ui_text(298));
        break;
    case 3:
        update_check_get_error_text(checker, &text);
        update_check_destroy(checker);
        window->update_checker = nullptr;
        os_message_box(window->hwnd, MB_ICONHAND, ui_text(0), ui_text(91), text.buf);
        break;
    }
    utf8_buf_kill(&text);
    if (code != 1) ui_update_status_text(window);
}

void ui_show_update_available(HWND owner, const int32_t version[4], const char *message)
{
    int answer = os_message_box(owner, MB_ICONQUESTION | MB_YESNOCANCEL, ui_text(0), ui_text(296), version[0],
                                version[1], version[2], version[3], message ? message : "");
    if (answer == IDYES) os_shell_execute(owner, ui_text(613), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
}

void ui_show_help(HWND owner)
{
    utf8_buf folder, path;
    utf8_buf_init(&folder);
    utf8_buf_init(&path);
    utf8_buf_get_exe_folder(&folder);
    utf8_buf_path_cat(&path, folder.buf, HELP_FILE);
    utf8_buf_kill(&folder);
    if (os_file_exists(path.buf)) {
        os_html_help(owner, path.buf, 0, 0);
    } else {
        os_shell_execute(owner, ui_text(617), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
    }
    utf8_buf_kill(&path);
}

int ui_on_horizontal_wheel(ui_window *window, unsigned keys, int delta)
{
    if (keys & (MK_SHIFT | MK_CONTROL)) return 0;
    listview_scroll_horizontal(window, -delta);
    return 1;
}
