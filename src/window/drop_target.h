#pragma once
// Drag and drop of the result list: results dragged out as files, and files dragged over the list
// handed to the shell drop target of the result under the cursor.
#include <windows.h>

struct drop_target;
struct ui_window;

// Runs a whole drag of the selected results from a screen point; returns when the drag ends.
void ui_drag_selection(ui_window *window, int x, int y);
// Gives the window's result list a new drop target (revoking an old one): RegisterDragDrop's
// answer, E_OUTOFMEMORY when the target cannot be made.
HRESULT drop_target_register(ui_window *window);
// Revokes the list's drop target and lets go of it; a reference someone else still holds finds
// the window gone.
void drop_target_revoke(ui_window *window);
// Hides or shows the drag image over the list (around the list's own painting).
void drop_target_show_drag_image(drop_target *target, int show);
