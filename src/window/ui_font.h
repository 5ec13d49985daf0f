#pragma once
// A search window's fonts, zoom, wheel actions and reading direction.
#include <windows.h>

struct ui_window;

// The result list font and the metrics that follow from it.
void ui_update_fonts(ui_window *window);
// The search edit and header fonts.
void ui_update_control_fonts(ui_window *window);
// A font of a Fonts and Colors row (CONFIG_FONT_*) over the dialog font; null when the row sets
// neither face nor size, and the dialog font serves.
HFONT ui_create_setting_font(int row);
void ui_set_zoom(ui_window *window, int zoom);
// 1 when the wheel was used.
int ui_on_mouse_wheel(ui_window *window, unsigned keys, int delta);
// direction above 0 right to left, else left to right; action bit 1 the keyboard layout, bit 2
// the window's layout.
void ui_set_reading_direction(ui_window *window, int direction, int action);
