#pragma once
// The search edit as a command line.
struct ui_window;

// 1 when the window's search text was an about: page or a command behind the command prefix and
// ran instead of a search; 0 when the caller should search for it.
int ui_run_search_edit_command(ui_window *window);
