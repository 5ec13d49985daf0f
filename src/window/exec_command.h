#pragma once
// The open-command language: the text of the open, explore and open-path settings. "%1" (and
// "%0") stand for the result's full path name, "%NAME%" for an environment variable, "$f(x)" calls
// one of parent, pathpart, namepart, exec, explore, open and openpath, and "$c" stands for the
// character c. Actions run when their call is evaluated, at any depth.
#include <windows.h>

#include "base/utf8_buf.h"

// Runs a command for one full path name, with the owner window for the shell's dialogs.
void exec_command_execute(const char *command, HWND owner, const char *full_path_name);
// Evaluates text at a depth: with `out` the value goes there (emptied first), without it only the
// actions count. Returns the position after what it consumed (inside an argument, after the ")"
// that closed it), or null when the nesting is deeper than 16 levels or an argument is not closed.
const char *exec_command_run(utf8_buf *out, const char *text, HWND owner, const char *full_path_name,
                             int depth);
