#pragma once
// The About dialog.
#include <windows.h>

// Only notes the call yet.
void about_dialog_open(HWND owner, int credits);
