#pragma once
// Internals of the help windows reached by their tests.
#include <windows.h>

// One open help window; the window's and the edit's user data both point to it.
struct help_window {
    HWND hwnd;
    HWND edit;  // control id HELP_WINDOW_EDIT_ID
    int quit_on_close;
    WNDPROC edit_proc;  // the edit's own procedure
};

constexpr int HELP_WINDOW_EDIT_ID = 10000;

// The four kinds, the index of their slot.
enum help_window_kind {
    HELP_WINDOW_REGEX,
    HELP_WINDOW_SEARCH,
    HELP_WINDOW_COMMAND_LINE,
    HELP_WINDOW_LICENSE
};
constexpr int HELP_WINDOW_KIND_COUNT = 4;

// The open window of a kind, or null.
help_window *_help_window_slot(int kind);

help_window *_help_window_create(HWND parent, const char *title, const char *text, int tab_stop_count,
                                 const int *tab_stops, int client_width, int client_height, int quit_on_close,
                                 int rtl);
LRESULT CALLBACK _help_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _help_window_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
