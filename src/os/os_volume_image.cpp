#include "os/os_volume_image.h"

#include <winioctl.h>

#include <cstring>

#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_volume.h"
#include "os/os_volume_folder.h"
#include "os/os_volume_ntfs.h"

std::atomic<int32_t> os_volume_image_count;

namespace {

// NTSTATUS values that GetOverlappedResult turns into the errors callers expect.
constexpr ULONG_PTR STATUS_PENDING_VALUE = 0x103;
constexpr ULONG_PTR STATUS_CANCELLED_VALUE = 0xC0000120;
constexpr ULONG_PTR STATUS_INVALID_PARAMETER_VALUE = 0xC000000D;
constexpr ULONG_PTR STATUS_JOURNAL_DELETE_IN_PROGRESS_VALUE = 0xC00002B7;
constexpr ULONG_PTR STATUS_JOURNAL_NOT_ACTIVE_VALUE = 0xC00002B8;
constexpr ULONG_PTR STATUS_JOURNAL_ENTRY_DELETED_VALUE = 0xC00002CF;

constexpr int32_t MAX_IMAGES = 32;
constexpr int32_t PATH_UNITS = 1024;
// How often pending reads look at their journal files.
constexpr DWORD POLL_MS = 5;
constexpr uint32_t MAX_RUNS = 4096;

struct _image_entry {
    wchar_t volume[PATH_UNITS];
    wchar_t image[PATH_UNITS];
    wchar_t journal[PATH_UNITS];
    HANDLE own;  // the backend's own read handle: the caller's file pointer never moves
    DWORD serial;
    DWORD index_high;
    DWORD index_low;
    wchar_t folder[PATH_UNITS];  // empty for an image; the host folder of a folder volume
    HANDLE folder_handle;
    int root_high;
    int deny;
};

SRWLOCK _images_lock = SRWLOCK_INIT;
_image_entry *_images[MAX_IMAGES];

// ---------------------------------------------------------------------------------------------
// Paths

void _copy_path(wchar_t *dst, const char *utf8)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&w, utf8);
    int32_t n = w.len < PATH_UNITS - 1 ? w.len : PATH_UNITS - 1;
    std::memcpy(dst, w.buf, n * sizeof(wchar_t));
    dst[n] = 0;
    wchar_buf_kill(&w);
}

void _strip_separator(wchar_t *path)
{
    size_t n = wcslen(path);
    while (n > 0 && (path[n - 1] == L'\\' || path[n - 1] == L'/')) path[--n] = 0;
}

wchar_t _ascii_lower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? (wchar_t)(c + 32) : c;
}

// Equal ignoring ASCII case and one trailing separator on either side.
bool _volume_path_equal(const wchar_t *a, const wchar_t *b)
{
    size_t na = wcslen(a), nb = wcslen(b);
    while (na > 0 && a[na - 1] == L'\\') na--;
    while (nb > 0 && b[nb - 1] == L'\\') nb--;
    if (na != nb) return false;
    for (size_t i = 0; i < na; i++)
        if (_ascii_lower(a[i]) != _ascii_lower(b[i])) return false;
    return true;
}

_image_entry *_entry_for_path(const wchar_t *path)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *found = nullptr;
    for (_image_entry *e : _images)
        if (e && _volume_path_equal(e->volume, path)) found = e;
    ReleaseSRWLockShared(&_images_lock);
    return found;
}

_image_entry *_entry_for_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return nullptr;
    AcquireSRWLockShared(&_images_lock);
    _image_entry *found = nullptr;
    for (_image_entry *e : _images)
        if (e && e->serial == info.dwVolumeSerialNumber && e->index_high == info.nFileIndexHigh &&
            e->index_low == info.nFileIndexLow)
            found = e;
    ReleaseSRWLockShared(&_images_lock);
    return found;
}

// ---------------------------------------------------------------------------------------------
// The journal file: a header, then the records in V2 form, each 8-aligned.

constexpr uint32_t JOURNAL_MAGIC = 0x4C4A4C43;
constexpr int32_t MAX_FAILURES = 8;

struct _journal_failure {
    uint32_t code;
    uint32_t count;
    uint32_t error;
    uint32_t unused;
};

struct _journal_header {
    uint32_t magic;
    uint32_t state;
    uint64_t journal_id;
    int64_t first_usn;
    int64_t next_usn;
    uint64_t maximum_size;
    uint64_t allocation_delta;
    _journal_failure failures[MAX_FAILURES];
};

struct _journal {
    HANDLE file;
    uint8_t *bytes;  // header and records
    uint32_t size;
    uint32_t capacity;
    bool dirty;
    _journal_header *header() { return (_journal_header *)bytes; }
};

