#pragma once
// The result list's selection, focus, type-ahead, mouse presses, rubber band, hover, rename and
// tooltips, as the list's window procedure and scrolling reach them. These are plain versions for
// now: each does nothing (the type-ahead takes no character) until that input is built.
#include <windows.h>

#include <cstdint>

struct ui_window;

void listview_on_set_focus(ui_window *window);
void listview_on_kill_focus(ui_window *window);
void listview_on_timer(ui_window *window, UINT_PTR id);
// 1 when the character was taken.
int listview_typeahead_char(ui_window *window, unsigned ch);
void listview_context_menu_key(ui_window *window);
void listview_select_item(ui_window *window, int32_t index);
void listview_deselect_item(ui_window *window, int32_t index);
void listview_select_all(ui_window *window);
// Selects only index; -1 deselects all.
void listview_select_only(ui_window *window, int32_t index);

void listview_on_button_down(ui_window *window, int right, int x, int y, unsigned keys);
void listview_on_lbutton_up(ui_window *window);
void listview_on_double_click(ui_window *window);
void listview_on_hover(ui_window *window);
// Stretches a rubber band in progress to the cursor.
void listview_band_track(ui_window *window);
// Follows the mouse: the hot row, the item under the mouse, the column under it.
void listview_update_hover(ui_window *window);

void listview_begin_rename(ui_window *window);
void listview_position_rename_edit(ui_window *window);
