// What start-up sets once for the whole process and every layer reads: the parsed command line,
// the instance name it gives, the program's icons.
#pragma once

#include <windows.h>

struct cmdline_options;

// The parsed command line of this process; lives until shutdown. Its "instance" option is handed
// to the runtime (instance_option in os/os_settings.h) where start-up sets this.
extern cmdline_options *main_startup_options;

// Loads the program's small and large icons (once).
void main_load_icons();
HICON main_get_small_icon();
HICON main_get_large_icon();
// Destroys the icons at shutdown.
void main_free_icons();
