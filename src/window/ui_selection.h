#pragma once
// What a search window does with its selected results: the clipboard, deletion and export.
struct ui_window;

// Copies the selection as text: what 0 names, 1 paths (the parent folders), any other value full
// path names.
void ui_copy_selection_text(ui_window *window, int what);
// The selection as files on the clipboard, to paste elsewhere; cut marks them to be moved.
void ui_copy_selection(ui_window *window);
void ui_cut_selection(ui_window *window);
// Deletes the selection: recycle 1 sends it to the Recycle Bin, 0 deletes for good.
void ui_delete_selection(ui_window *window, int recycle);
// The Export dialog for the window's results.
void ui_export_dialog(ui_window *window);
// The selection as CSV text on the clipboard.
void ui_copy_selection_csv(ui_window *window);
