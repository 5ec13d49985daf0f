#pragma once
// The cheapest walk of a folder tree, the baseline of the benches that read trees, and the UTF-16
// form of a path for it.
#include <windows.h>

#include <cstdint>
#include <string>

inline std::wstring bench_wide(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(size_t(n - 1));
    return w;
}

// Counts every entry below the folder. A link is counted, not entered, as the scans do with one
// that leads back up its own chain.
inline int64_t bench_walk(const std::wstring &folder)
{
    int64_t count = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (data.cFileName[0] == L'.' &&
            (data.cFileName[1] == 0 || (data.cFileName[1] == L'.' && data.cFileName[2] == 0)))
            continue;
        count++;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            count += bench_walk(folder + L"\\" + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}
