#pragma once
// The result list's selection, focus, type-ahead, mouse presses, rubber band, hover, rename,
// tooltips and sound preview, as the list's window procedure, the commands and scrolling reach
// them. Selection itself lives in the result source; these keep the screen, the status bar, the
// preview pane and accessibility clients told of each change.
#include <windows.h>

#include <cstdint>

struct ui_window;

// Timers of the result list (SetTimer on the list window).
enum : UINT_PTR {
    LISTVIEW_TIMER_TYPE_AHEAD = 0,   // the type-ahead ends 3000 ms after the last character
    LISTVIEW_TIMER_SLOW_CLICK = 1,   // a slow second click renames after the double-click time
    LISTVIEW_TIMER_BAND = 2,         // the band follows the cursor while auto_scroll_view is on
    LISTVIEW_TIMER_DRAG_DELAY = 3,   // an OLE drag waits near an edge before scrolling
    LISTVIEW_TIMER_DRAG_REPEAT = 4,  // then scrolls at the repeat rate
};
constexpr UINT LISTVIEW_TYPE_AHEAD_MS = 3000;
constexpr UINT LISTVIEW_BAND_MS = 20;

// Mouse key flags as the mouse messages carry them.
constexpr unsigned LISTVIEW_KEY_SHIFT = MK_SHIFT, LISTVIEW_KEY_CONTROL = MK_CONTROL;

// Selection primitives.
void listview_select_item(ui_window *window, int32_t index);
void listview_deselect_item(ui_window *window, int32_t index);
void listview_toggle_item(ui_window *window, int32_t index);
// Selects only index; -1 deselects all (and stops the sound preview).
void listview_select_only(ui_window *window, int32_t index);
void listview_select_all(ui_window *window);
void listview_invert_selection(ui_window *window);
// a and b in any order.
void listview_select_range(ui_window *window, int32_t a, int32_t b, int clear_others);
// From the anchor (set to index when unset) to index.
void listview_extend_selection(ui_window *window, int32_t index, int clear_others);
void listview_ghost_selection(ui_window *window);

// Focus messages, timers, type-ahead and the keyboard's context menu.
void listview_on_set_focus(ui_window *window);
void listview_on_kill_focus(ui_window *window);
void listview_on_timer(ui_window *window, UINT_PTR id);
// 1 when the character was taken.
int listview_typeahead_char(ui_window *window, unsigned ch);
void listview_context_menu_key(ui_window *window);
// The list's own popup (view, sort, direction, refresh) at a screen point.
void listview_show_popup(ui_window *window, int x, int y);

// Mouse input.
// Right button: nothing with exactly Ctrl held, else select only. Left: Ctrl toggles and moves
// the focus, Shift keeps the anchor, neither selects only.
void listview_click_select(ui_window *window, int32_t index, int right, unsigned keys);
void listview_on_button_down(ui_window *window, int right, int x, int y, unsigned keys);
void listview_on_lbutton_up(ui_window *window, int x, int y);
void listview_on_button_up(ui_window *window, int x, int y);
// 1 to continue the press, 0 when a drag was started.
int listview_on_capture_move(ui_window *window, int x, int y);
// 1 when the press loop goes on after the message.
int listview_capture_filter(ui_window *window, MSG *msg);
void listview_on_double_click(ui_window *window, int x, int y);
void listview_open_at(ui_window *window, int x, int y);
// 1 when the path under the point was opened.
int listview_open_path_on_double_click(ui_window *window, int x, int y);
void listview_on_hover(ui_window *window);
// Follows the mouse: the hot row, the item under the mouse, the column under it.
void listview_update_hover(ui_window *window);

// The rubber band, in 64-bit content coordinates.
void listview_set_band_rect(ui_window *window, int64_t left, int64_t top, int64_t right, int64_t bottom,
                            int select, int shift, int ctrl);
// Stretches a band in progress to a client point, or to the cursor.
void listview_band_track(ui_window *window, int x, int y);
void listview_band_track(ui_window *window);
// New results are laid under a band in progress.
void listview_band_refresh(ui_window *window);
// The band cache: the translucent band's drawing surface and the name widths a band measured,
// both kept for one press.
void listview_band_cache_free(ui_window *window);

// Help for an OLE drag over the list.
void listview_set_drop_highlight(ui_window *window, int32_t index);
// With query_only, 1 when the drag point lies in an edge zone; otherwise one scroll step, 0.
int listview_drag_auto_scroll(ui_window *window, int query_only);

// In-place rename.
// Returns when the rename has ended.
void listview_begin_rename(ui_window *window);
void listview_position_rename_edit(ui_window *window);
// 1 when the key was handled.
// Up and Down not taken become Left and Right in msg.
int listview_rename_edit_key(ui_window *window, MSG *msg);
// 1 when the key was taken.
int listview_rename_next(ui_window *window, int up);

// Tooltips.
void listview_update_tooltip(ui_window *window, int32_t hot_row, int32_t item, int column);
void listview_create_tooltip(ui_window *window);
int listview_is_cell_text_cut(ui_window *window, int kind, int32_t index);

// The sound preview of the focused result.
void listview_play_sound(ui_window *window, int32_t index);
