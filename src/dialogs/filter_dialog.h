// Filter dialogs: New and Edit Filter, Add to Filters from a search window and the filter
// organiser, with the capture of the keyboard shortcut field.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open filter dialog; non-zero when consumed.
int filter_dialog_translate_shortcut_key(MSG *msg);

struct ui_window;

// The New Filter dialog filled from the window's state; OK appends to the filters and saves them.
void filter_dialog_open_add(ui_window *window);
// The filter organiser over a working copy of the filters; only OK changes them.
void filter_organize_dialog_open(ui_window *window);
