// Options dialog: what the application shell calls of it.
#pragma once

#include <windows.h>

#include <cstdint>

// Keys of open Options dialogs; non-zero when consumed.
int options_translate_message(MSG *msg);
// 0 when the pipe service is not installed (or the service manager cannot be opened), 1 when it
// runs with this executable's command line, 2 otherwise.
int32_t options_get_service_state();
