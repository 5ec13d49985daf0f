// Filter dialogs: what the application shell calls of them.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open filter dialog; non-zero when consumed.
int filter_dialog_translate_shortcut_key(MSG *msg);
