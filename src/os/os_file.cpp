/*
 * Wraps Win32 file and folder calls for callers that hold their paths in UTF-8: opening, streams,
 * attributes, search, renaming, creation and the expansion of variables. A path is converted into
 * a temporary wchar_buf, the system call is made and the buffer is released. Many functions read
 * GetLastError right after the call and set it again after the cleanup, which may overwrite it.
 * os_file_move lets os_file_keep_new_case settle the letter case before the shell hears of the
 * change, and os_text_file_trim uses that move to swap in a shortened file.
 */
#include "os/os_file.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <new>

#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/wchar_buf.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"

namespace {

// Files of this size and more do not fit a memory stream or a text buffer.
constexpr uint64_t _OS_FILE_MAX_WHOLE_FILE = 0x80000000ull;
// Temporary names tried for a change of letter case that the file system ignored.
constexpr int _OS_FILE_CASE_DETOURS = 16;

void _os_file_info_from_find_data(file_info *fi, const WIN32_FIND_DATAW &d)
{
    // The high half is widened before the shift, or its bits would be lost. High 1 and low 5 give
    // 4294967301.
    fi->size = (uint64_t)d.nFileSizeHigh << 32 | d.nFileSizeLow;
    fi->date_modified = _os_filetime_value(d.ftLastWriteTime);
    fi->date_created = _os_filetime_value(d.ftCreationTime);
    fi->date_accessed = _os_filetime_value(d.ftLastAccessTime);
    fi->attributes = d.dwFileAttributes;
}

// A rename that neither replaces nor tells the shell: the steps of a detour.
int _os_file_rename_plain(const char *from, const char *to)
{
    wchar_buf wfrom, wto;
    wchar_buf_init(&wfrom);
    wchar_buf_init(&wto);
    wchar_buf_copy_utf8_path(&wfrom, from);
    wchar_buf_copy_utf8_path(&wto, to);
    // Flags 0 make the call fail on a taken name and on another volume, so a step is a rename in
    // place or nothing. os_file_keep_new_case decides by the error whether to try another name.
    int ok = MoveFileExW(wfrom.buf, wto.buf, 0);
    DWORD error = GetLastError();
    wchar_buf_kill(&wto);
    wchar_buf_kill(&wfrom);
    SetLastError(error);
    return ok;
}

// The shell is told about changes by plain paths: it has no use for the long-path prefix.
void _os_shell_notify(LONG event, const char *path1, const char *path2)
{
    wchar_buf w1, w2;
    wchar_buf_init(&w1);
    wchar_buf_init(&w2);
    wchar_buf_copy_utf8(&w1, path1);
    if (path2) wchar_buf_copy_utf8(&w2, path2);
    // SHCNF_FLUSH makes the call wait until the notification is delivered; it is set for changes
    // with one path, not for renames.
    SHChangeNotify(event, SHCNF_PATHW | (path2 ? 0 : SHCNF_FLUSH), w1.buf, path2 ? w2.buf : nullptr);
    wchar_buf_kill(&w2);
    wchar_buf_kill(&w1);
}

}  // namespace

HANDLE os_folder_open(const char *path, int follow_reparse_point)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path_add_separator(&w, path);
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    // FILE_FLAG_OPEN_REPARSE_POINT gives a handle to the junction or link itself instead of its
    // target. The caller closes the handle.
    DWORD flags = 0;
    if (os_is_nt)
        flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_reparse_point ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        CreateFileW(w.buf, GENERIC_READ, _os_share_read_write(), nullptr, OPEN_EXISTING, flags, nullptr);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    if (h == INVALID_HANDLE_VALUE) debug_color_printf(DEBUG_RED, "failed to open directory %d\n", (int)error);
    SetLastError(error);
    return h;
}

