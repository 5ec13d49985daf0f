// Search windows: what the application shell calls of them.
#pragma once

#include <windows.h>

// Idle work of the main loop: windows queued for destruction, pending prompts, failed file lists.
void ui_idle_process();
// Keyboard and mouse pre-translation of the search windows; non-zero when consumed.
int ui_translate_message(MSG *msg);
// Destroys every search window, open and closed.
void ui_destroy_all();
