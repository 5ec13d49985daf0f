#pragma once
// The menus of a search window. Their items are not built yet: the popups open empty.
#include <windows.h>

struct ui_window;

// Fills a popup of the menu bar as it opens.
void ui_init_menu_popup(ui_window *window, HMENU menu, int position);
// The highlighted item's description in the status bar.
void ui_on_menu_select(ui_window *window, int item, int flags, HMENU menu);
// The small popup with Filters and Preview, at a screen point.
void ui_menu_show_bars_popup(ui_window *window, int x, int y);
// A right click (NM_RCLICK) or double click (NM_DBLCLK) on the status bar.
void ui_status_bar_click(ui_window *window, UINT code);
