#pragma once
// The commands of a search window: one dispatcher for menus, shortcuts, the search edit's
// commands and WM_COMMAND from other programs.
#include <cstdint>

#include "services/command_ids.h"

struct ui_window;

// Runs a command id for the window; 1 when it was handled, 0 to let the message go on.
int ui_command(ui_window *window, command_id id);
// Enters or leaves full screen.
void ui_toggle_fullscreen(ui_window *window);
// Filter n of the filter list becomes the window's filter; when it is already, the all-files filter.
void ui_select_filter_command(ui_window *window, int32_t n);
// Removes the word before the search edit's caret, or the selection (undoable).
void ui_delete_previous_word(ui_window *window);
