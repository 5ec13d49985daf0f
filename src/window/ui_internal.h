#pragma once
// What the files of the search window share among themselves and with their tests.
#include <cstdint>

#include "base/utf8_buf.h"
#include "window/ui.h"

struct bookmark;

// The initial values of a zeroed record.
void ui_window_init(ui_window *window);
// "Corvenlake", or "Corvenlake_(<instance>)" when an instance name is set.
void ui_window_class_name(utf8_buf *out);
// The source a window shows, for a window that inherits it: kind, heap copies of the file
// list's path or the CTP server's address (null otherwise) and the link type.
void ui_source_describe(ui_window *window, int32_t *kind, char **file_list, char **ctp_server,
                        int32_t *link_type);
void ui_start_state_free(ui_start_state *state);
// The direction of a first click on a column given without a direction: 1 ascending.
int ui_default_sort_ascending(int kind);
// Attaches the source a window starts with or a command line names (the file list's path
// resolved against the data folder); 1 when the source changed.
int ui_attach_source(ui_window *window, int kind, const char *file_list, const char *ctp_server,
                     int link_type, int check_sort);
// Selects the result of that full path name, or keeps it for the results still to come.
void ui_select_file_name(ui_window *window, const char *name);
// Puts text into the search edit without searching, selected per mode (0 nothing, 1 all, 2
// caret at the end), and applies on-top mode 2.
void ui_set_edit_text(ui_window *window, const char *text, int mode);
void ui_select_edit_text(ui_window *window, int mode);
// The answer of the state query another program sends (WM_USER) for wParam; 0 with ipc off.
LRESULT ui_state_query(ui_window *window, WPARAM which);
// The outer rectangle, at 0, 0, of a first window without a saved size: the four first columns
// and a scroll bar wide, in the aspect ratio of the size presets.
void ui_first_window_rect(DWORD ex_style, RECT *out);
// Paints what needs painting of a window in one system colour.
void ui_paint_fill(HWND hwnd, int color);
// The title a search text gives, cut to fit (shared by the title and its tests).
void ui_format_window_title(utf8_buf *out, const char *search);
// A thumbnail size within min_thumbnail_size..max_thumbnail_size, at least 1.
int ui_clamp_thumbnail_size(int size);
// The window's sort from the sort and sort_ascending settings; a name that is none of the
// columns sorts by run count, most run first.
void ui_set_sort_from_setting(ui_window *window);