// Keeps a recursive walk from going round in circles through a junction or link. It climbs from
// the link's parent to the folder named by the first top_length characters and compares the
// identities of these ancestors with that of the link's target. A match means that entering would
// list the same folders again, and gives 0. Without the reparse attribute the answer is 1 at once.
int os_folder_may_enter(const char *path, int32_t top_length, uint32_t attributes)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 1;
    os_identity target;
    // A link that cannot be followed cannot be listed either: the listing finds nothing.
    if (!os_path_identity(path, 1, &target)) return 1;
    utf8_buf ancestor;
    utf8_buf_init(&ancestor);
    int enter = 1;
    int32_t length = (int32_t)strlen(path);
    // For C:\a\b\link and top_length 4, the first round cuts the length from 11 to 7 and then to
    // 6, giving C:\a\b; the second gives C:\a. The top is compared too, so the loop leaves at
    // equal lengths after the comparison, not before it.
    while (enter && length > top_length) {
        while (length > top_length && path[length - 1] != '\\' && path[length - 1] != '/') length--;
        if (length > top_length) length--;  // the separator
        if (length < top_length) break;
        utf8_buf_copy_counted(&ancestor, path, length);
        os_identity identity;
        // An ancestor that cannot be opened counts as different, and the climb goes on.
        if (os_path_identity(ancestor.buf, 1, &identity) && identity == target) {
            debug_color_printf(DEBUG_GREEN, "not entering %s: it leads back to %s\n", path, ancestor.buf);
            enter = 0;
        }
        if (length == top_length) break;
    }
    utf8_buf_kill(&ancestor);
    return enter;
}

namespace {

// The file's bytes as they are on disk at each read: nothing is copied, so a large file costs
// nothing up front, and the sharing mode keeps the file free to be renamed or deleted.
class _os_file_read_stream final : public IStream {
public:
    // Takes over the handle; the destructor closes it.
    explicit _os_file_read_stream(HANDLE h) : h_(h) {}
    ~_os_file_read_stream() { CloseHandle(h_); }

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *out = static_cast<IStream *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = InterlockedDecrement(&refs_);
        // The object was built with placement new in a block from mem_alloc, so the last release
        // runs the destructor by hand and returns the block with mem_free. The result comes from
        // the local copy, because refs_ is gone by then.
        if (!left) {
            this->~_os_file_read_stream();
            mem_free(this);
        }
        return (ULONG)left;
    }

