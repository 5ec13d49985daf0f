#pragma once
// The Organize Search History dialog: every search of the history with its count and last date,
// filtered by words, sorted by any column, run again, deleted, imported and exported. It works on
// a copy of the history; only OK writes the copy back.
struct ui_window;

// Runs the dialog modally over the window's main window.
void search_history_dialog_open(ui_window *window);
