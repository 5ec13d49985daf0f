#pragma once
// Internals of the search-history drop-down reached by its tests.
#include <windows.h>

#include <cstdint>

struct ui_window;

// The highlight after a step (-1 up, +1 down, -count page up, +count page down) over count
// entries from old (-1 none); -1 is the typed text.
int _search_history_dropdown_step(int count, int old, int step);
// Rows to scroll (positive: down) for a wheel delta, with lines per notch held to 1..visible;
// the part of a notch not yet scrolled stays in remainder.
int _search_history_dropdown_wheel(int32_t *remainder, int delta, int lines, int visible);
// Places and fills the open list for its entries, or closes it when none is left.
void _search_history_dropdown_layout(ui_window *window);
// The loop's look at each message; 1 when the message was used up.
int _search_history_dropdown_filter(ui_window *window, MSG *msg);
void _search_history_dropdown_set_highlight(ui_window *window, int index, int put_text);
void _search_history_dropdown_scroll_to(ui_window *window, int position);
void _search_history_dropdown_run_highlighted(ui_window *window);
LRESULT CALLBACK _search_history_dropdown_list_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _search_history_dropdown_border_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
