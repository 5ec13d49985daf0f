#pragma once
// The Set Run Count dialog.
struct ui_window;

// Only notes the call yet.
void run_count_dialog_open(ui_window *window);
