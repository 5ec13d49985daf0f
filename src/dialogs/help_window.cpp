#include "dialogs/help_window.h"

#include "app/app.h"
#include "base/ui_text.h"
#include "db/db_interim.h"
#include "os/os_init.h"
#include "os/os_window.h"

namespace {

constexpr const char *_HELP_WINDOW_CLASS = "Corvenlake_HELP";

HWND _help_window = nullptr;
int _help_window_exit_on_close = 0;

LRESULT CALLBACK _help_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        if (_help_window_exit_on_close) app_exit();
        return 0;
    case WM_DESTROY:
        if (hwnd == _help_window) _help_window = nullptr;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void help_window_close_all()
{
    if (_help_window) DestroyWindow(_help_window);
}

void help_window_show_command_line_options(HWND owner, int exit_on_close)
{
    db_interim_log("help_window_show_command_line_options %p %d\n", (void *)owner, exit_on_close);
    _help_window_exit_on_close = exit_on_close;
    if (!_help_window) {
        os_register_class(0, _HELP_WINDOW_CLASS, _help_window_proc, nullptr, nullptr, nullptr);
        _help_window = os_create_window(0, _HELP_WINDOW_CLASS, ui_text(0), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 512, 480, owner, nullptr, os_instance, nullptr);
    }
    if (_help_window) {
        ShowWindow(_help_window, SW_SHOWNORMAL);
        SetForegroundWindow(_help_window);
    }
}

void help_window_show_license(HWND owner)
{
    db_interim_log("help_window_show_license %p\n", (void *)owner);
}

void help_window_show_regex_syntax(HWND owner)
{
    db_interim_log("help_window_show_regex_syntax %p\n", (void *)owner);
}

void help_window_show_search_syntax(HWND owner)
{
    db_interim_log("help_window_show_search_syntax %p\n", (void *)owner);
}
