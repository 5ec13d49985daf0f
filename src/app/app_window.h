#pragma once
// The hidden main window: the instance's address for the event queue, the database's
// notifications and the shared timers.
#include <windows.h>

// Null until the hidden main window exists.
extern HWND app_window;

// Drops one reference on the folder-update timer; the last one stops it.
// Interim until the hidden main window exists: there is no timer to stop.
void app_folder_update_timer_release();
