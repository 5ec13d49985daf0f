#pragma once
// The Organize Search History dialog.
struct ui_window;

// Only notes the call yet.
void search_history_dialog_open(ui_window *window);