    STDMETHODIMP Read(void *buffer, ULONG count, ULONG *done) override
    {
        // A short read is no error: with 10 bytes left and a count of 64, *done becomes 10 and the
        // result is S_FALSE. At the end of the file it is 0 and S_FALSE. The local counter is
        // needed because done may be null.
        DWORD got = 0;
        BOOL ok = ReadFile(h_, buffer, count, &got, nullptr);
        if (done) *done = got;
        if (!ok) return STG_E_READFAULT;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void *, ULONG, ULONG *done) override
    {
        if (done) *done = 0;
        return STG_E_ACCESSDENIED;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override
    {
        // STREAM_SEEK_SET, STREAM_SEEK_CUR and STREAM_SEEK_END have the same values 0, 1 and 2 as
        // FILE_BEGIN, FILE_CURRENT and FILE_END, so the origin passes straight through once larger
        // values are refused.
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER now;
        if (!SetFilePointerEx(h_, move, &now, origin)) return STG_E_INVALIDFUNCTION;
        if (position) position->QuadPart = (ULONGLONG)now.QuadPart;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP Revert() override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    STDMETHODIMP Stat(STATSTG *stat, DWORD) override
    {
        if (!stat) return STG_E_INVALIDPOINTER;
        // Zeroing leaves the name null even when the caller's flag asks for one, and the times
        // empty. The size is asked from the handle at each call, so it follows a file that grows.
        memset(stat, 0, sizeof(*stat));
        uint64_t size;
        if (!os_file_get_size(h_, &size)) return STG_E_ACCESSDENIED;
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size;
        stat->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream **out) override
    {
        // Cleared so that the caller is not left with a stale pointer after the refusal.
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    HANDLE h_;
    // Starts at 1 for the creator, so os_file_open_read_stream hands its object out without an
    // AddRef.
    LONG refs_ = 1;
};

}  // namespace

IStream *os_file_open_read_stream(const char *path)
{
    HANDLE h = _os_create_file_logged(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new (mem_alloc(sizeof(_os_file_read_stream))) _os_file_read_stream(h);
}

// Reads the whole file into memory and closes it, so the stream does not show later changes.
// Returns null when the file cannot be opened or measured, is 2 GiB or larger, or cannot be read
// completely.
IStream *os_file_open_stream(const char *path)
{
    HANDLE h = _os_create_file_logged(path, GENERIC_READ, _os_share_read_write(), OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    IStream *stream = nullptr;
    uint64_t size;
    if (!os_file_get_size(h, &size)) {
        // no stream
    } else if (size == 0) {
        // An empty file gets a stream that allocates its own memory; a movable block of size 0
        // could not be locked and would end as a failure.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) stream = nullptr;
    } else if (size < _OS_FILE_MAX_WHOLE_FILE) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)size);
        if (memory) {
            void *p = GlobalLock(memory);
            DWORD done = 0;
            // A read that ends early counts as a failure, so a file that shrank since its size was
            // taken gives no stream. The cast loses nothing, as the size is below 0x80000000.
            BOOL ok = p && ReadFile(h, p, (DWORD)size, &done, nullptr) && done == (DWORD)size;
            if (p) GlobalUnlock(memory);
            // On success the stream owns the memory and frees it on its last release.
            if (!ok || FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
                stream = nullptr;
                GlobalFree(memory);
            }
        }
    }
    CloseHandle(h);
    return stream;
}

namespace {

DWORD _os_get_attributes(const char *path)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, path);
    DWORD attributes = GetFileAttributesW(w.buf);
    wchar_buf_kill(&w);
    return attributes;
}

}  // namespace

int os_file_exists(const char *path)
{
    DWORD attributes = _os_get_attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int os_path_exists(const char *path)
{
    return _os_get_attributes(path) != INVALID_FILE_ATTRIBUTES;
}

int os_path_kind(const char *path)
{
    DWORD attributes = _os_get_attributes(path);
    // 0 for nothing there, 2 for a folder, 1 for anything else. The missing case comes first
    // because INVALID_FILE_ATTRIBUTES has all bits set and would pass for a folder.
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & FILE_ATTRIBUTE_DIRECTORY ? 2 : 1;
}

// Two paths name the same item when the volume serial number and both halves of the file index
// agree, however the paths are spelled. With follow_links a link yields the identity of its
// target, otherwise its own. *identity is written on success only.
int os_path_identity(const char *path, int follow_links, os_identity *identity)
{
    wchar_buf w;
    wchar_buf_init(&w);
    // A root opens with its separator: a drive's letter alone names the drive's current folder,
    // and a share's root without it opens nothing. The ancestors of a path name them so.
    int32_t root = path_root_length(path);
    // A share counts as a bare root when its root length reaches the terminating NUL, so that
    // nothing follows the root.
    if (path_is_drive_only(path) || (path[0] == '\\' && path[1] == '\\' && root && !path[root]))
        wchar_buf_copy_utf8_path_add_separator(&w, path);
    else
        wchar_buf_copy_utf8_path(&w, path);
    // No access to the data: the open neither waits for nor disturbs what others do with the item,
    // and a folder opens as well as a file.
    HANDLE h =
        CreateFileW(w.buf, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info) != 0;
    error = GetLastError();
    CloseHandle(h);
    if (ok) *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    SetLastError(error);
    return ok;
}

int os_folder_exists(const char *path)
{
    if (!*path) return 0;
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path_strip_separator(&w, path);
    DWORD attributes = GetFileAttributesW(w.buf);
    wchar_buf_kill(&w);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int os_folder_free_room(const char *folder, uint64_t *bytes)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path_strip_separator(&w, folder);
    // available is what the calling user may still fill, which a quota can hold below the free
    // space of the volume; that is the figure reported. It starts at 0 for the case that the query
    // fails.
    ULARGE_INTEGER available = {}, total = {}, free = {};
    BOOL ok = GetDiskFreeSpaceExW(w.buf, &available, &total, &free);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    *bytes = available.QuadPart;
    SetLastError(error);
    return ok != 0;
}

// Leaves *fi untouched when it returns 0; os_file_get_info is the variant that resets it instead.
int os_file_get_info_ok(const char *path, file_info *fi)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, path);
    int ok = 0;
    // A find on a drive root finds nothing; the root's own attributes come from the attribute query.
    if (PathIsRootW(w.buf)) {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetFileAttributesExW(w.buf, GetFileExInfoStandard, &d)) {
            fi->size = (uint64_t)d.nFileSizeHigh << 32 | d.nFileSizeLow;
            fi->date_modified = _os_filetime_value(d.ftLastWriteTime);
            fi->date_created = _os_filetime_value(d.ftCreationTime);
            fi->date_accessed = _os_filetime_value(d.ftLastAccessTime);
            fi->attributes = d.dwFileAttributes;
            ok = 1;
        }
    } else {
        // The find reads the directory entry, so the item itself need not be opened. A path with
        // wildcards would get the data of its first match.
        WIN32_FIND_DATAW d;
        HANDLE find = FindFirstFileW(w.buf, &d);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            _os_file_info_from_find_data(fi, d);
            ok = 1;
        }
    }
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    SetLastError(error);
    return ok;
}

