#pragma once
// The search-history drop-down under a window's search edit.
struct ui_window;
struct search_history_suggestions;

// Shows the drop-down with suggestions (null: the whole history). Only notes the call yet.
void search_history_dropdown_show(ui_window *window, search_history_suggestions *suggestions, int from_button,
                                  int while_typing);
// Refilters the open drop-down. Only notes the call yet.
void search_history_dropdown_update(ui_window *window);
// Closes the window's drop-down when it is open. None opens yet, so there is nothing to close.
void search_history_dropdown_close(ui_window *window, int flag);
// Completes the search text from the history. Only notes the call yet.
void search_history_dropdown_auto_complete(ui_window *window);
// Height of one suggestion row: the search edit's text height and a little room.
int search_history_dropdown_item_height(ui_window *window);
