#pragma once
// The search edit as a command line.
struct ui_window;

// An "about:" page or a command behind the search command prefix in the window's search text:
// 1 when it ran (the text then goes to the histories), 0 when the text is an ordinary search.
int ui_run_search_edit_command(ui_window *window);