void _journal_reserve(_journal *j, uint32_t size)
{
    if (size <= j->capacity) return;
    uint32_t capacity = j->capacity ? j->capacity : 4096;
    while (capacity < size) capacity *= 2;
    uint8_t *bytes = (uint8_t *)mem_alloc(capacity);
    if (j->size) std::memcpy(bytes, j->bytes, j->size);
    mem_free(j->bytes);
    j->bytes = bytes;
    j->capacity = capacity;
}

// Opens and locks the journal file and reads it whole; an empty or foreign file reads as a fresh
// header without a journal.
bool _journal_open(const wchar_t *path, _journal *j)
{
    *j = {};
    j->file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (j->file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole = {};
    LockFileEx(j->file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    LARGE_INTEGER size;
    GetFileSizeEx(j->file, &size);
    uint32_t n = (uint32_t)size.QuadPart;
    _journal_reserve(j, n > sizeof(_journal_header) ? n : (uint32_t)sizeof(_journal_header));
    DWORD read = 0;
    if (n) ReadFile(j->file, j->bytes, n, &read, nullptr);
    if (read < sizeof(_journal_header) || j->header()->magic != JOURNAL_MAGIC) {
        std::memset(j->bytes, 0, sizeof(_journal_header));
        j->header()->magic = JOURNAL_MAGIC;
        read = sizeof(_journal_header);
    }
    j->size = read;
    return true;
}

void _journal_close(_journal *j)
{
    if (j->dirty) {
        LARGE_INTEGER zero = {};
        SetFilePointerEx(j->file, zero, nullptr, FILE_BEGIN);
        DWORD written;
        WriteFile(j->file, j->bytes, j->size, &written, nullptr);
        SetEndOfFile(j->file);
    }
    OVERLAPPED whole = {};
    UnlockFileEx(j->file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(j->file);
    mem_free(j->bytes);
    *j = {};
}

// Records as stored; the callback sees each in USN order.
template <typename F> void _journal_each_record(_journal *j, F f)
{
    uint32_t at = sizeof(_journal_header);
    while (at + sizeof(USN_RECORD) <= j->size) {
        USN_RECORD *r = (USN_RECORD *)(j->bytes + at);
        if (r->RecordLength < sizeof(USN_RECORD) || at + r->RecordLength > j->size) break;
        if (!f(r)) break;
        at += r->RecordLength;
    }
}

void _journal_drop_records_below(_journal *j, int64_t usn)
{
    uint32_t at = sizeof(_journal_header), keep = at;
    while (at + sizeof(USN_RECORD) <= j->size) {
        USN_RECORD *r = (USN_RECORD *)(j->bytes + at);
        uint32_t length = r->RecordLength;
        if (length < sizeof(USN_RECORD) || at + length > j->size) break;
        if (r->Usn >= usn) {
            std::memmove(j->bytes + keep, r, length);
            keep += length;
        }
        at += length;
    }
    j->size = keep;
    j->dirty = true;
}

uint64_t _journal_new_id(const _journal_header *h)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t id = (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
    return id > h->journal_id ? id : h->journal_id + 1;
}

bool _journal_take_failure(const wchar_t *path, DWORD code, DWORD *error)
{
    _journal j;
    if (!_journal_open(path, &j)) return false;
    bool failed = false;
    for (_journal_failure &f : j.header()->failures) {
        if (f.count && f.code == code) {
            f.count--;
            *error = f.error;
            failed = true;
            j.dirty = true;
            break;
        }
    }
    _journal_close(&j);
    return failed;
}

// ---------------------------------------------------------------------------------------------
// Journal reads

struct _read_request {
    int64_t start_usn;
    uint32_t reason_mask;
    uint64_t bytes_to_wait_for_more;
    uint64_t journal_id;
};

enum class _read_outcome { done, wait, fail };

// One look at the journal for a read: the output written (done), nothing yet (wait), or an
// NTSTATUS-shaped failure with its Win32 error.
_read_outcome _journal_read(_journal *j, const _read_request &request, uint8_t *out, DWORD out_size,
                            DWORD *returned, DWORD *error, ULONG_PTR *status)
{
    _journal_header *h = j->header();
    if (h->state == (uint32_t)os_volume_image_journal_state::none) {
        *error = ERROR_JOURNAL_NOT_ACTIVE;
        *status = STATUS_JOURNAL_NOT_ACTIVE_VALUE;
        return _read_outcome::fail;
    }
    if (h->state == (uint32_t)os_volume_image_journal_state::deleting) {
        *error = ERROR_JOURNAL_DELETE_IN_PROGRESS;
        *status = STATUS_JOURNAL_DELETE_IN_PROGRESS_VALUE;
        return _read_outcome::fail;
    }
    if (request.journal_id != h->journal_id) {
        *error = ERROR_INVALID_PARAMETER;
        *status = STATUS_INVALID_PARAMETER_VALUE;
        return _read_outcome::fail;
    }
    int64_t start = request.start_usn ? request.start_usn : h->first_usn;
    if (start < h->first_usn) {
        *error = ERROR_JOURNAL_ENTRY_DELETED;
        *status = STATUS_JOURNAL_ENTRY_DELETED_VALUE;
        return _read_outcome::fail;
    }
    if (out_size < sizeof(USN)) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        *status = STATUS_INVALID_PARAMETER_VALUE;
        return _read_outcome::fail;
    }
    DWORD n = sizeof(USN);
    int64_t next = h->next_usn;
    int64_t first_match = -1;
    bool too_small = false;
    _journal_each_record(j, [&](USN_RECORD *r) {
        if (r->Usn < start || !(r->Reason & request.reason_mask)) return true;
        if (first_match < 0) first_match = r->Usn;
        if (out_size < 16) return false;  // a wait read: the next USN alone
        if (n + r->RecordLength > out_size) {
            next = r->Usn;
            too_small = n == sizeof(USN);
            return false;
        }
        std::memcpy(out + n, r, r->RecordLength);
        n += r->RecordLength;
        return true;
    });
    if (first_match < 0 && request.bytes_to_wait_for_more > 0) return _read_outcome::wait;
    if (too_small) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        *status = STATUS_INVALID_PARAMETER_VALUE;
        return _read_outcome::fail;
    }
    if (out_size < 16 && first_match >= 0) next = first_match;
    std::memcpy(out, &next, sizeof next);
    *returned = n;
    return _read_outcome::done;
}

struct _pending_read {
    _pending_read *next;
    HANDLE handle;
    DWORD thread;
    _image_entry *entry;
    _read_request request;
    uint8_t *out;
    DWORD out_size;
    OVERLAPPED *overlapped;
};

CRITICAL_SECTION _pending_lock;
INIT_ONCE _pending_once = INIT_ONCE_STATIC_INIT;
_pending_read *_pending_first;
HANDLE _pending_wake;

void _complete(OVERLAPPED *overlapped, ULONG_PTR status, DWORD bytes)
{
    overlapped->InternalHigh = bytes;
    overlapped->Internal = status;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

// Completion thread: looks at the journals of the pending reads every few milliseconds and
// completes the ones that have an answer. Completion and cancelling both hold the pending lock.
DWORD WINAPI _completion_thread(void *)
{
    for (;;) {
        EnterCriticalSection(&_pending_lock);
        bool any = _pending_first != nullptr;
        LeaveCriticalSection(&_pending_lock);
        WaitForSingleObject(_pending_wake, any ? POLL_MS : INFINITE);

        EnterCriticalSection(&_pending_lock);
        for (_pending_read **link = &_pending_first; *link;) {
            _pending_read *p = *link;
            _journal j;
            _read_outcome outcome = _read_outcome::wait;
            DWORD n = 0, error = 0;
            ULONG_PTR status = 0;
            if (_journal_open(p->entry->journal, &j)) {
                outcome = _journal_read(&j, p->request, p->out, p->out_size, &n, &error, &status);
                _journal_close(&j);
            }
            if (outcome == _read_outcome::wait) {
                link = &p->next;
                continue;
            }
            *link = p->next;
            _complete(p->overlapped, outcome == _read_outcome::done ? 0 : status, n);
            mem_free(p);
        }
        LeaveCriticalSection(&_pending_lock);
    }
}

BOOL CALLBACK _pending_init(INIT_ONCE *, void *, void **)
{
    InitializeCriticalSection(&_pending_lock);
    _pending_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, _completion_thread, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
    return TRUE;
}

BOOL _fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL _succeed(DWORD n, DWORD *returned, OVERLAPPED *overlapped)
{
    if (returned) *returned = n;
    if (overlapped) _complete(overlapped, 0, n);
    SetLastError(0);
    return TRUE;
}

BOOL _journal_control_read(HANDLE handle, _image_entry *entry, const void *in, DWORD in_size, void *out,
                           DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    if (!in || (in_size != sizeof(os_usn_read_v0) && in_size != sizeof(os_usn_read_v1)) || !out)
        return _fail(ERROR_INVALID_PARAMETER);
    const os_usn_read_v1 *v = (const os_usn_read_v1 *)in;
    // Only V2 records exist here.
    if (in_size == sizeof(os_usn_read_v1) && v->min_major_version > 2) return _fail(ERROR_INVALID_PARAMETER);
    _read_request request = {v->start_usn, v->reason_mask, v->bytes_to_wait_for_more, v->usn_journal_id};

    for (;;) {
        _journal j;
        if (!_journal_open(entry->journal, &j)) return _fail(ERROR_JOURNAL_NOT_ACTIVE);
        DWORD n = 0, error = 0;
        ULONG_PTR status = 0;
        _read_outcome outcome = _journal_read(&j, request, (uint8_t *)out, out_size, &n, &error, &status);
        _journal_close(&j);
        if (outcome == _read_outcome::done) return _succeed(n, returned, overlapped);
        if (outcome == _read_outcome::fail) return _fail(error);
        if (!overlapped) {
            // A synchronous read waits for the journal to change.
            Sleep(POLL_MS);
            continue;
        }
        InitOnceExecuteOnce(&_pending_once, _pending_init, nullptr, nullptr);
        if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
        overlapped->Internal = STATUS_PENDING_VALUE;
        overlapped->InternalHigh = 0;
        _pending_read *p = (_pending_read *)mem_alloc(sizeof(_pending_read));
        *p = {nullptr, handle, GetCurrentThreadId(), entry, request, (uint8_t *)out, out_size, overlapped};
        EnterCriticalSection(&_pending_lock);
        p->next = _pending_first;
        _pending_first = p;
        LeaveCriticalSection(&_pending_lock);
        SetEvent(_pending_wake);
        return _fail(ERROR_IO_PENDING);
    }
}

// Ends pending reads of one journal that a deletion or a new id made stale.
void _journal_wake_pending()
{
    if (_pending_wake) SetEvent(_pending_wake);
}

BOOL _journal_control(HANDLE handle, _image_entry *entry, DWORD code, void *in, DWORD in_size, void *out,
                      DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    if (code == FSCTL_READ_USN_JOURNAL)
        return _journal_control_read(handle, entry, in, in_size, out, out_size, returned, overlapped);

    _journal j;
    if (!_journal_open(entry->journal, &j)) return _fail(ERROR_JOURNAL_NOT_ACTIVE);
    _journal_header *h = j.header();
    BOOL result = FALSE;
    DWORD error = 0, n = 0;
    bool deleting = h->state == (uint32_t)os_volume_image_journal_state::deleting;
    bool active = h->state == (uint32_t)os_volume_image_journal_state::active;
    if (code == FSCTL_DELETE_USN_JOURNAL) {
        const DELETE_USN_JOURNAL_DATA *request = (const DELETE_USN_JOURNAL_DATA *)in;
        if (!in || in_size < sizeof(DELETE_USN_JOURNAL_DATA)) {
            error = ERROR_INVALID_PARAMETER;
        } else if (request->DeleteFlags == USN_DELETE_FLAG_NOTIFY) {
            // The wait: it ends a deletion in progress and returns at once on an active journal.
            if (deleting) {
                h->state = (uint32_t)os_volume_image_journal_state::none;
                j.dirty = true;
                result = TRUE;
            } else if (active) {
                result = TRUE;
            } else {
                error = ERROR_JOURNAL_NOT_ACTIVE;
            }
        } else if (deleting) {
            error = ERROR_JOURNAL_DELETE_IN_PROGRESS;
        } else if (!active) {
            error = ERROR_JOURNAL_NOT_ACTIVE;
        } else if (request->UsnJournalID != h->journal_id ||
                   !(request->DeleteFlags & USN_DELETE_FLAG_DELETE)) {
            error = ERROR_INVALID_PARAMETER;
        } else {
            h->state = (uint32_t)os_volume_image_journal_state::none;
            _journal_drop_records_below(&j, INT64_MAX);
            result = TRUE;
        }
    } else if (deleting) {
        error = ERROR_JOURNAL_DELETE_IN_PROGRESS;
    } else if (code == FSCTL_QUERY_USN_JOURNAL) {
        if (!active) {
            error = ERROR_JOURNAL_NOT_ACTIVE;
        } else if (!out || out_size < sizeof(os_usn_journal_data)) {
            error = ERROR_INSUFFICIENT_BUFFER;
        } else {
            os_usn_journal_data data = {h->journal_id, h->first_usn,    h->next_usn,        h->first_usn,
                                        INT64_MAX,     h->maximum_size, h->allocation_delta};
            std::memcpy(out, &data, sizeof data);
            n = sizeof data;
            result = TRUE;
        }
    } else if (code == FSCTL_CREATE_USN_JOURNAL) {
        if (!in || in_size < sizeof(CREATE_USN_JOURNAL_DATA)) {
            error = ERROR_INVALID_PARAMETER;
        } else {
            const CREATE_USN_JOURNAL_DATA *request = (const CREATE_USN_JOURNAL_DATA *)in;
            if (!active) {
                h->journal_id = _journal_new_id(h);
                h->first_usn = h->next_usn;
                h->state = (uint32_t)os_volume_image_journal_state::active;
            }
            h->maximum_size = request->MaximumSize;
            h->allocation_delta = request->AllocationDelta;
            j.dirty = true;
            result = TRUE;
        }
    } else {
        error = ERROR_INVALID_FUNCTION;
    }
    _journal_close(&j);
    _journal_wake_pending();
    if (!result) return _fail(error);
    return _succeed(n, returned, overlapped);
}

// ---------------------------------------------------------------------------------------------
// The volume itself

bool _read_image(_image_entry *entry, uint64_t offset, void *buffer, DWORD count)
{
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD read = 0;
    return ReadFile(entry->own, buffer, count, &read, &at) && read == count;
}

struct _mft_extent {
    uint64_t vcn;
    uint64_t lcn;
    uint64_t count;
    bool sparse;
};

struct _volume {
    os_ntfs_boot boot;
    os_ntfs_boot_check check;
    uint64_t mft_valid_length;
    _mft_extent *extents;
    uint32_t extent_count;
};

// Reads the boot sector and the MFT's own record: its runs map record numbers to the image.
bool _volume_load(_image_entry *entry, _volume *v)
{
    *v = {};
    uint8_t sector[512];
    if (!_read_image(entry, 0, sector, sizeof sector)) {
        v->check = os_ntfs_boot_check::bad_oem;
        return false;
    }
    v->check = os_volume_ntfs_parse_boot(sector, &v->boot);
    if (v->check != os_ntfs_boot_check::ok) return false;
    uint32_t size = (uint32_t)v->boot.bytes_per_record;
    uint8_t *record = (uint8_t *)mem_alloc(size);
    v->extents = (_mft_extent *)mem_alloc(MAX_RUNS * sizeof(_mft_extent));
    os_ntfs_fixup_failure failure;
    if (_read_image(entry, v->boot.mft_lcn * v->boot.bytes_per_cluster, record, size) &&
        os_ntfs_u32(record) == OS_NTFS_RECORD_SIGNATURE &&
        os_volume_ntfs_fixup(record, size, &failure) == os_ntfs_fixup_check::ok) {
        uint32_t at = os_ntfs_u16(record + 20);
        while (at + 16 <= size) {
            uint32_t type = os_ntfs_u32(record + at);
            uint32_t length = os_ntfs_u32(record + at + 4);
            if (type == OS_NTFS_END || length < 16 || at + length > size) break;
            const uint8_t *a = record + at;
            if (type == OS_NTFS_DATA && (a[8] & 1) && a[9] == 0 && length >= 72) {
                uint64_t vcn = os_ntfs_u64(a + 16);
                if (vcn == 0) v->mft_valid_length = os_ntfs_u64(a + 56);
                const uint8_t *p = a + os_ntfs_u16(a + 32), *end = a + length;
                int64_t lcn = 0;
                os_ntfs_pair pair;
                while (v->extent_count < MAX_RUNS &&
                       os_volume_ntfs_next_pair(&p, end, &pair) == os_ntfs_pair_check::pair) {
                    lcn += pair.offset;
                    v->extents[v->extent_count++] = {vcn, (uint64_t)lcn, pair.count, pair.sparse};
                    vcn += pair.count;
                }
            }
            at += length;
        }
    }
    mem_free(record);
    return true;
}

void _volume_free(_volume *v)
{
    mem_free(v->extents);
}

// The image offset of a record, or false when no run holds it.
bool _record_offset(const _volume *v, uint64_t number, uint64_t *offset)
{
    uint64_t byte = number * v->boot.bytes_per_record;
    uint64_t vcn = byte / v->boot.bytes_per_cluster;
    for (uint32_t i = 0; i < v->extent_count; i++) {
        const _mft_extent &e = v->extents[i];
        if (vcn < e.vcn || vcn >= e.vcn + e.count) continue;
        if (e.sparse) return false;
        *offset = e.lcn * v->boot.bytes_per_cluster + (byte - e.vcn * v->boot.bytes_per_cluster);
        return true;
    }
    return false;
}

BOOL _file_record(_image_entry *entry, const void *in, DWORD in_size, void *out, DWORD out_size,
                  DWORD *returned, OVERLAPPED *overlapped)
{
    if (!in || in_size < sizeof(uint64_t)) return _fail(ERROR_INVALID_PARAMETER);
    _volume v;
    if (!_volume_load(entry, &v)) {
        _volume_free(&v);
        return _fail(ERROR_UNRECOGNIZED_VOLUME);
    }
    uint32_t size = (uint32_t)v.boot.bytes_per_record;
    constexpr DWORD head = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
    if (!out || out_size < head + size) {
        _volume_free(&v);
        return _fail(ERROR_INSUFFICIENT_BUFFER);
    }
    uint64_t number;
    std::memcpy(&number, in, sizeof number);
    number &= 0xFFFFFFFFFFFFull;
    uint64_t total = v.mft_valid_length / size;
    if (total == 0) {
        _volume_free(&v);
        return _fail(ERROR_UNRECOGNIZED_VOLUME);
    }
    if (number >= total) number = total - 1;
    uint8_t *record = (uint8_t *)out + head;
    // A record not in use answers with the nearest lower one that is, as NTFS does.
    for (;;) {
        uint64_t offset;
        os_ntfs_fixup_failure failure;
        if (_record_offset(&v, number, &offset) && _read_image(entry, offset, record, size) &&
            os_ntfs_u32(record) == OS_NTFS_RECORD_SIGNATURE &&
            (os_ntfs_u16(record + 22) & OS_NTFS_RECORD_IN_USE) &&
            os_volume_ntfs_fixup(record, size, &failure) == os_ntfs_fixup_check::ok)
            break;
        if (number == 0) {
            _volume_free(&v);
            return _fail(ERROR_FILE_CORRUPT);
        }
        number--;
    }
    _volume_free(&v);
    NTFS_FILE_RECORD_OUTPUT_BUFFER *o = (NTFS_FILE_RECORD_OUTPUT_BUFFER *)out;
    o->FileReferenceNumber.QuadPart = (LONGLONG)number;
    o->FileRecordLength = size;
    return _succeed(head + size, returned, overlapped);
}

BOOL _volume_data(_image_entry *entry, void *out, DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    _volume v;
    bool ok = _volume_load(entry, &v);
    _volume_free(&v);
    if (!ok) return _fail(ERROR_UNRECOGNIZED_VOLUME);
    if (!out || out_size < sizeof(NTFS_VOLUME_DATA_BUFFER)) return _fail(ERROR_INSUFFICIENT_BUFFER);
    NTFS_VOLUME_DATA_BUFFER d = {};
    d.VolumeSerialNumber.QuadPart = (LONGLONG)v.boot.serial_number;
    d.NumberSectors.QuadPart = (LONGLONG)v.boot.total_sectors;
    uint64_t sectors_per_cluster = v.boot.bytes_per_cluster / v.boot.bytes_per_sector;
    d.TotalClusters.QuadPart =
        (LONGLONG)(v.boot.total_sectors / (sectors_per_cluster ? sectors_per_cluster : 1));
    d.BytesPerSector = v.boot.bytes_per_sector;
    d.BytesPerCluster = (DWORD)v.boot.bytes_per_cluster;
    d.BytesPerFileRecordSegment = (DWORD)v.boot.bytes_per_record;
    d.ClustersPerFileRecordSegment = (DWORD)(v.boot.bytes_per_record / v.boot.bytes_per_cluster);
    d.MftValidDataLength.QuadPart = (LONGLONG)v.mft_valid_length;
    d.MftStartLcn.QuadPart = (LONGLONG)v.boot.mft_lcn;
    d.Mft2StartLcn.QuadPart = (LONGLONG)v.boot.mft_mirror_lcn;
    std::memcpy(out, &d, sizeof d);
    return _succeed(sizeof d, returned, overlapped);
}

BOOL _geometry(_image_entry *entry, void *out, DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    if (!out || out_size < sizeof(DISK_GEOMETRY)) return _fail(ERROR_INSUFFICIENT_BUFFER);
    uint8_t sector[512];
    if (!_read_image(entry, 0, sector, sizeof sector)) return _fail(ERROR_UNRECOGNIZED_VOLUME);
    // A folder volume's boot record file keeps its bytes per sector at 32.
    DWORD bytes_per_sector = entry->folder[0] ? os_ntfs_u32(sector + 32) : os_ntfs_u16(sector + 11);
    LARGE_INTEGER size = {};
    GetFileSizeEx(entry->own, &size);
    DISK_GEOMETRY g = {};
    g.MediaType = FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = bytes_per_sector;
    uint64_t cylinder = (uint64_t)255 * 63 * (g.BytesPerSector ? g.BytesPerSector : 512);
    g.Cylinders.QuadPart = (LONGLONG)(size.QuadPart / cylinder);
    std::memcpy(out, &g, sizeof g);
    return _succeed(sizeof g, returned, overlapped);
}

// A journal verb: opens the file, lets the verb change the header and records, writes it back.
template <typename F> bool _journal_verb(const char *journal_path, F f)
{
    wchar_t path[PATH_UNITS];
    _copy_path(path, journal_path);
    _journal j;
    if (!_journal_open(path, &j)) return false;
    bool ok = f(&j);
    _journal_close(&j);
    _journal_wake_pending();
    return ok;
}

}

bool os_volume_image_register(const char *volume_path, const char *image_path, const char *journal_path)
{
    return os_volume_image_register_folder(volume_path, image_path, journal_path, nullptr, 0);
}

bool os_volume_image_register_folder(const char *volume_path, const char *image_path,
                                     const char *journal_path, const char *folder, int root_high)
{
    _image_entry *e = (_image_entry *)mem_alloc(sizeof(_image_entry));
    std::memset(e, 0, sizeof *e);
    e->folder_handle = INVALID_HANDLE_VALUE;
    e->root_high = root_high;
    if (folder && *folder) {
        _copy_path(e->folder, folder);
        _strip_separator(e->folder);
        e->folder_handle = CreateFileW(e->folder, FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (e->folder_handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            mem_free(e);
            SetLastError(error);
            return false;
        }
    }
    _copy_path(e->volume, volume_path);
    _strip_separator(e->volume);
    _copy_path(e->image, image_path);
    _copy_path(e->journal, journal_path);
    e->own = CreateFileW(e->image, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (e->own == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(e->own, &info)) {
        DWORD error = GetLastError();
        if (e->own != INVALID_HANDLE_VALUE) CloseHandle(e->own);
        if (e->folder_handle != INVALID_HANDLE_VALUE) CloseHandle(e->folder_handle);
        mem_free(e);
        SetLastError(error);
        return false;
    }
    e->serial = info.dwVolumeSerialNumber;
    e->index_high = info.nFileIndexHigh;
    e->index_low = info.nFileIndexLow;
    AcquireSRWLockExclusive(&_images_lock);
    bool added = false;
    for (_image_entry *&slot : _images) {
        if (!slot) {
            slot = e;
            added = true;
            break;
        }
    }
    if (added) os_volume_image_count++;
    ReleaseSRWLockExclusive(&_images_lock);
    if (!added) {
        CloseHandle(e->own);
        if (e->folder_handle != INVALID_HANDLE_VALUE) CloseHandle(e->folder_handle);
        mem_free(e);
    } else if (e->folder[0]) {
        os_volume_folder_install();
    }
    return added;
}

void os_volume_image_unregister_all()
{
    int32_t folders = 0;
    AcquireSRWLockExclusive(&_images_lock);
    for (_image_entry *&slot : _images) {
        if (!slot) continue;
        // Pending reads may still name the entry: its handles go, the record stays.
        CloseHandle(slot->own);
        slot->own = INVALID_HANDLE_VALUE;
        if (slot->folder_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(slot->folder_handle);
            slot->folder_handle = INVALID_HANDLE_VALUE;
            folders++;
        }
        slot = nullptr;
    }
    os_volume_image_count = 0;
    ReleaseSRWLockExclusive(&_images_lock);
    while (folders--) os_volume_folder_uninstall();
}

bool os_volume_image_deny(const char *volume_path, int deny)
{
    wchar_t path[PATH_UNITS];
    _copy_path(path, volume_path);
    _image_entry *e = _entry_for_path(path);
    if (!e) return false;
    e->deny = deny;
    return true;
}

bool os_volume_image_folder_for_handle(HANDLE handle, os_volume_image_folder *folder)
{
    if (!os_volume_image_count.load(std::memory_order_relaxed)) return false;
    _image_entry *e = _entry_for_handle(handle);
    if (!e || !e->folder[0]) return false;
    folder->handle = e->folder_handle;
    folder->path = e->folder;
    folder->root_high = e->root_high;
    return true;
}

bool os_volume_image_load_table(const char *table_path)
{
    wchar_t path[PATH_UNITS];
    _copy_path(path, table_path);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[16384];
    DWORD n = 0;
    ReadFile(file, text, sizeof text - 1, &n, nullptr);
    CloseHandle(file);
    text[n] = 0;
    for (char *line = text; *line;) {
        char *end = line;
        while (*end && *end != '\n') end++;
        char *next = *end ? end + 1 : end;
        *end = 0;
        if (end > line && end[-1] == '\r') end[-1] = 0;
        constexpr int MAX_FIELDS = 16;
        char *fields[MAX_FIELDS] = {line};
        int count = 1;
        for (char *tab; count < MAX_FIELDS && (tab = std::strchr(fields[count - 1], '\t'));) {
            *tab = 0;
            fields[count++] = tab + 1;
        }
        const char *folder = nullptr;
        int root_high = 0, deny = 0;
        for (int i = 3; i < count; i++) {
            if (std::strncmp(fields[i], "folder=", 7) == 0) folder = fields[i] + 7;
            if (std::strcmp(fields[i], "root=high") == 0) root_high = 1;
            if (std::strcmp(fields[i], "deny") == 0) deny = 1;
        }
        if (count >= 3 &&
            os_volume_image_register_folder(fields[0], fields[1], fields[2], folder, root_high) && deny)
            os_volume_image_deny(fields[0], 1);
        line = next;
    }
    return true;
}

HANDLE os_volume_image_open(const wchar_t *path, DWORD access, int overlapped, bool *handled)
{
    *handled = false;
    _image_entry *e = _entry_for_path(path);
    if (!e) return INVALID_HANDLE_VALUE;
    *handled = true;
    if (e->deny) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(e->image, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

BOOL os_volume_image_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size,
                             DWORD *returned, OVERLAPPED *overlapped, bool *handled)
{
    *handled = false;
    _image_entry *e = _entry_for_handle(handle);
    if (!e) return FALSE;
    *handled = true;
    if (returned) *returned = 0;
    DWORD error;
    if (_journal_take_failure(e->journal, code, &error)) return _fail(error);
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: return _geometry(e, out, out_size, returned, overlapped);
    case FSCTL_GET_NTFS_VOLUME_DATA: return _volume_data(e, out, out_size, returned, overlapped);
    case FSCTL_GET_NTFS_FILE_RECORD: return _file_record(e, in, in_size, out, out_size, returned, overlapped);
    case FSCTL_QUERY_USN_JOURNAL:
    case FSCTL_CREATE_USN_JOURNAL:
    case FSCTL_DELETE_USN_JOURNAL:
    case FSCTL_READ_USN_JOURNAL:
        return _journal_control(handle, e, code, in, in_size, out, out_size, returned, overlapped);
    default: return _fail(ERROR_INVALID_FUNCTION);
    }
}

void os_volume_image_cancel(HANDLE handle)
{
    if (!_pending_wake) return;
    DWORD thread = GetCurrentThreadId();
    EnterCriticalSection(&_pending_lock);
    for (_pending_read **link = &_pending_first; *link;) {
        _pending_read *p = *link;
        if (p->handle != handle || p->thread != thread) {
            link = &p->next;
            continue;
        }
        *link = p->next;
        _complete(p->overlapped, STATUS_CANCELLED_VALUE, 0);
        mem_free(p);
    }
    LeaveCriticalSection(&_pending_lock);
}

bool os_volume_image_journal_activate(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        _journal_header *h = j->header();
        if (h->state == (uint32_t)os_volume_image_journal_state::deleting) return false;
        if (h->state == (uint32_t)os_volume_image_journal_state::none) {
            h->journal_id = _journal_new_id(h);
            h->first_usn = h->next_usn;
            h->state = (uint32_t)os_volume_image_journal_state::active;
            j->dirty = true;
        }
        return true;
    });
}

int64_t os_volume_image_journal_append(const char *journal_path, const os_volume_image_change *change)
{
    int64_t usn = -1;
    _journal_verb(journal_path, [&](_journal *j) {
        if (j->header()->state != (uint32_t)os_volume_image_journal_state::active) return false;
        wchar_buf name;
        wchar_buf_init(&name);
        wchar_buf_copy_utf8(&name, change->name);
        uint32_t name_bytes = (uint32_t)name.len * 2;
        uint32_t length = (offsetof(USN_RECORD, FileName) + name_bytes + 7) & ~7u;
        _journal_reserve(j, j->size + length);
        USN_RECORD *r = (USN_RECORD *)(j->bytes + j->size);
        std::memset(r, 0, length);
        _journal_header *h = j->header();
        r->RecordLength = length;
        r->MajorVersion = 2;
        r->FileReferenceNumber = change->frn;
        r->ParentFileReferenceNumber = change->parent_frn;
        r->Usn = h->next_usn;
        r->TimeStamp.QuadPart = change->time;
        r->Reason = change->reason;
        r->FileAttributes = change->attributes;
        r->FileNameLength = (WORD)name_bytes;
        r->FileNameOffset = offsetof(USN_RECORD, FileName);
        std::memcpy(r->FileName, name.buf, name_bytes);
        wchar_buf_kill(&name);
        usn = h->next_usn;
        h->next_usn += length;
        j->size += length;
        j->dirty = true;
        return true;
    });
    return usn;
}

bool os_volume_image_journal_begin_deletion(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        j->header()->state = (uint32_t)os_volume_image_journal_state::deleting;
        _journal_drop_records_below(j, INT64_MAX);
        return true;
    });
}

