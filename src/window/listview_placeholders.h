#pragma once
// Result list behaviour the search loop calls and the list does not have yet. Each function here
// is an interim version that only notes its call (db_interim_log) or keeps what it was given, so
// that the window's side can be run and checked now; the list's own modules replace them.
#include <cstdint>

struct ui_window;

// Focus rules of the list: 1 the most-run result, 3 keep the current focus (or the top visible
// row).
void ui_focus_result(ui_window *window, int rule);
// Redraws the rubber band over the new results.
void listview_band_refresh(ui_window *window);
// Forgets what was typed into the list.
void listview_type_ahead_reset(ui_window *window);
// Opens the selection with a command (null: the default verb) or a file name; with close the
// window closes afterwards.
void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close);
// The shell context menu of the selection at a screen point: shown (verb null, invoke default
// 0), one verb invoked, or the menu's default item invoked.
void ui_context_menu(ui_window *window, int x, int y, const char *verb, int invoke_default);
// Sets the anchor to index when none is set, then selects from the anchor to index; with
// clear_others the rest of the selection goes.
void listview_extend_selection(ui_window *window, int32_t index, int clear_others);
// Inverts the selection of every result.
void listview_invert_selection(ui_window *window);
// Deselects a selected result, else selects it.
void listview_toggle_item(ui_window *window, int32_t index);
// Runs a whole drag of the selected results from a screen point; returns when it ends.
void ui_drag_selection(ui_window *window, int x, int y);
