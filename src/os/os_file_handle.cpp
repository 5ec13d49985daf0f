// The handle-level file calls: open by UTF-8 path, read, write, seek and size, and the test of the
// characters a file name may hold. They need nothing of Windows beyond the file functions, so the
// readers of files the program parses can be built on them alone (the native fuzz build does).
#include "os/os_file.h"

#include "base/debug.h"
#include "base/wchar_buf.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"

DWORD _os_share_read_write()
{
    return FILE_SHARE_READ | FILE_SHARE_WRITE | (os_is_nt ? FILE_SHARE_DELETE : 0);
}

HANDLE _os_create_file_logged(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, path);
    HANDLE h = CreateFileW(w.buf, access, share, nullptr, disposition, flags, nullptr);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    // A missing file is an everyday answer (no list saved yet), not worth a log line.
    if (h == INVALID_HANDLE_VALUE && error != ERROR_FILE_NOT_FOUND)
        debug_printf("CreateFileW(): %d: Failed to open file %s\n", (int)error, path);
    SetLastError(error);
    return h;
}

HANDLE os_create_file(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return _os_create_file_logged(path, access, share, disposition, flags);
}

HANDLE os_file_open_read(const char *path, int sequential)
{
    return _os_create_file_logged(path, GENERIC_READ, _os_share_read_write(), OPEN_EXISTING,
                                  sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
}

int (*_os_write_fail_hook)(HANDLE h) = nullptr;

int os_write(HANDLE h, const void *buffer, uint32_t count)
{
    DWORD written = 0;
    if (_os_write_fail_hook && _os_write_fail_hook(h)) {
        SetLastError(ERROR_DISK_FULL);
        return 0;
    }
    // A write may come back short and still succeed (Wine does so when the disk fills up): the rest is
    // written again, and the system then names what stopped it. A write that moves nothing and fails
    // to say why can only have met the end of the space.
    const uint8_t *p = (const uint8_t *)buffer;
    while (count) {
        if (!WriteFile(h, p, count, &written, nullptr)) return 0;
        if (!written || written > count) {
            SetLastError(ERROR_DISK_FULL);
            return 0;
        }
        p += written;
        count -= written;
    }
    return 1;
}

int os_file_read(HANDLE h, void *buffer, uint64_t count)
{
    uint8_t *p = (uint8_t *)buffer;
    while (count) {
        DWORD piece = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)count;
        DWORD done = 0;
        if (!ReadFile(h, p, piece, &done, nullptr) || done != piece) return 0;
        p += piece;
        count -= piece;
    }
    return 1;
}

int os_file_seek(HANDLE h, int64_t distance, DWORD method)
{
    LONG high = (LONG)(distance >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(h, (LONG)(uint32_t)distance, &high, method);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

int os_file_get_size(HANDLE h, uint64_t *size)
{
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(h, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
    *size = (uint64_t)high << 32 | low;
    return 1;
}

int os_is_filename_char(uint32_t c)
{
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return 0;
    default: return 1;
    }
}
