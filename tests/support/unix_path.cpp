#include "support/unix_path.h"

#include <windows.h>

#include "support/harness.h"

std::string unix_path(const std::string &path)
{
    typedef char *(CDECL * to_unix_fn)(LPCWSTR);
    to_unix_fn to_unix =
        (to_unix_fn)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!to_unix) return std::string();
    char *unix_name = to_unix(to_wide(path).c_str());
    std::string result = unix_name ? unix_name : "";
    if (unix_name) HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}
