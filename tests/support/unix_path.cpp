/*
 * Translates Windows paths to Linux ones through Wine and runs Linux programs on them. Since a
 * started program gives no handle to wait on, unix_move and chattr poll the file's visible state
 * until the change shows or a minute has passed. ImmutableFile builds on chattr, setting the flag
 * on construction and clearing it on destruction.
 */
#include "support/unix_path.h"

#include <windows.h>

#include "support/harness.h"

std::string unix_path(const std::string &path)
{
    typedef char *(CDECL * to_unix_fn)(LPCWSTR);
    to_unix_fn to_unix =
        (to_unix_fn)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    // The export exists only under Wine; elsewhere the result is empty, which unix_move and chattr
    // treat as failure.
    if (!to_unix) return std::string();
    char *unix_name = to_unix(to_wide(path).c_str());
    std::string result = unix_name ? unix_name : "";
    // Wine allocates the name on the process heap and leaves freeing it to the caller.
    if (unix_name) HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

bool start_unix_program(const std::string &program, const std::vector<std::string> &args)
{
    std::wstring path = L"Z:" + to_wide(program);
    for (wchar_t &c : path)
        if (c == L'/') c = L'\\';
    std::wstring command = quote_command_argument(path);
    for (const std::string &arg : args) command += L" " + quote_command_argument(to_wide(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // The handles may be null even after a successful start.
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

namespace {

// Whether the file refuses to be opened for writing, as an immutable one does.
bool refuses_writing(const std::string &path)
{
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    // Other errors, such as a missing file, do not count as a refusal.
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(file);
    return false;
}

// Runs chattr with the change on the file, then waits until the file shows it: Wine starts a
// Linux program without a process handle to wait on. True when it does.
bool chattr(const char *change, const std::string &path, bool immutable)
{
    std::string linux_path = unix_path(path);
    if (linux_path.empty() || !start_unix_program("/usr/bin/chattr", {change, linux_path})) return false;
    // The unsigned difference stays right when the tick count wraps round to zero.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(1))
        if (refuses_writing(path) == immutable) return true;
    return false;
}

}  // namespace

bool unix_move(const std::string &from, const std::string &to)
{
    std::string linux_from = unix_path(from), linux_to = unix_path(to);
    if (linux_from.empty() || linux_to.empty() || !start_unix_program("/usr/bin/mv", {linux_from, linux_to}))
        return false;
    auto stands = [](const std::string &path) {
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(1))
        if (!stands(from) && stands(to)) return true;
    return false;
}

ImmutableFile::ImmutableFile(const std::string &path) : path_(path), set_(chattr("+i", path, true)) {}

ImmutableFile::~ImmutableFile()
{
    // Clears the flag only if it was seen set, and waits until the file can be written again.
    if (set_) chattr("-i", path_, false);
}
