// The platform layer's shell-folder and volume calls, which the fuzz machine cannot answer (the
// search compilers and what links them ask): they answer as Windows does when the name or the
// volume does not exist.
#include <windows.h>

#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/os_volume.h"

HANDLE(WINAPI *os_OpenFileById)
(HANDLE volume_hint, LPFILE_ID_DESCRIPTOR id, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
 DWORD flags) = nullptr;

LPITEMIDLIST os_shell_parse_path(const char *)
{
    return nullptr;
}

int os_shell_get_path_from_pidl(LPCITEMIDLIST, utf8_buf *)
{
    return 0;
}

HANDLE os_volume_open(const char *, DWORD, int)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL os_device_io_control(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, OVERLAPPED *)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// No shell folder has a type name here.
char *os_folder_type_name = nullptr;

int os_shell_get_special_folder(utf8_buf *, int)
{
    return 0;
}
