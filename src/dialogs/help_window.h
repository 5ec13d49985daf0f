// Help windows: the four reference texts (regex syntax, search syntax, command-line options,
// licence), each in a plain top-level window of its own that exists at most once.
#pragma once

#include <windows.h>

// Destroys the help windows that exist; quit-on-close is not acted on.
void help_window_close_all();
// Shows the window of its kind, or brings the open one to the front. The parent (a window or null)
// only centres a new window. With exit_on_close, closing the window asks the program to exit.
void help_window_show_command_line_options(HWND parent, int exit_on_close);
void help_window_show_license(HWND parent);
void help_window_show_regex_syntax(HWND parent);
void help_window_show_search_syntax(HWND parent);
