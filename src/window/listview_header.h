#pragma once
// The result list's column header: one item per shown column, whose lParam is
// the column kind, so that kinds stay fixed while the user reorders, resizes,
// shows and hides columns. The rest of the window finds a column through the
// window's column map (kind to item index).
#include <windows.h>

#include <cstdint>

struct ui_window;

// Creates the header control inside the result list (hidden in thumbnails
// view), subclassed.
void listview_header_create(ui_window *window);
// Inserts the columns in the layout of the window it is made from, or in the
// configured one when there is none. Name is always shown.
void listview_header_fill(ui_window *window, ui_window *from);

// Inserts a header item for a kind. A width outside 1..65535 is the default
// width; a negative position appends; layout also lays the list out again.
void listview_column_insert(ui_window *window, int kind, int width, int position, int layout);
// Rebuilds the column map from the header's items.
void listview_header_update_map(ui_window *window);
int listview_header_get_count(ui_window *window);
// The kind of a header item, -1 on failure.
int listview_header_get_column(ui_window *window, int item);
// The kind shown at a display position, -1 on failure.
int listview_header_get_column_at_order(ui_window *window, int order);

// 1 when the kind has a header item.
int listview_column_is_visible(ui_window *window, int kind);
// The item's rectangle; all zero and 0 when hidden or when the header cannot
// tell.
int listview_column_get_rect(ui_window *window, int kind, RECT *out);
// 0 when hidden.
int listview_column_get_width(ui_window *window, int kind);
// The display position; the kind itself when hidden or when the header cannot
// tell.
int listview_column_get_order(ui_window *window, int kind);
// The widths of all shown columns together.
int listview_get_total_column_width(ui_window *window);
// 1 when the kind's header item and cells carry the right-alignment flag in
// this window.
int listview_column_is_right_aligned(ui_window *window, int kind);

// Shows the sort arrow on kind and keeps kind and direction; with run the
// source sorts as well.
void listview_set_sort(ui_window *window, int kind, int ascending, int run);
// Forgets every measured cell width.
void listview_clear_fit_widths(ui_window *window);

// Shows a hidden column at its built-in width and configured position, or hides a shown one;
// Name stays.
void listview_column_toggle(ui_window *window, int kind);
// The header-click rule: the current column flips, another starts in its first-click direction.
void listview_sort_by_column(ui_window *window, int kind);
// A width the header reports changed (by the user or by a program).
void listview_column_width_changed(ui_window *window, int kind, int width);
// The header's notifications to the list; 0.
LRESULT listview_header_notify(ui_window *window, NMHDR *header);
