#pragma once
// Internals of the command-line module reached by its tests.
#include "base/utf8_buf.h"

// cmdline_get_arguments on a given command line instead of the process's own.
void _cmdline_get_arguments_from(utf8_buf *out, const char *command_line);
