#pragma once
// Internal shell state, for os_shell.cpp and its tests only.
#include <windows.h>
#include <shellapi.h>

// How many times query.dll was looked for: the first use loads it once, whatever the threads.
extern volatile long _os_shell_ifilter_load_count;

// The ShellExecuteExW call of os_shell_execute, so that a test can see what would be started
// (verb, parameters, whether it waits) and answer success or a refusal. Starts as ShellExecuteExW.
extern BOOL(WINAPI *_os_shell_execute_ex_proc)(SHELLEXECUTEINFOW *info);
