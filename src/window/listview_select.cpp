// Selection, focus and type-ahead of the result list. The selection lives in the result source;
// each change here repaints only the rows whose look changes, tells the window (status bar, sizes,
// preview) and then accessibility clients.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "services/command_ids.h"
#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

namespace {

// The type-ahead text is one block of this size; the text stays one byte shorter, so that
// LVM_GETISEARCHSTRING never answers more than a caller's MAX_PATH block holds.
constexpr int32_t TYPE_AHEAD_SIZE = 260;

// Scales a length written for 96 dpi to the current dpi, dropping the fraction: 4 units are 6
// pixels at 144 dpi.
int _ux(int units)
{
    return units * os_dpi_x / 96;
}

// Children are numbered from 1, so callers pass the result index plus 1; 0 is CHILDID_SELF, the
// list itself.
void _notify(ui_window *window, DWORD event, LONG child)
{
    os_NotifyWinEvent(event, window->list, OBJID_CLIENT, child);
}

// Repaints each visible result for which test holds.
template <class Test> void _repaint_visible(ui_window *window, Test test)
{
    // The tests read the selection or ghost state as it is now. Callers about to change that state
    // must therefore run this first, while the rows that will look different can still be told
    // apart.
    int32_t top = listview_get_top_index(window);
    int32_t end = top + listview_get_visible_count(window, top);
    for (int32_t index = top; index < end; index++)
        if (test(index)) listview_invalidate_item(window, index);
}

void _repaint_visible_selected(ui_window *window)
{
    _repaint_visible(window, [&](int32_t i) { return result_source_is_result_selected(window, i) != 0; });
}

// What follows a result newly selected: its row, the window, and accessibility.
void _selected(ui_window *window, int32_t index)
{
    listview_invalidate_item(window, index);
    ui_on_selection_changed(window);
    // A lone selected result is announced as the selection, a further one as an addition to it.
    _notify(window,
            result_source_get_selection_count(window) == 1 ? EVENT_OBJECT_SELECTION
                                                           : EVENT_OBJECT_SELECTIONADD,
            index + 1);
}

// Bulk changes end here with a single event on the list itself, instead of one for each row.
void _selection_within(ui_window *window)
{
    ui_on_selection_changed(window);
    _notify(window, EVENT_OBJECT_SELECTIONWITHIN, CHILDID_SELF);
}

bool _typing(ui_window *window)
{
    // The text block exists exactly while type-ahead text is being collected, so the pointer
    // doubles as the state.
    return window->type_ahead != nullptr;
}

}  // namespace

void listview_select_item(ui_window *window, int32_t index)
{
    // When the source reports no change there is no repaint, no window update and no event.
    if (result_source_select_result(window, index)) _selected(window, index);
}

void listview_deselect_item(ui_window *window, int32_t index)
{
    if (!result_source_deselect_result(window, index)) return;
    listview_invalidate_item(window, index);
    ui_on_selection_changed(window);
    _notify(window, EVENT_OBJECT_SELECTIONREMOVE, index + 1);
}

void listview_toggle_item(ui_window *window, int32_t index)
{
    if (result_source_is_result_selected(window, index))
        listview_deselect_item(window, index);
    else
        listview_select_item(window, index);
}

// Makes index the whole selection, or clears the selection when index is -1. Other selected rows
// are repainted before the source forgets them, and accessibility gets one event however many rows
// change.
void listview_select_only(ui_window *window, int32_t index)
{
    _repaint_visible(window,
                     [&](int32_t i) { return i != index && result_source_is_result_selected(window, i); });
    result_source_deselect_all(window);
    if (index == -1) {
        // Nothing is selected any more: nothing should go on playing.
        listview_stop_sound(window);
    } else {
        result_source_select_result(window, index);
        listview_invalidate_item(window, index);
    }
    _selection_within(window);
}

void listview_select_all(ui_window *window)
{
    SetFocus(window->list);
    // Rows already selected keep their look, so only the others are repainted.
    _repaint_visible(window, [&](int32_t i) { return !result_source_is_result_selected(window, i); });
    result_source_select_all(window);
    _selection_within(window);
}

void listview_invert_selection(ui_window *window)
{
    SetFocus(window->list);
    // Each visible row changes sides, so the test accepts them all.
    _repaint_visible(window, [](int32_t) { return true; });
    result_source_invert_all_selection(window);
    _selection_within(window);
}

