#pragma once
// What a search window does with its selected results: the clipboard, deletion, opening and export.
#include <cstdint>

struct ui_window;
struct wchar_buf;

// Copies the selection as text: what 0 names, 1 paths (the parent folders), any other value full
// path names.
void ui_copy_selection_text(ui_window *window, int what);
// The selection as files on the clipboard, to paste elsewhere; cut marks them to be moved.
void ui_copy_selection(ui_window *window);
void ui_cut_selection(ui_window *window);
// Deletes the selection: recycle 1 sends it to the Recycle Bin, 0 deletes for good.
void ui_delete_selection(ui_window *window, int recycle);
// Opens the selection with a command (null: the default open command) or one file name; with
// close the window is hidden first and closed afterwards. Before the database is loaded the
// request waits as the window's pending open.
void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close);
// The Export dialog for the window's results.
void ui_export_dialog(ui_window *window);
// The selection as CSV text on the clipboard.
void ui_copy_selection_csv(ui_window *window);
