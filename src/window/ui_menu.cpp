#include "window/ui_menu.h"

void ui_init_menu_popup(ui_window *, HMENU, int) {}

void ui_on_menu_select(ui_window *, int, int, HMENU) {}

void ui_menu_show_bars_popup(ui_window *, int, int) {}

void ui_status_bar_click(ui_window *, UINT) {}
