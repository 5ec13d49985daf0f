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

// Read and write sharing; the NT line also lets others delete or rename the file meanwhile.
DWORD _os_share_read_write();
// CreateFileW on the UTF-8 path (long-path prefix added), logging any failure but a missing file;
// the last error is the open's.
HANDLE _os_create_file_logged(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// A FILETIME as one 64-bit value.
inline uint64_t _os_filetime_value(const FILETIME &ft)
{
    return (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
}
