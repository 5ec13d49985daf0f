#pragma once
// The preview pane beside the result list. It never opens yet: a window shows no preview, and
// the pane's functions answer for a hidden pane.
#include <windows.h>

struct ui_window;

void preview_pane_show(ui_window *window, int on);
// Gives the keyboard focus to the preview handler's window.
void preview_focus(ui_window *window);
// Keeps the splitter within the client area.
void preview_clamp_splitter(ui_window *window);
// The pane's width; 0 while hidden.
int preview_get_width(ui_window *window);
void preview_set_splitter(ui_window *window, int x);
// Moves the pane.
void preview_pane_place(ui_window *window, int x, int y, int width, int height);
// Loads the preview of the focused result.
void preview_pane_update(ui_window *window);
// Mirrors the pane with its window.
void preview_pane_set_layout(ui_window *window);
// 1 when client x lies on the splitter.
int preview_splitter_hit_test(ui_window *window, int x);
// One message of a splitter drag; 0 ends the drag.
int preview_splitter_drag_message(ui_window *window, MSG *msg, int offset);
