#pragma once
// The hidden main window: the instance's address for the event queue, the database's
// notifications and the shared timers.
#include <windows.h>

#include <cstdint>

// Null until the first command line was applied, and again after shutdown destroyed it.
extern HWND app_window;

// The timer of the folder rescan check.
constexpr UINT_PTR APP_TIMER_FOLDER_UPDATE = 4;
// The timer that ends the pause between two batches of directory changes.
constexpr UINT_PTR APP_TIMER_RDC = 7;

// References on the folder rescan timer: the first starts it, the last release stops it.
void app_folder_update_timer_add_ref();
void app_folder_update_timer_release();
int32_t app_folder_update_timer_references();
