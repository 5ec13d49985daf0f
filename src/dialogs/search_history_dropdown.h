#pragma once
// The search-history drop-down under a window's search edit: earlier searches offered while the
// user types, or the whole history from the edit's drop-down button. The focus stays in the edit;
// the list runs a message loop of its own that watches every message of the thread.
struct ui_window;
struct search_history_suggestions;

// Shows a copy of the suggestions, or with none the whole history, and returns once the list has
// closed. An open list is closed first; an empty history shows nothing. from_button draws the
// edit's drop-down button held while the list is up; while_typing marks a list opened by typing.
void search_history_dropdown_show(ui_window *window, search_history_suggestions *suggestions, int from_button,
                                  int while_typing);
// Refilters the open list for the edit's text; 1 while the list is still shown.
int search_history_dropdown_update(ui_window *window);
// Closes the window's list; 1 when one was open. restore puts the typed text back into the edit;
// without it an entry shown in the edit becomes the window's search (run, not committed).
int search_history_dropdown_close(ui_window *window, int restore);
// Completes the edit's text from the history, or offers the candidates.
void search_history_dropdown_auto_complete(ui_window *window);
// Height of one suggestion row: the search edit's text height and a little room.
int search_history_dropdown_item_height(ui_window *window);
// The order setting of the whole-history list (whole 1) or of the suggestions, a value outside
// the three orders read as its default.
int search_history_dropdown_sort(int whole);
