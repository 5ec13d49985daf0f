#pragma once
// Result list behaviour the search loop calls and the list does not have yet. Each function here
// is an interim version that only notes its call (db_interim_log) or keeps what it was given, so
// that the window's side can be run and checked now; the list's own modules replace them.
#include <cstdint>

struct ui_window;

// The shell context menu of the selection at a screen point: shown (verb null, invoke default
// 0), one verb invoked, or the menu's default item invoked.
void ui_context_menu(ui_window *window, int x, int y, const char *verb, int invoke_default);
// Runs a whole drag of the selected results from a screen point; returns when it ends.
void ui_drag_selection(ui_window *window, int x, int y);
