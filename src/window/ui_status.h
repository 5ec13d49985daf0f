#pragma once
// The window title and the status bar: the main text, the option panes and temporary messages.
#include <cstdint>

#include "base/utf8_buf.h"

struct ui_window;

// The title for the window's search text; ui_set_window_title for a search text of the caller's.
void ui_update_window_title(ui_window *window);
void ui_set_window_title(ui_window *window, const char *search);
// The main text of pane 0 (nothing without a status bar).
void ui_update_status_text(ui_window *window);
// What each status bar pane shows, from pane 0.
enum : int {
    UI_PANE_TEXT = 0,
    UI_PANE_SIZE,
    UI_PANE_MATCH_CASE,
    UI_PANE_WHOLE_WORD,
    UI_PANE_MATCH_PATH,
    UI_PANE_DIACRITICS,
    UI_PANE_REGEX,
    UI_PANE_FILE_LIST,
    UI_PANE_CTP,
    UI_PANE_FILTER,
};
constexpr int UI_PANE_MAX = 10;
// The panes the window's state gives, in order, into kinds (room for UI_PANE_MAX); the count.
int ui_status_pane_kinds(ui_window *window, int *kinds);
// The option panes and their widths (nothing without a status bar).
void ui_update_status_bar_panes(ui_window *window);
// Queues a pane text; the window writes the queue at its next WM_USER+2.
void ui_status_set_pane_text(ui_window *window, int pane, const char *text);
// Writes every queued pane text and empties the queue.
void ui_status_flush_pane_texts(ui_window *window);
// Frees the queue without writing it.
void ui_status_free_pane_texts(ui_window *window);
// A temporary message in pane 0 for three seconds.
void ui_status_printf(ui_window *window, const char *format, ...);
// Writes pane 0 at once, bypassing the queue.
void ui_status_set_text_now(ui_window *window, const char *format, ...);
// Reads the total size of the selection, or of all results, from the source.
void ui_status_fetch_total_size(ui_window *window);
// The text of the selected-item format for one result.
void ui_status_format_selected_item(ui_window *window, utf8_buf *out, const char *format, int32_t index);
// The main text the window would show now; 0 when the status text must wait for the source.
int ui_status_build_text(ui_window *window, utf8_buf *out);
