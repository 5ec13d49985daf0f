#pragma once
// The toolbar strip at the top of a search window and its search edit.
#include <windows.h>

struct ui_window;

LRESULT CALLBACK ui_toolbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK ui_search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Creates the search edit (control 10007) in the toolbar.
void ui_create_search_edit(ui_window *window);
// The boundary between the edit area and the filter combo.
int ui_toolbar_get_split_x(ui_window *window);
// Width of the search-history drop-down button, 0 without search history.
int ui_toolbar_get_button_width(ui_window *window);
// Moves the search edit and the filter combo.
void ui_toolbar_layout(ui_window *window);
// The toolbar's height: the edit's font and, when the suggestion list is always shown inside
// the toolbar, its rows.
int ui_toolbar_get_height(ui_window *window);
