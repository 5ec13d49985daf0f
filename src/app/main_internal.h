// Internals of app/main.cpp that tests reach.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// One member of the pre-translation chain: non-zero when it consumed the message.
typedef int (*main_translate_proc)(MSG *msg);

// Offers the message to each member in order; the first that returns non-zero consumes it (1).
int _main_walk_translate_chain(const main_translate_proc *chain, size_t count, MSG *msg);
// The chain's last member: Ctrl+A in an "Edit" control selects all of its text.
int _main_select_all_in_edit(MSG *msg);

// main_run for a test child: the UTF-8 command line stands in for the process's own (it is parsed,
// relaunched elevated and forwarded), and the runtime start that the test main already did
// (debug log lock, platform layer, byte tables) is not repeated.
int _main_run_from(unsigned show, const char *command_line);
// Start-up from the common controls on (the client service's thread starts here).
int _main_run_resident(unsigned show);
// How long a second start keeps trying to forward its command line, and the pause between tries.
extern DWORD _main_forward_window_ms;
extern DWORD _main_forward_pause_ms;
// Set by main_restart_as_admin: start again after shutdown, elevated when the second is set.
extern uint8_t _main_restart_requested;
extern uint8_t _main_restart_elevated;
// The shortcut-text callback start-up registers for menus and hotkey fields.
struct utf8_buf;
void _main_shortcut_text(utf8_buf *out, int command, int modifiers, int key);
