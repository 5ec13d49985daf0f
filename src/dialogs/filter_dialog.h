// Filter dialogs: what the application shell calls of them.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open filter dialog; non-zero when consumed.
int filter_dialog_translate_shortcut_key(MSG *msg);

struct ui_window;

// The Add Filter dialog filled from the window's state. Only notes the call yet.
void filter_dialog_open_add(ui_window *window);
// The filter organiser. Only notes the call yet.
void filter_organize_dialog_open(ui_window *window);
