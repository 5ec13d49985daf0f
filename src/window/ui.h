// Search windows: creating, laying out, closing and destroying them, and what the application
// shell and the dialogs call of them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "window/ui_window.h"

struct cmdline_options;

// Idle work of the main loop: windows queued for destruction, pending prompts, failed file lists.
void ui_idle_process();
// Keyboard and mouse pre-translation of the search windows: shortcuts, focus ring, Enter, the
// Back and Forward buttons and the direction chord; non-zero when consumed.
int ui_translate_message(MSG *msg);
// The Escape key's chain of things to cancel; 1 when one of them took it.
int ui_handle_escape(ui_window *window);
// Destroys every search window, open and closed.
void ui_destroy_all();

// A new search window, inheriting from source (or from the settings when null), with the
// command-line options (may be null) and a ShowWindow value; at the head of the window list.
ui_window *ui_create(ui_window *source, const cmdline_options *options, unsigned show);
// Applies a command line to an existing window (options null: only the show command and the
// source again).
void ui_apply_command_line(ui_window *window, const cmdline_options *options, unsigned show);
// Applies tray_show_command_line to the most recent window and shows it; null when there is none.
ui_window *ui_apply_tray_show_command_line();
// Puts a text into the search edit without the edit's change handling (select 1 selects all, 2
// puts the caret at the end); with search set the text becomes the window's and is searched
// (not committed).
void ui_set_search_text(ui_window *window, const char *text, int search, int select);
// The Open File List dialog: the chosen list becomes the window's source, or opens in a new
// window when there is none.
void ui_open_file_list_dialog(ui_window *window);

// The starting state a command line gives a window being created: match options, search text,
// filter, sort, view, source, window state and on-top mode. Fills the out values from options;
// values the command line does not name stay as they are.
struct ui_start_state {
    int32_t fullscreen, maximized, minimized;
    int32_t check_sort;  // 0 once the command line named a sort
    int32_t source_kind;
    char *file_list;   // heap, or null
    char *ctp_server;  // heap, or null
    int32_t link_type;
};
void ui_apply_command_line_start_state(ui_window *window, ui_start_state *state,
                                       const cmdline_options *options);

// Window procedure of the search window class.
LRESULT CALLBACK ui_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Positions toolbar, status bar, preview pane and result list.
void ui_layout(ui_window *window);
void ui_show_filters_bar(ui_window *window, int on);
void ui_show_status_bar(ui_window *window, int on);
// Applies wanted fullscreen, maximized and minimized states.
void ui_apply_window_state(ui_window *window, int fullscreen, int maximized, int minimized);
// On-top mode 2 follows the search text.
void ui_apply_ontop(ui_window *window);
void ui_close(ui_window *window);
// 1 when the foreground window was a search window and was closed.
int ui_close_foreground_window();
// 1 when the visible search window highest in the z-order was closed.
int ui_close_top_window();
LRESULT ui_on_notify(ui_window *window, NMHDR *header);
// The maximized state, also while fullscreen.
int ui_is_maximized(ui_window *window);
// The window snapping rule: adjusts a WINDOWPOS of the window.
void ui_snap_window_pos(ui_window *window, WINDOWPOS *pos);

// Window lists.
ui_window *ui_get_window_list_head();
ui_window *ui_get_window_list_tail();
ui_window *ui_get_closed_list_head();
void ui_window_list_unlink(ui_window *window);
void ui_window_list_push_front(ui_window *window);
// The record of a search window handle, or null for any other window.
ui_window *ui_window_from_hwnd(HWND hwnd);
// The window the Ctrl+Tab switcher shows, or null while no switch runs.
ui_window *ui_get_switch_window();
void ui_set_switch_window(ui_window *window);
// Puts a closed window on the closed list.
void ui_closed_list_push(ui_window *window);
// Queues a window whose file-list source failed (1 not found, 2 not valid).
void ui_file_list_failure_add(ui_window *window, int kind);
// Queues a window whose database needs administrator rights.
void ui_admin_prompt_add(ui_window *window);

// For every open window, in list order.
// Each window's last search again (ui_search_again): the index's answer to it has changed.
void ui_search_all_windows();
void ui_redraw_all_windows();
void ui_update_status_text_all_windows();
void ui_update_status_bar_panes_all_windows();
void ui_toolbar_layout_all_windows();
void ui_invalidate_run_columns_all_windows();
void ui_update_fonts_all_windows();

// Presets and Auto Fit: CMD_WINDOW_SIZE_AUTO_FIT and CMD_WINDOW_SIZE_SMALL, _MEDIUM, _LARGE.
void ui_window_size(ui_window *window, int command);
// The Ctrl+Tab switcher; runs until Ctrl is released.
void ui_window_switch(ui_window *window, int backwards);
void ui_track_window_rect(ui_window *window);
// Writes the window's state into the setting variables.
void ui_save_settings(ui_window *window);
void ui_save_tail_window_settings();
void ui_destroy(ui_window *window);
// Callback of the window's update checker.
void ui_update_check_event(void *window, int code);
// Tells the user that a newer version is offered.
void ui_show_update_available(HWND owner, const int32_t version[4], const char *message);
void ui_show_help(HWND owner);
// 1 when the horizontal wheel scrolled the list.
int ui_on_horizontal_wheel(ui_window *window, unsigned keys, int delta);
