// Bookmark dialogs: what the application shell calls of them.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open bookmark dialog; non-zero when consumed.
int bookmark_dialog_translate_shortcut_key(MSG *msg);
