#pragma once
// The menus of a search window: the menu bar's seven popups, rebuilt each time one opens, the
// help text of the highlighted item, the status bar's popup and double clicks, and the small
// popup for the filters bar and the preview pane.
#include <windows.h>
#include <commctrl.h>

struct ui_window;

// Fills a popup of the menu bar as it opens; any other popup is left alone.
void ui_init_menu_popup(ui_window *window, HMENU menu, int position);
// The highlighted item's description in the status bar (WM_MENUSELECT's item and flags).
void ui_on_menu_select(ui_window *window, int item, int flags, HMENU menu);
// Replaces the status help text with a copy (null clears it) and refreshes the status text.
void ui_set_status_help_text(ui_window *window, const char *text);
// The small popup with Filters and Preview, at a screen point; (-1, -1) at the window's corner.
void ui_menu_show_bars_popup(ui_window *window, int x, int y);
// A right click (NM_RCLICK) or double click (NM_DBLCLK) on the status bar; the notification's
// answer.
LRESULT ui_status_bar_click(ui_window *window, const NMHDR *header);
// The View and Sort by submenus' items, also for the result list's own popup.
void ui_menu_fill_view(ui_window *window, HMENU menu);
void ui_menu_fill_sort_by(ui_window *window, HMENU menu);
// Whether a File menu item governed by a show setting appears. Values: 0 hidden, 1 shown, 3 only
// while Shift is held; 2, negative and above 3 give the item's default: 0 hidden, 1 shown, 2
// shown before Windows version 6.
int ui_menu_show_setting(int value, int shift, int windows_major, int default_rule);
// The default rules of the show settings.
enum : int { UI_SHOW_HIDDEN = 0, UI_SHOW_SHOWN = 1, UI_SHOW_BEFORE_VISTA = 2 };
// Whether Paste is offered: files on the clipboard and a folder to paste them into.
int ui_can_paste(ui_window *window);
