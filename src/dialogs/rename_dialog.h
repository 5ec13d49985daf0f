// Rename dialog: what the application shell calls of it.
#pragma once

#include <windows.h>

// Undo keys and F1 in the rename dialog's format fields; non-zero when consumed.
int rename_dialog_translate_message(MSG *msg);
