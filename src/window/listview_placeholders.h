#pragma once
// Result list behaviour the search loop calls and the list does not have yet. Each function here
// is an interim version that only notes its call (db_interim_log) or keeps what it was given, so
// that the window's side can be run and checked now; the list's own modules replace them.
#include <cstdint>

struct ui_window;

// Focus rules of the list: 1 the most-run result, 3 keep the current focus (or the top visible
// row).
void ui_focus_result(ui_window *window, int rule);
// Details (0) or thumbnails (1) at a size; keeps both in the record.
void listview_set_view(ui_window *window, int view, int thumbnail_size);
// Scrolls the list to the top and the left and positions the header.
void listview_scroll_reset(ui_window *window);
// The first visible result and how many result rows the list shows; 0, or what a test preset.
int32_t listview_get_top_index(ui_window *window);
int32_t listview_get_visible_capacity(ui_window *window);
void listview_update_hover(ui_window *window);
void listview_set_hot_cursor(ui_window *window);
void listview_band_refresh(ui_window *window);
// Redraws the results whose file information changed.
void listview_apply_file_info_changes(ui_window *window);
// Forgets what was typed into the list.
void listview_type_ahead_reset(ui_window *window);
// Moves the rename edit onto its result, which new results may have moved.
void listview_place_rename_edit(ui_window *window);

// What the list held back while the source was busy, played back once it is ready.
void listview_on_focus_change(ui_window *window, int got_focus);
void listview_on_vscroll(ui_window *window, int code);
void listview_on_hscroll(ui_window *window, int code);
void listview_on_mouse_wheel(ui_window *window, int delta);
void listview_on_mouse_hwheel(ui_window *window, int delta);
void listview_on_mouse_hover(ui_window *window);
void listview_set_vscroll_pos(ui_window *window, intptr_t position, intptr_t flag);
void listview_on_timer(ui_window *window, intptr_t id);
void listview_layout_thumbnails(ui_window *window);

// Opens the selection with a command (null: the default verb) or a file name; with close the
// window closes afterwards.
void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close);
