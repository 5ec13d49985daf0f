// Rename dialog: what the application shell calls of it.
#pragma once

#include <windows.h>

// Undo keys and F1 in the rename dialog's format fields; non-zero when consumed.
int rename_dialog_translate_message(MSG *msg);
// Runs the multi-file rename dialog modally (mode 1 rename, 2 move to, 3 copy to); with no owner
// on the names of the start-up options. Non-zero when the files were renamed, moved or copied.
int rename_dialog_open(HWND owner, int mode);
