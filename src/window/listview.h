#pragma once
// The result list: a control of our own over the window's result source. It stores no items: it
// reads only the rows on screen and keeps its state in the window record. Vertical positions
// count rows (details: results, thumbnails: rows of cells), horizontal ones pixels; content
// coordinates are 64-bit so that a list of hundreds of millions of results never wraps.
#include <windows.h>

#include <cstdint>

struct ui_window;

// Kinds of the window's deferred queue that the list adds while the source is busy.
enum : int {
    LISTVIEW_DEFER_VSCROLL = 2,
    LISTVIEW_DEFER_HSCROLL = 3,
    LISTVIEW_DEFER_WHEEL = 4,
    LISTVIEW_DEFER_HWHEEL = 5,
    LISTVIEW_DEFER_HOVER = 7,
    LISTVIEW_DEFER_VPOS = 9,
    LISTVIEW_DEFER_REDRAW = 10,
    LISTVIEW_DEFER_SCROLLBARS = 12,
    LISTVIEW_DEFER_RELAYOUT = 13,
};

// Parts of an item for hit testing and rectangles.
enum : int {
    LISTVIEW_PART_NONE = 0,
    LISTVIEW_PART_ICON = 1,
    LISTVIEW_PART_LABEL = 2,
    LISTVIEW_PART_OTHER = 3,
};

LRESULT CALLBACK listview_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Geometry and the visible range.
int32_t listview_get_top_index(ui_window *window);
int32_t listview_get_vscroll_pos(ui_window *window);
int32_t listview_get_hscroll_pos(ui_window *window);
// The vertical content offset in pixels.
int64_t listview_get_scroll_y(ui_window *window);
// How many results from first are at least partly visible.
int32_t listview_get_visible_count(ui_window *window, int32_t first);
// The visible slots without the cut to the result count.
int32_t listview_get_visible_capacity(ui_window *window);
int32_t listview_get_page_rows(ui_window *window);
int32_t listview_get_count_per_page(ui_window *window);
// The rectangle of a result: the whole row (details) or its cell box (thumbnails).
void listview_get_item_rect(ui_window *window, int32_t index, RECT *out);
// The part is 0 bounds, 1 icon, 2 label or 3 selection bounds; 0 for an index outside the results or
// another part.
int listview_get_item_rect_part(ui_window *window, int32_t index, RECT *out, int part);
// The result whose icon, label or (with full_row_select) row is under a client point, else -1.
int32_t listview_item_at(ui_window *window, int x, int y, int *part);
int32_t listview_thumbnail_index_at(ui_window *window, int x, int y);
// The column kind under client x, -1 none.
int listview_column_at_x(ui_window *window, int x);
// 1 when the keyboard focus is the list or its rename edit.
int listview_has_focus(ui_window *window);
// Thumbnail grid metrics in pixels.
int listview_grid_margin(ui_window *window);       // M, left of the first cell
int listview_grid_gap(ui_window *window);          // G, above each row of cells
int listview_grid_padding_x(ui_window *window);    // P
int listview_grid_padding_y(ui_window *window);    // Py
int listview_thumbnail_width(ui_window *window);   // T
int listview_thumbnail_height(ui_window *window);  // Ty

// Scrolling.
void listview_update_scrollbars(ui_window *window);
void listview_reset_scroll_pos(ui_window *window);
void listview_set_vscroll_pos(ui_window *window, int32_t pos, int end_rename, int update_hover);
void listview_set_hscroll_pos(ui_window *window, int32_t pos, int end_rename, int update_hover);
void listview_scroll_to(ui_window *window, int64_t h, int64_t v, int end_rename, int update_hover);
void listview_scroll_by(ui_window *window, int64_t dx, int64_t dy, int end_rename, int update_hover);
void listview_ensure_visible(ui_window *window, int32_t index, int partial_ok = 0);
void listview_on_vscroll(ui_window *window, int code);
void listview_on_hscroll(ui_window *window, int code);
void listview_on_wheel(ui_window *window, int delta);
// Called with the negated horizontal wheel delta.
void listview_on_hwheel(ui_window *window, int delta);
// The search window's horizontal wheel handler calls this name; it is listview_on_hwheel.
void listview_scroll_horizontal(ui_window *window, int delta);
void listview_position_header(ui_window *window);

// Views and metrics.
void listview_set_view(ui_window *window, int view, int thumbnail_size);
void listview_thumbnails_bigger(ui_window *window);
void listview_thumbnails_smaller(ui_window *window);
void listview_update_row_height(ui_window *window);
void listview_layout_thumbnails(ui_window *window);
void listview_relayout_thumbnails(ui_window *window);
void listview_on_size(ui_window *window);
// Every column at its fit width; with relayout the bars and header follow.
void listview_autosize_columns(ui_window *window, int relayout);
// Drops the loaded thumbnails, asks the source to read its file information again, repaints.
void listview_refresh(ui_window *window);
// Invalidates what changed for each visible result whose file information arrived.
void listview_apply_file_info_changes(ui_window *window);

// Invalidation; nothing for an index outside the results.
void listview_invalidate(ui_window *window);
void listview_invalidate_item(ui_window *window, int32_t index);
void listview_invalidate_row(ui_window *window, int32_t index);
void listview_invalidate_cell(ui_window *window, int32_t index, int kind);
void listview_invalidate_column(ui_window *window, int kind);
void listview_invalidate_item_icon(ui_window *window, int32_t index);

// Explorer settings, cached per window.
int listview_is_one_click(ui_window *window);
// 0 never, 1 always, 2 while under the mouse.
int listview_get_underline_mode(ui_window *window);
int listview_is_icons_only(ui_window *window);

// The cursor over a result in one-click mode, the hand unless a program set another.
HCURSOR listview_get_hot_cursor(ui_window *window);
// Shows the hot cursor when one-click is in force and a result is under the mouse; 1 when it did.
int listview_set_hot_cursor(ui_window *window);

// Middle-button panning ends; 1.
int listview_end_pan(ui_window *window);

// The focus operation every key and click ends in: with select (and select_only, or toggle) the
// selection changes too; reset_type_ahead ends a type-ahead, set_anchor moves the anchor and
// ensure_visible scrolls the result into view. An index past the end is clamped.
void listview_focus_item(ui_window *window, int32_t index, int select, int select_only = 0, int toggle = 0,
                         int reset_type_ahead = 0, int set_anchor = 0, int ensure_visible = 0);
// Focus rules of the list: 1 the most-run result, 2 the last-run, 3 keep the current focus (or the
// top visible row), 5 the first, 6 the last. Before the database is loaded the rule waits.
void ui_focus_result(ui_window *window, int rule);
// Ends a type-ahead: the text is forgotten, the status bar and timer follow.
void listview_type_ahead_reset(ui_window *window);
// Ends an in-place rename: committed (the file renamed on disk) or cancelled.
void listview_end_rename(ui_window *window, int cancel = 0);
void listview_update_tooltip_font(ui_window *window);
// Stops the sound preview ("stop" and "close" of its device).
void listview_stop_sound(ui_window *window);
void listview_free_paint_buffer(ui_window *window);
// Clears the ghosted results of a Cut.
void listview_clear_ghosts(ui_window *window);

// The column header's behaviour.
LRESULT CALLBACK listview_header_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void listview_header_update_alignment(ui_window *window);
void listview_refresh_sort_arrow(ui_window *window);
// A negative width is the fit width; layout 0 skips the list layout.
void listview_column_set_width(ui_window *window, int kind, int width, int layout);
void ui_size_columns_to_list(ui_window *window);
