#include "dialogs/help_window.h"

#include <cstring>

#include "services/main_startup.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "dialogs/help_window_internal.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "window/ui_hooks.h"

namespace {

constexpr const char *_HELP_WINDOW_CLASS = "Corvenlake_HELP";

constexpr int HELP_TEXT_REGEX_TITLE = 565;
constexpr int HELP_TEXT_SEARCH_TITLE = 566;
constexpr int HELP_TEXT_COMMAND_LINE_TITLE = 567;
constexpr int HELP_TEXT_LICENSE_TITLE = 568;

// What each kind shows: title, text and right-to-left flag strings, the client size in 96-DPI
// units and the edit's tab stops in dialog units.
struct _help_window_kind_info {
    int title;
    int text;
    int rtl_flag;
    int width;
    int height;
    int tab_stop_count;
    int tab_stops[2];
};

constexpr _help_window_kind_info _help_window_kinds[HELP_WINDOW_KIND_COUNT] = {
    {HELP_TEXT_REGEX_TITLE, 932, 1623, 512, 384, 1, {32, 0}},
    {HELP_TEXT_SEARCH_TITLE, 934, 1624, 640, 480, 2, {32, 112}},
    {HELP_TEXT_COMMAND_LINE_TITLE, 936, 1625, 512, 480, 1, {128, 0}},
    {HELP_TEXT_LICENSE_TITLE, 1571, 1626, 640, 480, 1, {32, 0}},
};

help_window *_help_window_slots[HELP_WINDOW_KIND_COUNT];

// Empties the slot that holds the record, so the next show of that kind creates a new window, then
// destroys the window and frees the record. The edit gets its own procedure back first: it still
// receives messages while it is destroyed.
void _help_window_destroy(help_window *record)
{
    for (help_window *&slot : _help_window_slots)
        if (slot == record) slot = nullptr;
    os_window_set_user_data(record->hwnd, nullptr);
    os_window_set_user_data(record->edit, nullptr);
    os_window_set_proc(record->edit, record->edit_proc);
    DestroyWindow(record->hwnd);
    mem_free(record);
}

void _help_window_show(HWND parent, int kind, int quit_on_close)
{
    help_window *open = _help_window_slots[kind];
    if (open) {
        if (IsIconic(open->hwnd)) ShowWindow(open->hwnd, SW_RESTORE);
        ShowWindow(open->hwnd, SW_SHOW);
        SetForegroundWindow(open->hwnd);
        SetFocus(open->edit);
        return;
    }
    const _help_window_kind_info &info = _help_window_kinds[kind];
    _help_window_slots[kind] = _help_window_create(
        parent, ui_text(info.title), ui_text(info.text), info.tab_stop_count, info.tab_stops, info.width,
        info.height, quit_on_close, (int)parse_u32(ui_text(info.rtl_flag)));
}

}  // namespace

help_window *_help_window_slot(int kind)
{
    return _help_window_slots[kind];
}

help_window *_help_window_create(HWND parent, const char *title, const char *text, int tab_stop_count,
                                 const int *tab_stops, int client_width, int client_height, int quit_on_close,
                                 int rtl)
{
    auto *record = (help_window *)mem_alloc(sizeof(help_window));
    memset(record, 0, sizeof(*record));
    record->quit_on_close = quit_on_close;

    os_register_class(CS_DBLCLKS, _HELP_WINDOW_CLASS, _help_window_proc, main_get_large_icon(),
                      main_get_small_icon(), LoadCursorW(nullptr, IDC_ARROW));
    record->hwnd =
        os_create_window(WS_EX_APPWINDOW | (ui_text_rtl ? WS_EX_LAYOUTRTL : 0), _HELP_WINDOW_CLASS, title,
                         WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, os_instance, nullptr);
    if (!record->hwnd) {
        mem_free(record);
        return nullptr;
    }
    os_window_set_user_data(record->hwnd, record);

    // A themed edit draws its own border; without visual styles the client edge gives it one.
    int themed = os_IsAppThemed() && os_IsThemeActive();
    record->edit =
        os_create_edit(record->hwnd, HELP_WINDOW_EDIT_ID, "",
                       ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | WS_GROUP, !themed, 0, 0, 0);
    // An edit holds 30000 characters unless told otherwise, and the longer texts would be cut.
    SendMessageW(record->edit, EM_SETLIMITTEXT, 0, 0);
    os_window_set_text(record->edit, text);
    os_window_set_user_data(record->edit, record);
    record->edit_proc = os_window_set_proc(record->edit, _help_window_edit_proc);

    SendMessageW(record->edit, EM_SETTABSTOPS, (WPARAM)tab_stop_count, (LPARAM)tab_stops);
    SetFocus(record->edit);
    os_window_center(parent, record->hwnd, client_width, client_height);

    constexpr DWORD rtl_styles = WS_EX_RIGHT | WS_EX_RTLREADING | WS_EX_LEFTSCROLLBAR;
    os_window_change_ex_style(record->edit, rtl_styles, rtl ? rtl_styles : 0);
    os_window_change_style(record->edit, ES_RIGHT, rtl ? ES_RIGHT : 0);

    ShowWindow(record->hwnd, SW_SHOWNORMAL);
    return record;
}

LRESULT CALLBACK _help_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *record = (help_window *)os_window_get_user_data(hwnd);
    if (!record) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_SIZE: {
        RECT client;
        GetClientRect(hwnd, &client);
        MoveWindow(record->edit, 0, 0, client.right, client.bottom, TRUE);
        RECT format;
        GetClientRect(record->edit, &format);
        format.left = 4;
        SendMessageW(record->edit, EM_SETRECT, 0, (LPARAM)&format);
        return 0;
    }
    case WM_SETFOCUS: SetFocus(record->edit); return 0;
    case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC:
        // A read-only edit asks for the static colours; the text should look like any edit's.
        SetTextColor((HDC)wparam, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor((HDC)wparam, GetSysColor(COLOR_WINDOW));
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
    case WM_CLOSE: {
        int quit = record->quit_on_close;
        _help_window_destroy(record);
        if (quit) ui_hooks.exit();
        return 0;
    }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK _help_window_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *record = (help_window *)os_window_get_user_data(hwnd);
    if (!record) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
        // The record is gone once the window has closed: touch nothing of it afterwards.
        SendMessageW(record->hwnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if (message == WM_KEYDOWN && wparam == 'A' && os_get_modifier_state() == 1) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
    }
    // Ctrl+A's character would only beep in a read-only edit.
    if (message == WM_CHAR && wparam == 1) return 0;
    return CallWindowProcW(record->edit_proc, hwnd, message, wparam, lparam);
}

void help_window_close_all()
{
    for (help_window *record : _help_window_slots)
        if (record) _help_window_destroy(record);
}

void help_window_show_command_line_options(HWND parent, int exit_on_close)
{
    _help_window_show(parent, HELP_WINDOW_COMMAND_LINE, exit_on_close);
}

void help_window_show_license(HWND parent)
{
    _help_window_show(parent, HELP_WINDOW_LICENSE, 0);
}

void help_window_show_regex_syntax(HWND parent)
{
    _help_window_show(parent, HELP_WINDOW_REGEX, 0);
}

void help_window_show_search_syntax(HWND parent)
{
    _help_window_show(parent, HELP_WINDOW_SEARCH, 0);
}
