// The hidden main window.
#include "app/app_window.h"

// Interim until the hidden main window exists: it is never created.
HWND app_window = nullptr;

// Interim until the hidden main window exists: does nothing.
void app_folder_update_timer_release() {}
