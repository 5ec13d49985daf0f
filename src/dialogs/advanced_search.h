#pragma once

struct ui_window;

// The Advanced Search dialog for a window: opens with the window's search taken apart into its
// fields and returns when it has closed; OK puts the rebuilt search into the window and runs it.
void advanced_search_dialog_open(ui_window *window);
