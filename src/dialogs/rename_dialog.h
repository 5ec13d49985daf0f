// Rename dialog: renames, moves or copies several files at once from a list of old names and the
// new names that two formats derive from them.
#pragma once

#include <windows.h>

struct ui_window;

// Undo keys in the two name lists and F1 in the format fields of an open rename dialog; non-zero
// when consumed.
int rename_dialog_translate_message(MSG *msg);
// Runs the dialog modally (mode 1 rename, 2 move to, 3 copy to) on the window's selected results,
// or with no window on the names of the start-up options. Returns 1 when it was shown; 0 when the
// mode is not allowed, or for a rename of at most one selected result (which the window renames
// in place).
int rename_dialog_open(ui_window *window, int mode);