void os_file_get_info(const char *path, file_info *fi)
{
    if (!os_file_get_info_ok(path, fi)) file_info_init(fi);
}

// Starts a listing that os_find_next continues; the caller ends it with FindClose. The entries .
// and .. are passed on like the others. On INVALID_HANDLE_VALUE neither name nor fi is touched,
// and the last error tells an empty result from a failure.
HANDLE os_find_first(const char *pattern, utf8_buf *name, file_info *fi)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, pattern);
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(w.buf, &d);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    if (find != INVALID_HANDLE_VALUE) {
        utf8_buf_copy_wchar(name, d.cFileName);
        _os_file_info_from_find_data(fi, d);
    }
    SetLastError(error);
    return find;
}

int os_find_next(HANDLE find, utf8_buf *name, file_info *fi)
{
    WIN32_FIND_DATAW d;
    // The end of the listing and an error both give 0; GetLastError is ERROR_NO_MORE_FILES at a
    // regular end.
    if (!FindNextFileW(find, &d)) return 0;
    utf8_buf_copy_wchar(name, d.cFileName);
    _os_file_info_from_find_data(fi, d);
    return 1;
}

void os_get_module_file_name(utf8_buf *out, HMODULE module)
{
    wchar_buf w;
    wchar_buf_init(&w);
    // GetModuleFileNameW cuts a long name without saying how much room it needs, so the room is
    // doubled until the name fits with space to spare. Growth stops at 0x40000000 and above, since
    // doubling that would overflow int32_t; out is then empty, as after a failure.
    int32_t room = UTF8_BUF_STACK_SIZE;
    for (;;) {
        wchar_buf_grow_no_copy(&w, room);
        DWORD n = GetModuleFileNameW(module, w.buf, (DWORD)room);
        if (n == 0) {
            utf8_buf_empty(out);
            break;
        }
        // A name that fills the whole room may have been cut.
        if ((int32_t)n < room) {
            utf8_buf_copy_wchar_counted(out, w.buf, (int32_t)n);
            break;
        }
        if (room >= 0x40000000) {
            utf8_buf_empty(out);
            break;
        }
        room *= 2;
    }
    wchar_buf_kill(&w);
}

void os_get_current_directory(utf8_buf *out)
{
    wchar_t w[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, w);
    // MAX_PATH or more is the room a longer name would need, not a length, so w holds nothing to
    // copy.
    if (n == 0 || n >= MAX_PATH)
        utf8_buf_empty(out);
    else
        utf8_buf_copy_wchar_counted(out, w, (int32_t)n);
}

