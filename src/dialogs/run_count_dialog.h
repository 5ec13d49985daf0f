#pragma once
// The Set Run Count dialog: sets how many times the selected results of a search window have run.
struct ui_window;

// Runs the dialog when the window has selected results; in every case then records the window's
// search in the search history and in its Back/Forward list.
void run_count_dialog_open(ui_window *window);
