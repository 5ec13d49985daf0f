#pragma once
// Result list behaviour the search loop calls and the list does not have yet. Each function here
// is an interim version that only notes its call (db_interim_log) or keeps what it was given, so
// that the window's side can be run and checked now; the list's own modules replace them.
#include <cstdint>

#include "window/drop_target.h"
#include "window/ui_context_menu.h"

struct ui_window;

// Opens the selection with a command (null: the default verb) or a file name; with close the
// window closes afterwards.
void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close);
