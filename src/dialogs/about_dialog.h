#pragma once
// The About dialog: banner, name, version, rights, the maker's two links, the licence and the
// rolling credits.
#include <windows.h>

// Runs the dialog modally; with credits the credits roll from the start.
void about_dialog_open(HWND parent, int credits);