// Falls back to the path as given when the system has no answer, for example because the item does
// not exist, so the caller need not test for failure.
void os_get_long_path_name(utf8_buf *out, const char *path)
{
    wchar_buf in, w;
    wchar_buf_init(&in);
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&in, path);
    DWORD room = UTF8_BUF_STACK_SIZE;
    DWORD n;
    for (;;) {
        wchar_buf_grow_no_copy(&w, (int32_t)room);
        n = os_GetLongPathNameW(in.buf, w.buf, room);
        // A success is the length without the NUL and thus below room. The 0 of a failure leaves
        // here too and is handled after the loop.
        if (n < room) break;
        // Too small: n is the room the call asks for, its NUL included.
        if (n > 0x40000000) {
            n = 0;
            break;
        }
        room = n;
    }
    if (n == 0) {
        utf8_buf_copy_utf8(out, path);
    } else {
        // The system answers in the long-path form it was asked in; the caller gets the form it
        // gave.
        const wchar_t *p = w.buf;
        // The UNC form is tested first because it also begins with the shorter prefix; cutting
        // just 4 units from it would leave UNC\server.
        bool asked_plain = strncmp(path, "\\\\?\\", 4) != 0;
        if (asked_plain && n >= 8 && wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
            // "\\?\UNC\server" goes back to "\\server": keep one of the prefix's backslashes.
            w.buf[6] = L'\\';
            // Units 6 and 7 are both backslashes now, and the text starts at the first:
            // \\?\UNC\srv\x with 13 units becomes \\srv\x with 7.
            p += 6;
            n -= 6;
        } else if (asked_plain && n >= 4 && wcsncmp(p, L"\\\\?\\", 4) == 0) {
            p += 4;
            n -= 4;
        }
        utf8_buf_copy_wchar_counted(out, p, (int32_t)n);
    }
    wchar_buf_kill(&w);
    wchar_buf_kill(&in);
}

int os_get_computer_name(utf8_buf *out)
{
    utf8_buf_empty(out);
    wchar_t w[MAX_COMPUTERNAME_LENGTH + 1];
    // Goes in as the room with the NUL and comes out as the length without it, hence the counted
    // copy. GetUserNameW counts the NUL in its result, so os_get_user_name copies up to the NUL
    // instead.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(w, &n)) return 0;
    utf8_buf_copy_wchar_counted(out, w, (int32_t)n);
    return 1;
}

int os_get_user_name(utf8_buf *out)
{
    utf8_buf_empty(out);
    // UNLEN + 1
    wchar_t w[257];
    DWORD n = 257;
    if (!GetUserNameW(w, &n)) return 0;
    utf8_buf_copy_wchar(out, w);
    return 1;
}

int os_file_delete(const char *path)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, path);
    BOOL ok = DeleteFileW(w.buf);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    SetLastError(error);
    return ok ? 1 : 0;
}

int os_file_delete_notify(const char *path)
{
    if (!os_file_delete(path)) return 0;
    _os_shell_notify(SHCNE_DELETE, path, nullptr);
    return 1;
}

// The folder must be empty, or RemoveDirectoryW refuses. The last error is put back on failure;
// after a success the shell call may have changed it.
int os_folder_remove(const char *path)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path(&w, path);
    BOOL ok = RemoveDirectoryW(w.buf);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    if (!ok) {
        SetLastError(error);
        return 0;
    }
    _os_shell_notify(SHCNE_DELETE, path, nullptr);
    return 1;
}

int os_folder_create(const char *path, SECURITY_ATTRIBUTES *security)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&w, path);
    BOOL ok = CreateDirectoryW(w.buf, security);
    DWORD error = GetLastError();
    wchar_buf_kill(&w);
    SetLastError(error);
    return ok ? 1 : 0;
}