// Selects everything between a and b, given in either order, both ends included: 7 and 3 select 5
// results from 3 on. With clear_others set, results outside the range lose their selection.
void listview_select_range(ui_window *window, int32_t a, int32_t b, int clear_others)
{
    int32_t first = std::min(a, b), last = std::max(a, b);
    _repaint_visible(window, [&](int32_t i) {
        bool selected = result_source_is_result_selected(window, i) != 0;
        // Inside the range only unselected rows change; outside it only selected ones, and only
        // when the others are cleared. Rows that are deselected and selected again below are not
        // repainted.
        return (i >= first && i <= last) ? !selected : (clear_others && selected);
    });
    if (clear_others) result_source_deselect_all(window);
    result_source_select_range(window, first, last - first + 1);
    _selection_within(window);
}

// Selects from the anchor to index. The anchor stays put, so repeated calls pivot around it: with
// anchor 4, index 9 selects 4 to 9, and index 2 with clear_others then selects 2 to 4. Without an
// anchor, index becomes one and is selected alone.
void listview_extend_selection(ui_window *window, int32_t index, int clear_others)
{
    if (result_source_itemref_get(window, UI_ITEMREF_ANCHOR) == -1)
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, index);
    if (index == -1) return;
    listview_select_range(window, result_source_itemref_get(window, UI_ITEMREF_ANCHOR), index, clear_others);
}

void listview_ghost_selection(ui_window *window)
{
    // The ghosts are about to become the present selection, so only rows where the two states
    // differ will look different.
    _repaint_visible(window, [&](int32_t i) {
        return (result_source_is_ghost_result(window, i) != 0) !=
               (result_source_is_result_selected(window, i) != 0);
    });
    result_source_ghost_selection(window);
}

void listview_clear_ghosts(ui_window *window)
{
    _repaint_visible(window, [&](int32_t i) { return result_source_is_ghost_result(window, i) != 0; });
    result_source_clear_ghosts(window);
}

// The common path for moving the focus, with the flags choosing what goes along: selection,
// type-ahead reset, anchor and scrolling. On an empty list it returns before doing any of it. An
// index out of range ends up focused on the nearest result.
void listview_focus_item(ui_window *window, int32_t index, int select, int select_only, int toggle,
                         int reset_type_ahead, int set_anchor, int ensure_visible)
{
    int32_t count = result_source_get_result_count(window);
    if (count <= 0) return;
    if (reset_type_ahead) listview_type_ahead_reset(window);
    // With toggle the selection is cleared entirely, so that the toggle further down finds index
    // unselected and selects it. Selecting index here would make that toggle undo it.
    if (select && select_only) listview_select_only(window, toggle ? -1 : index);
    index = std::clamp(index, 0, count - 1);
    // A missing anchor is set even when the caller did not ask, so a later range selection has a
    // starting point.
    if (set_anchor || result_source_itemref_get(window, UI_ITEMREF_ANCHOR) == -1)
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, index);
    if (ensure_visible) listview_ensure_visible(window, index, 0);
    int32_t old = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    // Repaint, stored index and accessibility event are needed only when the focus really moves;
    // selection, preview and sound below are handled either way.
    if (old != index) {
        listview_invalidate_item(window, old);
        result_source_itemref_set(window, UI_ITEMREF_FOCUS, index);
        window->last_focus_index = index;
        listview_invalidate_item(window, index);
        _notify(window, EVENT_OBJECT_FOCUS, index + 1);
    }
    if (select) {
        if (toggle)
            listview_toggle_item(window, index);
        else
            listview_select_item(window, index);
    }
    // A rename waiting on a slow click is called off, since the click it came from no longer
    // stands for the current focus.
    KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
    window->list_slow_click_timer = 0;
    preview_pane_update(window);
    if (winmm) listview_play_sound(window, index);
}

