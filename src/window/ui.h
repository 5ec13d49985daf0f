// Search windows: what the application shell calls of them.
#pragma once

#include <windows.h>

#include <cstdint>

struct cmdline_options;

// One search window.
// Placeholder until search windows exist: only the match-regex flag of the options it was made
// with, the one field the application shell reads, and the link of the window list.
struct ui_window {
    ui_window *next;
    int match_regex;
};

// Idle work of the main loop: windows queued for destruction, pending prompts, failed file lists.
void ui_idle_process();
// Keyboard and mouse pre-translation of the search windows; non-zero when consumed.
int ui_translate_message(MSG *msg);
// Destroys every search window, open and closed.
void ui_destroy_all();

// A new search window from parsed options, at the head of the window list, shown with show.
// Placeholder until search windows exist: notes the call and keeps a record without a window.
ui_window *ui_create(HWND owner, const cmdline_options *options, unsigned show);
// Applies a command line to an existing window.
// Placeholder until search windows exist: notes the call.
void ui_apply_command_line(ui_window *window, const cmdline_options *options, unsigned show);
// The most recently activated search window, or null.
ui_window *ui_get_window_list_head();
// Closes one search window.
// Placeholder until search windows exist: notes the call and drops the record.
void ui_close(ui_window *window);
// 1 when the foreground window was a search window and was closed.
// Placeholder until search windows exist: notes the call and answers the preset answer.
int ui_close_foreground_window();
// 1 when the top-most search window was closed.
// Placeholder until search windows exist: notes the call and answers the preset answer.
int ui_close_top_window();
// Applies tray_show_command_line to the most recent window and shows it; null when there is none.
// Placeholder until search windows exist: notes the call and gives the list head.
ui_window *ui_apply_tray_show_command_line();
// Puts a text into the search edit (caret 1 select all, 2 at the end), running the search when asked.
// Placeholder until search windows exist: notes the call.
void ui_set_search_text(ui_window *window, const char *text, int search, int caret);
// Stores the least recently activated window's settings in the setting variables.
// Placeholder until search windows exist: notes the call.
void ui_save_tail_window_settings();
// The Open File List dialog.
// Placeholder until search windows exist: notes the call.
void ui_open_file_list_dialog(ui_window *window);
// Tells the user that a newer version is offered.
// Placeholder until search windows exist: notes the call.
void ui_show_update_available(HWND owner, const int32_t version[4], const char *message);
