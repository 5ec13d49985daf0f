#pragma once
// The preview pane beside the result list: the focused file shown by the preview handler
// registered for its type, or as a large shell thumbnail loaded on a worker thread, with a
// draggable splitter between list and pane.
#include <windows.h>

struct ui_window;

// Creates (on) or destroys the pane; nothing when it already is so.
void preview_pane_show(ui_window *window, int on);
// Previews the focused result; nothing when it is the file shown, unless forced.
void preview_pane_update(ui_window *window, int force = 0);
// Ends the active preview.
void preview_unload(ui_window *window);
// Moves the keyboard focus into the preview.
void preview_focus(ui_window *window);
// Keeps the splitter within the client area.
void preview_clamp_splitter(ui_window *window);
// Client width minus the splitter position, at least the splitter's width; 0 without a pane.
int preview_get_width(ui_window *window);
// Sets the requested splitter position (not below 0), lays out and redraws.
void preview_set_splitter(ui_window *window, int x);
// Moves the pane.
void preview_pane_place(ui_window *window, int x, int y, int width, int height);
// Mirrors the pane with its window and shows the preview again in it.
void preview_pane_set_layout(ui_window *window);
// 1 (and the hover flag set) when client x lies on the splitter.
int preview_splitter_hit_test(ui_window *window, int x);
// One message of a splitter drag, grab offset = press x - splitter; 0 ends the drag.
int preview_splitter_drag_message(ui_window *window, MSG *msg, int offset);
// The preview handler registered for the file's type; false when there is none.
int preview_get_handler_clsid(const char *path, CLSID *out);
