// Internals of app/main.cpp that tests reach.
#pragma once

#include <windows.h>

#include <cstddef>

// One member of the pre-translation chain: non-zero when it consumed the message.
typedef int (*main_translate_proc)(MSG *msg);

// Offers the message to each member in order; the first that returns non-zero consumes it (1).
int _main_walk_translate_chain(const main_translate_proc *chain, size_t count, MSG *msg);
// The chain's last member: Ctrl+A in an "Edit" control selects all of its text.
int _main_select_all_in_edit(MSG *msg);
