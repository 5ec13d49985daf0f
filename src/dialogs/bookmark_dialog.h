// Bookmark dialogs: what the application shell calls of them.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open bookmark dialog; non-zero when consumed.
int bookmark_dialog_translate_shortcut_key(MSG *msg);

struct ui_window;

// The New Bookmark dialog filled from the window's state. Only notes the call yet.
void bookmark_dialog_open_add(ui_window *window);
// The bookmark organiser. Only notes the call yet.
void bookmark_organize_dialog_open(ui_window *window);
