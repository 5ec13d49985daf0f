#pragma once
// The result list control. It paints and scrolls nothing yet: it shows an empty area in the
// window colour, and the functions the window calls keep to what an empty list answers.
#include <windows.h>

#include <cstdint>

struct ui_window;

LRESULT CALLBACK listview_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void listview_update_scrollbars(ui_window *window);
void listview_position_header(ui_window *window);
void listview_on_size(ui_window *window);
void listview_invalidate(ui_window *window);
void listview_invalidate_column(ui_window *window, int kind);
void listview_update_row_height(ui_window *window);
void listview_on_wheel(ui_window *window, int delta);
// Scrolls sideways by delta pixels.
void listview_scroll_horizontal(ui_window *window, int delta);
// One step of the thumbnail sizes; each notes the call.
void listview_thumbnails_bigger(ui_window *window);
void listview_thumbnails_smaller(ui_window *window);
// The Explorer setting that hides file names under icons.
int listview_is_icons_only(ui_window *window);
// Focuses a result, with select also selecting only it.
void listview_focus_item(ui_window *window, int32_t index, int select);
void listview_ensure_visible(ui_window *window, int32_t index);
// Ends an in-place rename, keeping nothing.
void listview_end_rename(ui_window *window);
void listview_update_tooltip_font(ui_window *window);
// Stops the sound preview.
void listview_stop_sound(ui_window *window);
void listview_free_paint_buffer(ui_window *window);
// Clears the ghosted results of a Cut.
void listview_clear_ghosts(ui_window *window);

// Column header behaviour still to come: the header's own procedure passes everything on,
// alignment and arrows are drawn as inserted, and widths stay as they are.
LRESULT CALLBACK listview_header_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void listview_header_update_alignment(ui_window *window);
void listview_refresh_sort_arrow(ui_window *window);
void listview_column_set_width(ui_window *window, int kind, int width, int layout);
void ui_size_columns_to_list(ui_window *window);
