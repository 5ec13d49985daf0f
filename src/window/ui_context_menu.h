#pragma once
// The shell's context menu of the selected results.
#include <windows.h>

struct ui_window;

// Offers a window message to the open context menu; 1 with its result when the menu took it.
// No context menu opens yet, so no message is taken.
int ui_context_menu_handle_message(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam,
                                   LRESULT *result);