// Makes the folders that lead to file_path. What follows the last separator is taken as a file
// name: a\b\c.txt needs a and a\b. A path without a separator needs no folder and gives 1.
int os_folder_create_path(const char *file_path)
{
    int32_t folder_length = -1;
    for (int32_t i = 0; file_path[i]; i++)
        if (file_path[i] == '\\' || file_path[i] == '/') folder_length = i;
    if (folder_length < 0) return 1;
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_path_counted(&w, file_path, folder_length);
    DWORD attributes = GetFileAttributesW(w.buf);
    int made = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!made) {
        // Create every ancestor in turn; those that exist (or cannot be made, such as the empty
        // prefix before a leading separator) just fail.
        for (int32_t i = 0; i < w.len; i++) {
            // A NUL in place of the separator makes the buffer end at this ancestor for one call.
            // It is written back as a backslash even if it was a slash. The folder as a whole is
            // made after the loop.
            if (w.buf[i] == L'\\' || w.buf[i] == L'/') {
                w.buf[i] = 0;
                CreateDirectoryW(w.buf, nullptr);
                w.buf[i] = L'\\';
            }
        }
        // The folder's own failure tells why it could not be made, when it could not.
        DWORD error = CreateDirectoryW(w.buf, nullptr) ? 0 : GetLastError();
        // The attributes decide, not the result of CreateDirectoryW: a folder that another process
        // made in the meantime counts as made, a file of the same name does not.
        attributes = GetFileAttributesW(w.buf);
        made = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        // error is 0 when the creation succeeded and the folder is still not there; a last error
        // of 0 would read as success.
        if (!made) SetLastError(error ? error : ERROR_PATH_NOT_FOUND);
    }
    wchar_buf_kill(&w);
    return made;
}