bool os_volume_image_journal_delete(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        j->header()->state = (uint32_t)os_volume_image_journal_state::none;
        _journal_drop_records_below(j, INT64_MAX);
        return true;
    });
}

bool os_volume_image_journal_recreate(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        _journal_header *h = j->header();
        h->journal_id = _journal_new_id(h);
        h->first_usn = h->next_usn;
        h->state = (uint32_t)os_volume_image_journal_state::active;
        _journal_drop_records_below(j, INT64_MAX);
        return true;
    });
}

bool os_volume_image_journal_truncate(const char *journal_path, int64_t first_usn)
{
    return _journal_verb(journal_path, [&](_journal *j) {
        _journal_header *h = j->header();
        if (first_usn > h->first_usn) h->first_usn = first_usn;
        if (h->next_usn < h->first_usn) h->next_usn = h->first_usn;
        _journal_drop_records_below(j, h->first_usn);
        return true;
    });
}

bool os_volume_image_journal_fail_next(const char *journal_path, DWORD code, uint32_t count, DWORD error)
{
    return _journal_verb(journal_path, [&](_journal *j) {
        for (_journal_failure &f : j->header()->failures) {
            if (f.count && f.code != code) continue;
            f = {code, count, error, 0};
            j->dirty = true;
            return true;
        }
        return false;
    });
}

bool os_volume_image_journal_get_info(const char *journal_path, os_volume_image_journal_info *info)
{
    return _journal_verb(journal_path, [&](_journal *j) {
        _journal_header *h = j->header();
        *info = {(os_volume_image_journal_state)h->state,
                 h->journal_id,
                 h->first_usn,
                 h->next_usn,
                 h->maximum_size,
                 h->allocation_delta,
                 0};
        _journal_each_record(j, [&](USN_RECORD *) {
            info->record_count++;
            return true;
        });
        return true;
    });
}
