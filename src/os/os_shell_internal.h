#pragma once
// Internal shell state, for os_shell.cpp and its tests only.
#include <windows.h>
#include <shellapi.h>
#include <unknwn.h>

// How many times query.dll was looked for: the first use loads it once, whatever the threads.
extern volatile long _os_shell_ifilter_load_count;

// The ShellExecuteExW call of os_shell_execute, so that a test can see what would be started
// (verb, parameters, whether it waits) and answer success or a refusal. Starts as ShellExecuteExW.
extern BOOL(WINAPI *_os_shell_execute_ex_proc)(SHELLEXECUTEINFOW *info);

// Test seam: when set, os_load_ifilter returns its answer and loads nothing, so tests can hand
// the content reader a filter of their own. No setting reaches it.
extern HRESULT (*_os_load_ifilter_override)(const wchar_t *path, IUnknown **out);