// is_folder just picks the shell event. When the move or the correction of the letter case fails,
// the result is 0 and the shell is not told.
int os_file_move(const char *from, const char *to, int replace, int is_folder)
{
    wchar_buf wfrom, wto;
    wchar_buf_init(&wfrom);
    wchar_buf_init(&wto);
    wchar_buf_copy_utf8_path(&wfrom, from);
    wchar_buf_copy_utf8_path(&wto, to);
    int ok = 1;
    // MOVEFILE_COPY_ALLOWED lets a file go to another volume by a copy and a delete; a folder
    // cannot be moved that way. Without replace, an existing target makes the move fail.
    if (!MoveFileExW(wfrom.buf, wto.buf, MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        DWORD error = GetLastError();
        if (error != ERROR_CALL_NOT_IMPLEMENTED) {
            debug_printf("MoveFileExW(): GetLastError(): %d: Failed to move file from %s to %s\n", (int)error,
                         from, to);
            ok = 0;
        } else {
            // Systems without MoveFileExW cannot replace in one step.
            if (replace) DeleteFileW(wto.buf);
            if (!MoveFileW(wfrom.buf, wto.buf)) {
                error = GetLastError();
                debug_printf("MoveFileW(): GetLastError(): %d: Failed to move file from %s to %s\n",
                             (int)error, from, to);
                ok = 0;
            }
        }
        if (!ok) {
            wchar_buf_kill(&wto);
            wchar_buf_kill(&wfrom);
            SetLastError(error);
            return 0;
        }
    }
    wchar_buf_kill(&wto);
    wchar_buf_kill(&wfrom);
    if (!os_file_keep_new_case(from, to)) return 0;
    _os_shell_notify(is_folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, from, to);
    return 1;
}

// Makes a rename that changes letter case alone take effect on disk. When Foo.txt was moved to
// foo.txt and the directory still says Foo.txt, the item goes to foo.txt.0~ and from there to
// foo.txt. Paths that are identical, or differ in more than case, return 1 at once.
int os_file_keep_new_case(const char *from, const char *to)
{
    if (!strcmp(from, to) || utf8_compare_nocase(from, to)) return 1;
    wchar_buf wto;
    wchar_buf_init(&wto);
    wchar_buf_copy_utf8_path(&wto, to);
    WIN32_FIND_DATAW data;
    // The find returns the name as the directory stores it, which shows the case on disk.
    HANDLE find = FindFirstFileW(wto.buf, &data);
    wchar_buf_kill(&wto);
    if (find == INVALID_HANDLE_VALUE) return 1;  // the move took the item elsewhere
    FindClose(find);
    utf8_buf found;
    utf8_buf_init(&found);
    utf8_buf_copy_counted(&found, to, path_get_parent_length(to));
    utf8_buf_cat_char(&found, '\\');
    utf8_buf_cat_wchar(&found, data.cFileName);
    int ok = !strcmp(path_get_name(found.buf), path_get_name(to));
    if (!ok) {
        // A name of its own beside the item; one already taken is passed over.
        utf8_buf detour;
        utf8_buf_init(&detour);
        DWORD error = ERROR_ALREADY_EXISTS;
        // The suffixes run from .0~ to .15~. Just a taken name leads to the next number; another
        // error, such as a denied access, would likely repeat and ends the loop.
        for (int n = 0; !ok && n < _OS_FILE_CASE_DETOURS; n++) {
            utf8_buf_printf(&detour, "%s.%d~", to, n);
            ok = _os_file_rename_plain(found.buf, detour.buf);
            if (!ok) error = GetLastError();
            if (!ok && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
        }
        // When the way back fails too, the item keeps the temporary name: the log says where it is.
        int stranded = 0;
        if (ok && !_os_file_rename_plain(detour.buf, to)) {
            // Keeps the reason of the failed second step, as the attempt to undo the first one may
            // set another error.
            error = GetLastError();
            stranded = !_os_file_rename_plain(detour.buf, found.buf);
            ok = 0;
        }
        if (ok)
            debug_printf("the case changed through a temporary name: %s\n", to);
        else if (stranded)
            debug_printf(
                "%d: failed to change the case of %s to %s, and to give it its name back: it is now %s\n",
                (int)error, found.buf, to, detour.buf);
        else
            debug_printf("%d: failed to change the case of %s to %s\n", (int)error, found.buf, to);
        utf8_buf_kill(&detour);
        if (!ok) SetLastError(error);
    }
    utf8_buf_kill(&found);
    return ok;
}

// Shortens a text file that has reached max bytes, so that it has room for about delta more before
// the next cut. With max 1000 and delta 200, a file of 1000 bytes keeps at most 800. Nothing
// happens below max, or when a limit is not positive or delta exceeds max.
void os_text_file_trim(const char *path, int64_t max, int64_t delta)
{
    if (max <= 0 || delta <= 0 || max < delta) return;
    file_info fi;
    os_file_get_info(path, &fi);
    if (fi.size == FILE_INFO_NOT_AVAILABLE || fi.size < (uint64_t)max) return;
    utf8_buf text, tmp_path;
    utf8_buf_init(&text);
    utf8_buf_init(&tmp_path);
    output_file *out = nullptr;
    if (utf8_buf_load_file(&text, path)) {
        utf8_buf_printf(&tmp_path, "%s.tmp", path);
        out = output_file_create(tmp_path.buf);
    }
    if (out) {
        // Keep the tail from the first line start that leaves at most max - delta bytes.
        int64_t keep = max - delta;
        for (int32_t i = 0; i + 1 < text.len; i++) {
            if (text.buf[i] == '\r' && text.buf[i + 1] == '\n') {
                // The scan runs from the front, so the first start that fits keeps the most lines.
                // With 1000 bytes and keep 800, a start at 195 would leave 805 and is passed over;
                // one at 230 leaves 770 and is taken.
                int32_t start = i + 2;
                if (text.len - start <= keep) {
                    output_file_write(out, text.buf + start, (uint64_t)(text.len - start));
                    break;
                }
            }
        }
        // The original stays in place until the new file is written and closed with success; the
        // move then replaces it.
        if (output_file_close(out)) os_file_move(tmp_path.buf, path, 1, 0);
    }
    utf8_buf_kill(&tmp_path);
    utf8_buf_kill(&text);
}

namespace {

// The Windows folder in UTF-8; empty when the system does not say.
void _os_get_windows_folder(utf8_buf *out)
{
    wchar_buf w;
    wchar_buf_init(&w);
    UINT room = UTF8_BUF_STACK_SIZE;
    UINT n;
    for (;;) {
        wchar_buf_grow_no_copy(&w, (int32_t)room);
        n = GetWindowsDirectoryW(w.buf, room);
        // A success is a length without the NUL, below room, and a failure is 0; both leave here.
        // A larger value is the room needed, and the next round uses it.
        if (n < room || n > 0x40000000) break;
        room = n;
    }
    if (n == 0 || n >= room)
        utf8_buf_empty(out);
    else
        utf8_buf_copy_wchar_counted(out, w.buf, (int32_t)n);
    wchar_buf_kill(&w);
}

}  // namespace

// Replaces %systemroot%, in any letter case, by the Windows folder and returns the length without
// the NUL. With out null it just counts, so a caller measures first, provides one byte more than
// the result and calls again. With C:\Windows, %SystemRoot%\x gives 12: 10 bytes for the folder
// and 2 for the rest.
int32_t _os_expand_systemroot(char *out, const char *text)
{
    static const char pattern[] = "%systemroot%";
    constexpr int32_t pattern_length = sizeof(pattern) - 1;
    utf8_buf windows;
    utf8_buf_init(&windows);
    // The folder is looked up at the first match and then reused; a text without the variable
    // costs no system call.
    int have_windows = 0;
    int32_t n = 0;
    const uint8_t *p = (const uint8_t *)text;
    while (*p) {
        int32_t i = 0;
        // The test for the NUL keeps the comparison inside a text that ends in the middle of the
        // pattern. Bytes from 0x80 on belong to longer UTF-8 characters and end the match before
        // they can index the table.
        while (i < pattern_length && p[i] && p[i] < 0x80 && ascii_lower_table[p[i]] == (uint8_t)pattern[i])
            i++;
        if (i == pattern_length) {
            if (!have_windows) {
                _os_get_windows_folder(&windows);
                have_windows = 1;
            }
            if (out) mem_copy(out + n, windows.buf, (uint64_t)windows.len);
            n += windows.len;
            p += pattern_length;
        } else {
            if (out) out[n] = (char)*p;
            n++;
            p++;
        }
    }
    if (out) out[n] = 0;
    utf8_buf_kill(&windows);
    return n;
}

void os_expand_environment_strings(utf8_buf *out, const char *text)
{
    utf8_buf source;
    utf8_buf_init(&source);
    // Old systems leave %systemroot% to the caller.
    if (!os_is_nt) {
        // The first pass counts and the second writes. text then points into source, which is why
        // source is released at the very end.
        int32_t n = _os_expand_systemroot(nullptr, text);
        utf8_buf_grow_no_copy(&source, n + 1);
        source.len = _os_expand_systemroot(source.buf, text);
        text = source.buf;
    }
    wchar_buf in, w;
    wchar_buf_init(&in);
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&in, text);
    DWORD room = UTF8_BUF_STACK_SIZE;
    DWORD n;
    for (;;) {
        wchar_buf_grow_no_copy(&w, (int32_t)room);
        n = ExpandEnvironmentStringsW(in.buf, w.buf, room);
        // The count includes the NUL here, so n equal to room still fits, unlike in
        // _os_get_windows_folder.
        if (n <= room || n > 0x40000000) break;
        room = n;
    }
    // On failure out gets the text as it went into the call, on old systems with %systemroot%
    // already replaced.
    if (n == 0 || n > room)
        utf8_buf_copy_utf8(out, text);
    else
        utf8_buf_copy_wchar(out, w.buf);
    wchar_buf_kill(&w);
    wchar_buf_kill(&in);
    utf8_buf_kill(&source);
}
