#pragma once
// Back and Forward through a window's searches, and bookmarks applied to a window.
struct ui_window;
struct bookmark;

// Remembers the window's current search. Nothing is remembered yet.
void ui_goto_history_add(ui_window *window);
// 1 when the window moved to an older (newer) search; there is no history yet, so 0.
int ui_go_back(ui_window *window);
int ui_go_forward(ui_window *window);
// Frees the window's Back/Forward list.
void ui_goto_history_free(ui_window *window);
// Applies a bookmark to the window. Only its source is applied yet, so that a window whose
// bookmark names the index is never left without one.
void ui_apply_bookmark(ui_window *window, const bookmark *mark);