// Focuses the result a rule picks. Before the database is loaded the rule is only remembered in
// pending_focus_rule; once loaded, the pending rule is cleared, even if the list turns out empty.
void ui_focus_result(ui_window *window, int rule)
{
    if (!result_source_is_db_loaded(window)) {
        window->pending_focus_rule = rule;
        return;
    }
    window->pending_focus_rule = 0;
    int32_t count = result_source_get_result_count(window);
    if (count <= 0) return;
    int32_t target = -1;
    switch (rule) {
    case 1: target = result_source_get_top_run_result_index(window); break;
    case 2: target = result_source_get_last_run_result_index(window); break;
    case 3: target = result_source_itemref_get(window, UI_ITEMREF_FOCUS); break;
    case 5: target = 0; break;
    case 6: target = count - 1; break;
    default: break;
    }
    // Serves rules without a case as well as those whose result was not found: the first row in
    // view is taken, held within the list.
    if (target < 0 || target >= count) target = std::min(listview_get_top_index(window), count - 1);
    if (rule == 3) {
        // Keeps what the user selected: the focus is only shown.
        listview_focus_item(window, target, result_source_get_selection_count(window) == 0, 0, 0, 0, 0, 1);
        return;
    }
    listview_focus_item(window, target, 1, 1, 0, 0, 1, 1);
}

// Drops the typed text, its timer and a waiting high surrogate. The status text is refreshed only
// if there was text to drop, so calling this at any time is cheap.
void listview_type_ahead_reset(ui_window *window)
{
    window->type_ahead_high_surrogate = 0;
    if (window->list) KillTimer(window->list, LISTVIEW_TIMER_TYPE_AHEAD);
    if (!_typing(window)) return;
    mem_free(window->type_ahead);
    window->type_ahead = nullptr;
    window->type_ahead_length = window->type_ahead_size = 0;
    ui_update_status_text(window);
}

void listview_on_set_focus(ui_window *window)
{
    // While the source is busy the event is queued and handled later, because what follows reads
    // and changes its item references.
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, UI_DEFERRED_SET_FOCUS, 0, 0);
        return;
    }
    search_history_add(window->search ? window->search : "");
    ui_goto_history_add(window);
    // A list entered without a focused result gets one, the first row in view, as focus and anchor
    // but without selecting it.
    if (result_source_itemref_get(window, UI_ITEMREF_FOCUS) == -1)
        listview_focus_item(window, listview_get_top_index(window), 0, 0, 0, 1, 1, 1);
    listview_invalidate_item(window, result_source_itemref_get(window, UI_ITEMREF_FOCUS));
    window->last_focus = window->list;
    // Selected rows are drawn again because the list's focus has changed; listview_on_kill_focus
    // does the same.
    _repaint_visible_selected(window);
}

void listview_on_kill_focus(ui_window *window)
{
    // Deferred like the gain of focus, so a band in progress also stays as it is until the queued
    // event is handled.
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, UI_DEFERRED_KILL_FOCUS, 0, 0);
        return;
    }
    if (window->list_capture == 1 || window->list_capture == 2) {
        // A band without the focus cannot go on: it ends as Escape ends it.
        window->list_capture = 0;
        KillTimer(window->list, LISTVIEW_TIMER_BAND);
        window->list_band_timer = 0;
        listview_set_band_rect(window, 0, 0, 0, 0, 1, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
        listview_update_hover(window);
        listview_band_cache_free(window);
    }
    listview_invalidate_item(window, result_source_itemref_get(window, UI_ITEMREF_FOCUS));
    _repaint_visible_selected(window);
}

