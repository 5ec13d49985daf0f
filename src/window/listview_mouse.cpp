// Mouse presses, hover and the rubber band of the result list: placeholders that do nothing yet.
#include "window/listview_input.h"

void listview_on_button_down(ui_window *, int, int, int, unsigned) {}

void listview_on_lbutton_up(ui_window *) {}

void listview_on_double_click(ui_window *) {}

void listview_on_hover(ui_window *) {}

void listview_band_track(ui_window *) {}

void listview_update_hover(ui_window *) {}
