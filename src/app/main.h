// The spine of the process: start-up, the main loop of the UI thread and shutdown.
#pragma once

#include <windows.h>

// The whole program: start-up, early ends, main loop, shutdown. Returns the exit code.
int main_run(HINSTANCE instance, unsigned show);
// The pre-translation chain of the UI thread; 1 when the message was consumed.
int main_pre_translate_message(MSG *msg);
// WH_MSGFILTER hook: runs the pre-translation chain inside modal loops (dialogs, menus, boxes).
LRESULT CALLBACK main_hook_proc(int code, WPARAM wparam, LPARAM lparam);
// The last part of shutdown: frees what start-up made, ends the STA thread and the runtime.
void main_kill();
// Relaunches this process elevated with "-isrunas" and its arguments and waits for it; 1 when it
// was started. In the relaunch itself, shows that elevation failed and returns 0.
int main_run_as_admin();
// Asks for an ordinary exit after which the program starts again, elevated when asked.
void main_restart_as_admin(int elevate);
// Starts the program again at the end of shutdown.
void main_restart();
// The single-instance rule: 1 to go on starting, 0 to end (forwarded, or told to end).
int main_create_mutex(unsigned show);
// Forwards this command line to the running instance; 1 when it was delivered.
int main_send_command_line(unsigned show);