void listview_on_timer(ui_window *window, UINT_PTR id)
{
    if (result_source_is_busy(window)) {
        ui_deferred_queue_add(window, UI_DEFERRED_TIMER, (intptr_t)id, 0);
        return;
    }
    switch (id) {
    case LISTVIEW_TIMER_TYPE_AHEAD: listview_type_ahead_reset(window); break;
    case LISTVIEW_TIMER_SLOW_CLICK: {
        // KillTimer does not remove a WM_TIMER already in the queue. The flag tells such a late
        // message from one still wanted; the cases below check theirs for the same reason.
        if (!window->list_slow_click_timer) break;
        KillTimer(window->list, LISTVIEW_TIMER_SLOW_CLICK);
        window->list_slow_click_timer = 0;
        int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        // The list must still have the focus and its focused result must still be selected. An
        // in-place rename runs its own message loop, so this call returns only when the rename is
        // over.
        if (listview_has_focus(window) && focused >= 0 && result_source_is_result_selected(window, focused))
            listview_begin_rename(window);
        break;
    }
    case LISTVIEW_TIMER_BAND:
        if (window->list_band_timer && (window->list_capture == 1 || window->list_capture == 2))
            listview_band_track(window);
        break;
    // The delay fires once and hands over to the repeating timer. The first scroll step is made
    // right here, so it does not wait for another interval.
    case LISTVIEW_TIMER_DRAG_DELAY: {
        if (!window->list_scroll_timer) break;
        KillTimer(window->list, LISTVIEW_TIMER_DRAG_DELAY);
        window->list_scroll_timer = 0;
        int64_t rate = auto_scroll_repeat_rate;
        // Thumbnail cells are taller than rows, so the interval grows in proportion: 50 ms with
        // cells of 160 and rows of 20 becomes 400 ms. The 64-bit product cannot overflow on int
        // operands, and the timer gets at least 1 ms.
        if (window->view == 1 && window->row_height > 0)
            rate = rate * window->cell_height / window->row_height;
        SetTimer(window->list, LISTVIEW_TIMER_DRAG_REPEAT, (UINT)std::max<int64_t>(rate, 1), nullptr);
        window->list_autoscroll_running = 1;
        listview_drag_auto_scroll(window, 0);
        break;
    }
    case LISTVIEW_TIMER_DRAG_REPEAT:
        if (window->list_autoscroll_running) listview_drag_auto_scroll(window, 0);
        break;
    default: break;
    }
}

// Takes one WM_CHAR code unit, extends or shortens the typed text and focuses the nearest match.
// Returns 1 when the character was used and 0 when the caller may treat it as something else, as
// with Ctrl or Alt held or a control character other than Backspace.
int listview_typeahead_char(ui_window *window, unsigned ch)
{
    // A character outside the BMP comes as two WM_CHARs, its high surrogate first: that waits for
    // the low one. A half without its other half is no character and is dropped.
    wchar_t high = window->type_ahead_high_surrogate;
    window->type_ahead_high_surrogate = 0;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return 0;
    bool low = ch >= 0xDC00 && ch <= 0xDFFF;
    if (ch >= 0xD800 && ch <= 0xDBFF) {
        window->type_ahead_high_surrogate = (wchar_t)ch;
        return 1;
    }
    if (low && !high) return 1;
    if (ch < 32 && ch != VK_BACK) return 0;
    // Before any text is typed, Space and Backspace are left to the caller; after that they belong
    // to the text.
    if ((ch == VK_BACK || ch == ' ') && !_typing(window)) return 0;
    if (ch == VK_BACK) {
        // The last character goes whole: back over its continuation bytes to its lead byte.
        int32_t length = window->type_ahead_length;
        while (length > 0 && ((unsigned char)window->type_ahead[length - 1] & 0xC0) == 0x80) length--;
        window->type_ahead_length = length > 0 ? length - 1 : 0;
        // Erasing the last character ends type-ahead altogether, without a search for empty text.
        if (window->type_ahead_length == 0) {
            listview_type_ahead_reset(window);
            return 1;
        }
        window->type_ahead[window->type_ahead_length] = 0;
    } else {
        if (!_typing(window)) {
            window->type_ahead = (char *)mem_alloc(TYPE_AHEAD_SIZE);
            window->type_ahead_size = TYPE_AHEAD_SIZE;
            window->type_ahead_length = 0;
            window->type_ahead[0] = 0;
            window->type_ahead_beeped = 0;
            // The search starts behind the focused result, wrapping at the end: focus 4 of 10
            // gives 5, focus 9 gives 0. It is fixed when typing begins, so further letters narrow
            // the match from the same place instead of moving on with each key.
            int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
            result_source_itemref_set(window, UI_ITEMREF_TYPE_AHEAD,
                                      focused >= 0 && focused + 1 < result_source_get_result_count(window)
                                          ? focused + 1
                                          : (focused >= 0 ? 0 : -1));
        }
        // A low surrogate is joined with the high one kept from the previous call, so D83D and
        // DE00 are converted together into 4 bytes; converted singly, neither would be a
        // character.
        wchar_t wide[2] = {low ? high : (wchar_t)ch, (wchar_t)ch};
        char bytes[8];
        int n = WideCharToMultiByte(CP_UTF8, 0, wide, low ? 2 : 1, bytes, sizeof(bytes), nullptr, nullptr);
        // A character that would pass the cap is left out; the search below still runs.
        if (n > 0 && window->type_ahead_length + n < TYPE_AHEAD_SIZE) {
            memcpy(window->type_ahead + window->type_ahead_length, bytes, (size_t)n);
            window->type_ahead_length += n;
            window->type_ahead[window->type_ahead_length] = 0;
        }
    }
    // Without a focused result the reference is -1, and the search starts at 0.
    int32_t start = std::max(result_source_itemref_get(window, UI_ITEMREF_TYPE_AHEAD), 0);
    int32_t match = result_source_find_nearest_string_match_result(window, window->type_ahead,
                                                                   window->type_ahead_length, start);
    if (match >= 0) {
        // Type-ahead must not be reset here, or the first match would throw away the text being
        // typed.
        listview_focus_item(window, match, 1, 1, 0, 0, 1, 1);
        window->type_ahead_beeped = 0;
    } else if (!window->type_ahead_beeped) {
        MessageBeep(0);
        window->type_ahead_beeped = 1;
    }
    // Setting a timer with the same id restarts it, so the time is counted from the last
    // character.
    SetTimer(window->list, LISTVIEW_TIMER_TYPE_AHEAD, LISTVIEW_TYPE_AHEAD_MS, nullptr);
    ui_update_status_text(window);
    return 1;
}

