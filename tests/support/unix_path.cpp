#include "support/unix_path.h"

#include <windows.h>

#include <functional>
#include <vector>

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

namespace {

// Whether the file refuses to be opened for writing, as an immutable one does.
bool refuses_writing(const std::string &path)
{
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(file);
    return false;
}

// Starts a Linux program with its switches as they are, then the paths each turned into its Linux
// one, and waits until done says its work is seen: Wine starts a Linux program without a process
// handle to wait on. True when it is.
bool run_linux(const wchar_t *program, const std::vector<std::string> &switches,
               const std::vector<std::string> &paths, const std::function<bool()> &done)
{
    std::wstring command = quote_command_argument(program);
    for (const std::string &s : switches) command += L" " + to_wide(s);
    for (const std::string &path : paths) {
        std::string linux_path = unix_path(path);
        if (linux_path.empty()) return false;
        command += L" " + quote_command_argument(to_wide(linux_path));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(1))
        if (done()) return true;
    return false;
}

// Runs chattr with the change on the file, then waits until the file shows it.
bool chattr(const char *change, const std::string &path, bool immutable)
{
    return run_linux(L"Z:\\usr\\bin\\chattr", {change}, {path},
                     [&] { return refuses_writing(path) == immutable; });
}

}  // namespace

bool unix_move(const std::string &from, const std::string &to)
{
    auto stands = [](const std::string &path) {
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    return run_linux(L"Z:\\usr\\bin\\mv", {}, {from, to}, [&] { return !stands(from) && stands(to); });
}

ImmutableFile::ImmutableFile(const std::string &path) : path_(path), set_(chattr("+i", path, true)) {}

ImmutableFile::~ImmutableFile()
{
    if (set_) chattr("-i", path_, false);
}
