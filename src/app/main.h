// The spine of the process: start-up, the main loop of the UI thread and shutdown.
#pragma once

#include <windows.h>

struct cmdline_options;

// The parsed command line of this process; lives until shutdown.
extern cmdline_options *main_startup_options;

// The whole program: start-up, early ends, main loop, shutdown. Returns the exit code.
int main_run(HINSTANCE instance, unsigned show);
// The pre-translation chain of the UI thread; 1 when the message was consumed.
int main_pre_translate_message(MSG *msg);
// WH_MSGFILTER hook: runs the pre-translation chain inside modal loops (dialogs, menus, boxes).
LRESULT CALLBACK main_hook_proc(int code, WPARAM wparam, LPARAM lparam);
// The last part of shutdown: frees what start-up made, ends the STA thread and the runtime.
void main_kill();