HMENU _listview_build_popup(ui_window *window)
{
    HMENU menu = CreatePopupMenu();
    // The View and Sort By submenus are filled as they open, like those of the menu bar.
    for (int title : {469, 941}) {
        // AppendMenuW needs UTF-16, while the texts of the user interface are UTF-8.
        wchar_buf text;
        wchar_buf_init(&text);
        wchar_buf_copy_utf8(&text, ui_text(title));
        AppendMenuW(menu, MF_POPUP, (UINT_PTR)CreatePopupMenu(), text.buf);
        wchar_buf_kill(&text);
    }
    // The direction switch is offered when the window runs against the direction of the interface
    // text, so it can be turned back, or when the keyboard check returns nonzero.
    if ((window->rtl != 0) != (ui_text_rtl != 0) || os_keyboard_find_rtl_ltr(nullptr, nullptr))
        os_menu_append_item(menu, MF_STRING, CMD_TOGGLE_DIRECTION, ui_text(1232));
    os_menu_append_item(menu, MF_STRING, CMD_REFRESH, ui_text(630));
    return menu;
}

// Shows the list's background menu at a screen position. TrackPopupMenu returns when the menu is
// closed, and the chosen command goes to the main window as a message.
void listview_show_popup(ui_window *window, int x, int y)
{
    HMENU menu = _listview_build_popup(window);
    // In a mirrored window the point is the item area's right-hand corner: the menu opens leftwards.
    TrackPopupMenu(menu, TPM_LEFTBUTTON | (window->rtl ? TPM_RIGHTALIGN | TPM_LAYOUTRTL : 0), x, y, 0,
                   window->hwnd, nullptr);
    // Destroys the View and Sort By submenus too, as they are attached to this menu.
    DestroyMenu(menu);
}

// Finds a place for a context menu opened without the mouse. Without a result to act on, the
// background menu opens at the list's corner, below the header where the view has one.
void listview_context_menu_key(ui_window *window)
{
    int32_t target = ui_get_context_result(window);
    POINT point;
    if (target < 0) {
        point = {0, window->view == 1 ? 0 : window->header_height};
        ClientToScreen(window->list, &point);
        listview_show_popup(window, point.x, point.y);
        return;
    }
    RECT rect;
    if (window->view == 1) {
        listview_get_cell_box(window, target, &rect);
        point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    } else {
        // Scrolling moves the row, so its rectangle is read only afterwards.
        listview_ensure_visible(window, target, 0);
        listview_get_item_rect(window, target, &rect);
        int left, right;
        listview_name_edges(window, &left, &right);
        // Aims at the middle of the icon: with left 0 and a 16 pixel icon at 96 dpi, x is 4 + 8 =
        // 12.
        point = {left + _ux(4) + window->icon_width / 2, (rect.top + rect.bottom) / 2};
    }
    ClientToScreen(window->list, &point);
    ui_context_menu(window, point.x, point.y, nullptr, 0);
}
