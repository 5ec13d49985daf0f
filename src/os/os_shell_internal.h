#pragma once
// Internal shell state, for os_shell.cpp and its tests only.

// How many times query.dll was looked for: the first use loads it once, whatever the threads.
extern volatile long _os_shell_ifilter_load_count;
