// Help windows: what the application shell calls of them.
#pragma once

#include <windows.h>

// Destroys the help windows that exist.
void help_window_close_all();
// Shows, or brings to the front, the Command Line Options help window; with exit_on_close,
// closing it requests the program's exit.
// Placeholder until the help window exists: a plain top-level window captioned with the program's
// name, which only knows how to close.
void help_window_show_command_line_options(HWND owner, int exit_on_close);

// The License, Regex Syntax and Search Syntax help windows. Each only notes the call yet.
void help_window_show_license(HWND owner);
void help_window_show_regex_syntax(HWND owner);
void help_window_show_search_syntax(HWND owner);
