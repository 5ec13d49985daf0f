#pragma once
// Internals of os_file reached by its tests.
#include <windows.h>

#include <cstdint>

// Replaces "%systemroot%" (any ASCII case) by the Windows folder into out, or only measures when
// out is null. Returns the bytes emitted, without the NUL.
int32_t _os_expand_systemroot(char *out, const char *text);

// Test seam: while set, os_write asks it first and fails with ERROR_DISK_FULL when it answers
// non-zero, so a test can make a writer fail after its file was created.
extern int (*_os_write_fail_hook)(HANDLE h);
