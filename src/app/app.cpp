#include "app/app.h"

#include <windows.h>

#include "app/cmdline.h"
#include "app/main.h"

// Placeholder: of the start-up command line only "exit" is applied.
void app_start(unsigned)
{
    if (main_startup_options && (main_startup_options->global_flags & CMDLINE_EXIT)) {
        app_exit();
    }
}

// Placeholder: nothing to save or ask yet, so the loop just ends.
void app_exit()
{
    PostQuitMessage(0);
}

// Placeholder: no hidden window, tray icon or database exists yet.
void app_window_destroy() {}
