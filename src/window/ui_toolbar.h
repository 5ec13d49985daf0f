#pragma once
// The toolbar strip at the top of a search window: the search edit with its frame and history
// button, the filter combo and the splitter between them.
#include <windows.h>

struct ui_window;

// Toolbar hot parts.
enum : int {
    UI_TOOLBAR_HOT_NONE = 0,
    UI_TOOLBAR_HOT_EDIT = 1,  // also anywhere that is no other part
    UI_TOOLBAR_HOT_SPLITTER = 2,
    UI_TOOLBAR_HOT_COMBO = 3,
    UI_TOOLBAR_HOT_BUTTON = 4,
};
// Width of the filters bar after a drag to the margin moved it to the other side.
constexpr int UI_FILTERS_SWAPPED_WIDTH = 128;

LRESULT CALLBACK ui_toolbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK ui_search_edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Creates the search edit (control 10007) in the toolbar.
void ui_create_search_edit(ui_window *window);
// The boundary between the edit area and the filter combo.
int ui_toolbar_get_split_x(ui_window *window);
// Width of the search-history drop-down button, 0 without search history.
int ui_toolbar_get_button_width(ui_window *window);
// The painted edit frame and the history button (empty without one), in toolbar coordinates.
void ui_toolbar_get_frame(ui_window *window, RECT *frame, RECT *button);
// Moves the search edit and the filter combo.
void ui_toolbar_layout(ui_window *window);
// The toolbar's height: the edit's font and, when the suggestion list is always shown inside
// the toolbar, its rows.
int ui_toolbar_get_height(ui_window *window);
// Sets the hot part for a toolbar client point; (-1, -1) clears it.
void ui_toolbar_hit_test(ui_window *window, int x, int y);
// Draws the whole strip into a DC (WM_PAINT's and WM_PRINTCLIENT's).
void ui_toolbar_paint(ui_window *window, HDC dc);
void ui_search_edit_invalidate_dropdown_button(ui_window *window);
// Tab completion of search commands for a key message; modifiers in the shortcut encoding (Ctrl 1,
// Alt 2, Shift 4, Win 8). 1 when it consumed the key.
int ui_complete_search_command(ui_window *window, int modifiers, const MSG *msg);
