#pragma once
// Focus between the search edit and the result list, the filter selection and its combo box,
// the Open File List dialog, search texts made from dropped files and pasted lines, and the two
// queues that hold the list's work back while the result source is busy.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "base/utf8_buf.h"

struct ui_window;

// Kinds of the deferred queue: what the list replays once its database is ready.
enum : int {
    UI_DEFERRED_SET_FOCUS = 0,
    UI_DEFERRED_KILL_FOCUS = 1,
    UI_DEFERRED_VSCROLL = 2,
    UI_DEFERRED_HSCROLL = 3,
    UI_DEFERRED_WHEEL = 4,
    UI_DEFERRED_HWHEEL = 5,
    UI_DEFERRED_NOTHING = 6,
    UI_DEFERRED_HOVER = 7,
    UI_DEFERRED_STATUS_TEXT = 8,
    UI_DEFERRED_SET_VSCROLL_POS = 9,
    UI_DEFERRED_REFRESH = 10,  // invalidate, scroll bars, header
    UI_DEFERRED_TIMER = 11,
    UI_DEFERRED_SCROLLBARS = 12,
    UI_DEFERRED_THUMBNAIL_LAYOUT = 13,
    UI_DEFERRED_KIND_COUNT = 14,
};
// Kinds of the unblock queue: the focus rule to run once the source's wait is over.
enum : int {
    UI_UNBLOCK_FOCUS_MOST_RUN = 0,
    UI_UNBLOCK_KEEP_FOCUS = 1,
};

// Append a node at the queue's tail. Kinds whose replay does the same however often it runs are
// not appended again right behind a node of the same kind.
void ui_deferred_queue_add(ui_window *window, int kind, intptr_t first, intptr_t second);
// For tests: when set, the replays that belong to the result list (every kind but 6, 8, 10 and 12)
// come here instead, so the queue's order and rules can be seen without a list behind them.
extern void (*_ui_deferred_list_replay_hook)(ui_window *window, int kind, intptr_t first, intptr_t second);
void ui_unblock_queue_add(ui_window *window, int kind, intptr_t first, intptr_t second);
void ui_unblock_queue_remove_kind(ui_window *window, int kind);
// Take the whole queue first, then replay each node in order: a node queued while they run (the
// source busy again) waits for the next event.
void ui_deferred_queue_run(ui_window *window);
void ui_unblock_queue_run(ui_window *window);
// Frees both queues without running them.
void ui_deferred_queue_free(ui_window *window);

// 1 when a moving navigation command at the list's or the edit's edge moved the focus across.
int ui_focus_swap_on_edge(ui_window *window, int command);
void ui_focus_search_edit(ui_window *window);
// The edit's text becomes the window's search text; on-top mode 2 follows it.
void ui_read_search_edit(ui_window *window);
void ui_focus_result_list(ui_window *window);
// 0 nothing, 2 select all with the caret at the end, any other value select all.
void ui_apply_search_select_mode(ui_window *window, int mode);
// The focused result when it is selected, else the first selected one; -1 when none.
int32_t ui_get_context_result(ui_window *window);

void ui_set_filter(ui_window *window, const char *name, int keep_combo, int search_again, int toggle);
// Fills the filter combo with the filter list and selects the window's filter, which becomes the
// one the combo shows (the all-files filter when the name is not in the list).
void ui_update_filter_combo(ui_window *window, int search_again);
void ui_set_filter_all_windows();

// The dropped files of a drop handle as a search text.
void ui_search_text_from_drop(utf8_buf *out, HDROP drop);
// Pasted line breaks converted by paste_new_line_op; with out null only measures. Returns the
// length in UTF-16 units; out is NUL-terminated.
size_t ui_convert_pasted_line_breaks(wchar_t *out, const wchar_t *text);
