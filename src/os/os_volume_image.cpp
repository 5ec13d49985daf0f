/*
 * Answers volume opens, NTFS control codes, USN journal requests and volume discovery from plain
 * files, so callers can run without a real volume. A table line becomes an entry in _images or
 * _letters. Opening its volume path yields a handle to the image file, and control calls find the
 * entry again by that file's identity. Journal state lives in the journal file, which an operation
 * locks, reads, changes and writes back. Overlapped reads with nothing to give yet queue for one
 * polling thread. While lines take part in discovery, the os_ slots point at the answerers here.
 */
#include "os/os_volume_image.h"

#include <winioctl.h>

#include <cstdlib>
#include <cstring>

#include "base/mem.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_folder.h"
#include "os/os_volume_ntfs.h"

// Counts the entries in _images; letter lines are not included. os_volume_image_folder_for_handle
// tests it first, so that with an empty table it costs no file query.
std::atomic<int32_t> os_volume_image_count;
// Counts the image entries that take part in discovery plus the letter lines. Its steps from and
// to zero swap the os_ slots in _discovery_count_add.
std::atomic<int32_t> os_volume_image_discovery_count;
// Holds the process error mode as it was at the latest _find_first_volume call, so that a caller
// can check what it had set around the listing.
std::atomic<uint32_t> os_volume_image_seen_error_mode;

namespace {

// NTSTATUS values that GetOverlappedResult turns into the errors callers expect.
constexpr ULONG_PTR STATUS_PENDING_VALUE = 0x103;
constexpr ULONG_PTR STATUS_CANCELLED_VALUE = 0xC0000120;
constexpr ULONG_PTR STATUS_INVALID_PARAMETER_VALUE = 0xC000000D;
constexpr ULONG_PTR STATUS_JOURNAL_DELETE_IN_PROGRESS_VALUE = 0xC00002B7;
constexpr ULONG_PTR STATUS_JOURNAL_NOT_ACTIVE_VALUE = 0xC00002B8;
constexpr ULONG_PTR STATUS_JOURNAL_ENTRY_DELETED_VALUE = 0xC00002CF;

// A fixed table: _register fails once all slots are taken.
constexpr int32_t MAX_IMAGES = 80;
constexpr int32_t MAX_LETTERS = 26;
// Counts wchar_t units with the final NUL, so a stored path holds at most 1023 characters and
// longer text is cut by _copy_path.
constexpr int32_t PATH_UNITS = 1024;
constexpr int32_t FS_UNITS = 32;
constexpr int32_t LABEL_UNITS = 64;
// Device numbers of the table's volumes, clear of the system's own.
constexpr int32_t FIRST_DEVICE_NUMBER = 100;
// How often pending reads look at their journal files.
constexpr DWORD POLL_MS = 5;
// Bounds the extent array that _volume_load allocates in full. Runs past this number are not
// recorded, and _record_offset finds no place for records that lie in them.
constexpr uint32_t MAX_RUNS = 4096;

// Lookups return a pointer to it after releasing the lock, and queued reads keep one too. For that
// reason its memory is not freed once it has been in _images; unregistering closes its handles and
// empties the slot.
struct _image_entry {
    wchar_t volume[PATH_UNITS];
    wchar_t image[PATH_UNITS];
    wchar_t journal[PATH_UNITS];
    HANDLE own;  // the backend's own read handle: the caller's file pointer never moves
    // With the two index fields, the identity of the image file on the host, taken from its open
    // handle. _entry_for_handle compares these three; the serial number shown to callers is
    // volume_serial.
    DWORD serial;
    DWORD index_high;
    DWORD index_low;
    wchar_t folder[PATH_UNITS];  // empty for an image; the host folder of a folder volume
    // INVALID_HANDLE_VALUE for an image. For a folder volume it is the hint the folder answerer
    // passes to the host when it opens files by index.
    HANDLE folder_handle;
    int root_high;
    // Makes os_volume_image_open fail with access denied. It can change while the entry is
    // registered, through os_volume_image_deny.
    int deny;
    // What volume discovery answers for it; discover 0: it plays no part in discovery.
    int discover;
    // The volume stays known but absent: it is left out of listings, and opens and name lookups
    // fail instead of falling through to the system.
    int offline;
    UINT type;
    DWORD volume_serial;
    wchar_t fs[FS_UNITS];
    wchar_t label[LABEL_UNITS];
    wchar_t
        paths[PATH_UNITS];  // each path NUL-terminated without its trailing separator; a second NUL ends them
    int32_t device_number;  // of its "\Device\HarddiskVolume<n>" name
};

// A drive letter of its own line: a SUBST drive or a drive of another driver.
struct _letter_entry {
    wchar_t letter;  // upper case
    wchar_t device[PATH_UNITS];
    wchar_t volume[PATH_UNITS];  // what the letter's root resolves to; empty for none
    UINT type;
    wchar_t fs[FS_UNITS];
};

// Guards _images, _letters and _finds, and is held exclusively while the discovery slots are
// swapped. An SRW lock is not recursive, so a function that takes it must not be called with it
// held.
SRWLOCK _images_lock = SRWLOCK_INIT;
_image_entry *_images[MAX_IMAGES];
_letter_entry *_letters[MAX_LETTERS];

// ---------------------------------------------------------------------------------------------
// Paths

void _copy_path(wchar_t *dst, const char *utf8)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&w, utf8);
    // Cuts text that is too long and ends it with a NUL in every case, so dst needs PATH_UNITS
    // units of room. An empty text gives an empty path.
    int32_t n = w.len < PATH_UNITS - 1 ? w.len : PATH_UNITS - 1;
    std::memcpy(dst, w.buf, n * sizeof(wchar_t));
    dst[n] = 0;
    wchar_buf_kill(&w);
}

// Works in place on slashes of both kinds: "C:\" becomes "C:" and "D:/mnt/" becomes "D:/mnt". A
// path made up of separators alone ends empty.
void _strip_separator(wchar_t *path)
{
    size_t n = wcslen(path);
    while (n > 0 && (path[n - 1] == L'\\' || path[n - 1] == L'/')) path[--n] = 0;
}

// Folds A to Z alone and does not consult the locale, so names that differ in the case of other
// letters stay different.
wchar_t _ascii_lower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? (wchar_t)(c + 32) : c;
}

// Equal ignoring ASCII case and one trailing separator on either side.
bool _volume_path_equal(const wchar_t *a, const wchar_t *b)
{
    // Backslashes at the end are left out of the two lengths, so "D:" and "D:\" compare equal. The
    // strings themselves are not changed.
    size_t na = wcslen(a), nb = wcslen(b);
    while (na > 0 && a[na - 1] == L'\\') na--;
    while (nb > 0 && b[nb - 1] == L'\\') nb--;
    if (na != nb) return false;
    for (size_t i = 0; i < na; i++)
        if (_ascii_lower(a[i]) != _ascii_lower(b[i])) return false;
    return true;
}

// The loop goes on after a match, so of two entries with one path the later slot answers. That is
// also the one os_volume_image_unregister takes away first, after which the earlier one answers
// again.
_image_entry *_entry_for_path(const wchar_t *path)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *found = nullptr;
    for (_image_entry *e : _images)
        if (e && _volume_path_equal(e->volume, path)) found = e;
    ReleaseSRWLockShared(&_images_lock);
    return found;
}

// Recognises a handle by the file behind it instead of by its value, so nothing has to be recorded
// when a volume is opened or closed. Duplicates of a handle match too. Entries that share one
// image file resolve to the later slot.
_image_entry *_entry_for_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    // A handle that is no file, or is no longer valid, fails here and counts as not ours.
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
// The journal file: a header, then the records in version 3 form (128-bit ids), each 8-aligned;
// reads give them in the version the request asks for.

constexpr uint32_t JOURNAL_MAGIC = 0x334A4C43;
constexpr uint32_t RECORD_HEAD = offsetof(os_usn_record_v3, file_name);
// Part of the file layout: the slots sit inside the header, so another number would move the place
// where the first record starts.
constexpr int32_t MAX_FAILURES = 8;

// A count of 0 marks a free slot. Otherwise the next count control calls with this code fail with
// this error, and each of them lowers the count by one.
struct _journal_failure {
    uint32_t code;
    uint32_t count;
    uint32_t error;
    uint32_t unused;
};

// Lies at the start of the journal file exactly as declared here, so a change to a field changes
// the file format. Stored records have USNs from first_usn up to but not including next_usn.
struct _journal_header {
    uint32_t magic;
    uint32_t state;
    uint64_t journal_id;
    int64_t first_usn;
    // The USN the next appended record gets. Deleting or recreating the journal does not set it
    // back, so an old position is not reused for a new record.
    int64_t next_usn;
    uint64_t maximum_size;
    uint64_t allocation_delta;
    _journal_failure failures[MAX_FAILURES];
};

// A journal file in memory between _journal_open and _journal_close. The file's lock is held all
// that time, so the copy cannot go out of date. The bytes belong to it and are freed on close.
struct _journal {
    HANDLE file;
    uint8_t *bytes;  // header and records
    uint32_t size;
    uint32_t capacity;
    // Set by whoever changes the bytes; without it _journal_close throws the changes away.
    bool dirty;
    _journal_header *header() { return (_journal_header *)bytes; }
};

// Doubles from 4096 until the size fits, so 5000 gives 8192. The bytes may move, which makes
// earlier results of header() and pointers to records stale.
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
    // OPEN_ALWAYS creates a missing journal file, so a journal needs no separate step to come into
    // being. The file stays empty until a close with the dirty flag set writes the header.
    j->file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (j->file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole = {};
    // Waits until no other handle holds the lock. Each open has a handle of its own, so this keeps
    // out other threads as well as other processes. Opening the same journal again while one is
    // open here would wait on itself forever.
    LockFileEx(j->file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    LARGE_INTEGER size;
    GetFileSizeEx(j->file, &size);
    uint32_t n = (uint32_t)size.QuadPart;
    // Reserves at least a header, so that header() points at real memory even for an empty file.
    _journal_reserve(j, n > sizeof(_journal_header) ? n : (uint32_t)sizeof(_journal_header));
    DWORD read = 0;
    if (n) ReadFile(j->file, j->bytes, n, &read, nullptr);
    // Setting read to the header's size drops whatever followed a header that was not recognised.
    // The reset is in memory alone: dirty stays false, so merely looking at such a file does not
    // overwrite it.
    if (read < sizeof(_journal_header) || j->header()->magic != JOURNAL_MAGIC) {
        std::memset(j->bytes, 0, sizeof(_journal_header));
        j->header()->magic = JOURNAL_MAGIC;
        read = sizeof(_journal_header);
    }
    j->size = read;
    return true;
}

// Writes before it unlocks, so the next opener sees the whole change. Pointers into the journal
// are invalid afterwards; callers copy out what they need first.
void _journal_close(_journal *j)
{
    if (j->dirty) {
        LARGE_INTEGER zero = {};
        SetFilePointerEx(j->file, zero, nullptr, FILE_BEGIN);
        DWORD written;
        WriteFile(j->file, j->bytes, j->size, &written, nullptr);
        // Cuts off the old tail when records were dropped and the new content is shorter than the
        // file was.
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
    // The callback returns false to end the walk early. It must not grow the journal, as the
    // record pointer and the walk both rely on the bytes staying where they are.
    uint32_t at = sizeof(_journal_header);
    while (at + RECORD_HEAD <= j->size) {
        os_usn_record_v3 *r = (os_usn_record_v3 *)(j->bytes + at);
        // A length below the fixed head could keep the walk from advancing, and one past the end
        // would read outside the buffer. Either one ends the walk, and the records before it still
        // count.
        if (r->record_length < RECORD_HEAD || at + r->record_length > j->size) break;
        if (!f(r)) break;
        at += r->record_length;
    }
}

// Packs the records to keep towards the header, in place. INT64_MAX removes all stored records,
// since a USN stays below it. Setting dirty here also saves header changes the caller made
// beforehand.
void _journal_drop_records_below(_journal *j, int64_t usn)
{
    uint32_t at = sizeof(_journal_header), keep = at;
    while (at + RECORD_HEAD <= j->size) {
        os_usn_record_v3 *r = (os_usn_record_v3 *)(j->bytes + at);
        uint32_t length = r->record_length;
        if (length < RECORD_HEAD || at + length > j->size) break;
        if (r->usn >= usn) {
            // The target lies at or before the source and the two may overlap, hence memmove.
            std::memmove(j->bytes + keep, r, length);
            keep += length;
        }
        at += length;
    }
    j->size = keep;
    j->dirty = true;
}

// Uses the current time as the id but keeps ids rising when the clock stands still or goes back:
// with an old id of 500 and a clock value of 400 the new id is 501.
uint64_t _journal_new_id(const _journal_header *h)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t id = (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
    return id > h->journal_id ? id : h->journal_id + 1;
}

// Runs ahead of each control call on a table volume. The failures are kept in the journal file, so
// a test in one process can arm them for another. A journal that cannot be opened yields false,
// and the request goes on to its handler.
bool _journal_take_failure(const wchar_t *path, DWORD code, DWORD *error)
{
    _journal j;
    if (!_journal_open(path, &j)) return false;
    bool failed = false;
    for (_journal_failure &f : j.header()->failures) {
        // The first armed slot for this code pays for the call, and the loop stops so that one
        // call uses up one count.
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
    // 0 stands for the oldest record still in the journal.
    int64_t start_usn;
    uint32_t reason_mask;
    // More than 0 means the caller is willing to wait when nothing matches. The amount itself
    // plays no part: one matching record ends the wait.
    uint64_t bytes_to_wait_for_more;
    uint64_t journal_id;
    uint16_t major_version;  // of the records given: 2 or 3
};

// Length of a stored record given in the request's version.
uint32_t _record_length(const os_usn_record_v3 *r, uint16_t version)
{
    // Rounds up to 8 so that records follow each other aligned. In version 2 the head is 60 bytes,
    // so a name of 5 characters gives 60 + 10 = 70, rounded to 72.
    uint32_t head = version == 3 ? RECORD_HEAD : (uint32_t)offsetof(USN_RECORD, FileName);
    return (head + r->file_name_length + 7) & ~7u;
}

// Writes a stored record in the request's version.
void _record_write(const os_usn_record_v3 *r, uint16_t version, uint8_t *out)
{
    // The output must have room for _record_length bytes. Clearing it first leaves zeros in the
    // padding and in the fields not set below.
    uint32_t length = _record_length(r, version);
    std::memset(out, 0, length);
    // The name is found through the stored offset, while the output gets the offset that fits its
    // own version. The two heads differ in length.
    const uint8_t *name = (const uint8_t *)r + r->file_name_offset;
    if (version == 3) {
        std::memcpy(out, r, RECORD_HEAD);
        os_usn_record_v3 *o = (os_usn_record_v3 *)out;
        o->record_length = length;
        o->file_name_offset = (uint16_t)RECORD_HEAD;
        std::memcpy(out + RECORD_HEAD, name, r->file_name_length);
        return;
    }
    USN_RECORD *o = (USN_RECORD *)out;
    o->RecordLength = length;
    o->MajorVersion = 2;
    // Version 2 has room for 64-bit ids, so the first 8 bytes of the stored 128-bit id are given
    // and the upper half is dropped.
    std::memcpy(&o->FileReferenceNumber, r->file_reference_number, 8);
    std::memcpy(&o->ParentFileReferenceNumber, r->parent_file_reference_number, 8);
    o->Usn = r->usn;
    o->TimeStamp.QuadPart = r->time_stamp;
    o->Reason = r->reason;
    o->SourceInfo = r->source_info;
    o->SecurityId = r->security_id;
    o->FileAttributes = r->file_attributes;
    o->FileNameLength = r->file_name_length;
    o->FileNameOffset = (WORD)offsetof(USN_RECORD, FileName);
    std::memcpy(o->FileName, name, r->file_name_length);
}

enum class _read_outcome { done, wait, fail };

// One look at the journal for a read: the output written (done), nothing yet (wait), or an
// NTSTATUS-shaped failure with its Win32 error.
_read_outcome _journal_read(_journal *j, const _read_request &request, uint8_t *out, DWORD out_size,
                            DWORD *returned, DWORD *error, ULONG_PTR *status)
{
    // The order of the checks decides which error a caller sees: the journal's state comes first,
    // then the id, then the start position, then the buffer. The journal itself is not changed.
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
    // Records below first_usn are gone. After a truncation to 800, a reader that comes back with
    // 400 gets this error and knows that it has missed changes; 800 itself is fine.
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
    // The output begins with the USN to continue from, so records start at byte 8. If no record
    // stops the walk early, that USN is next_usn, past records the reason mask left out too.
    DWORD n = sizeof(USN);
    int64_t next = h->next_usn;
    // Stays -1 while nothing matches. It is kept apart from n because a wait read finds a match
    // without writing a record.
    int64_t first_match = -1;
    bool too_small = false;
    _journal_each_record(j, [&](os_usn_record_v3 *r) {
        if (r->usn < start || !(r->reason & request.reason_mask)) return true;
        if (first_match < 0) first_match = r->usn;
        if (out_size < 16) return false;  // a wait read: the next USN alone
        uint32_t length = _record_length(r, request.major_version);
        // The batch ends at the first record that does not fit, and next names that record, so the
        // following read resumes with it. If not even one record was written, n is still 8 and the
        // read fails, as repeating it with the same buffer would get no further.
        if (n + length > out_size) {
            next = r->usn;
            too_small = n == sizeof(USN);
            return false;
        }
        _record_write(r, request.major_version, out + n);
        n += length;
        return true;
    });
    // With bytes_to_wait_for_more at 0 a read without a match succeeds instead, giving just the 8
    // bytes of the next USN.
    if (first_match < 0 && request.bytes_to_wait_for_more > 0) return _read_outcome::wait;
    if (too_small) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        *status = STATUS_INVALID_PARAMETER_VALUE;
        return _read_outcome::fail;
    }
    // A wait read has no room for records, so it answers with the USN of the first match. A read
    // with a larger buffer that starts there gets that record.
    if (out_size < 16 && first_match >= 0) next = first_match;
    std::memcpy(out, &next, sizeof next);
    *returned = n;
    return _read_outcome::done;
}

// One queued overlapped read. The node belongs to the list and is freed by whoever unlinks it. The
// out buffer and the OVERLAPPED belong to the caller and must stay valid until the read is
// completed or cancelled.
struct _pending_read {
    _pending_read *next;
    HANDLE handle;
    // The thread that issued the read; os_volume_image_cancel ends a read from this thread alone.
    DWORD thread;
    _image_entry *entry;
    _read_request request;
    uint8_t *out;
    DWORD out_size;
    OVERLAPPED *overlapped;
};

// Guards the list and the completion of its reads. It is set up by _pending_init, so code that may
// run before the first queued read has to test _pending_wake before entering it.
CRITICAL_SECTION _pending_lock;
INIT_ONCE _pending_once = INIT_ONCE_STATIC_INIT;
_pending_read *_pending_first;
// An auto-reset event, null until the first read is queued. A signal given while the thread is
// busy is kept, so its next wait returns at once.
HANDLE _pending_wake;

void _complete(OVERLAPPED *overlapped, ULONG_PTR status, DWORD bytes)
{
    // The order matters: a status other than pending tells a polling caller that the read is over,
    // so the byte count has to be there first. The event comes last because its waiter reads both.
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
        // With an empty list the thread sleeps until a read is queued. Otherwise it also wakes
        // after POLL_MS, because a change made by another process sets no event here.
        WaitForSingleObject(_pending_wake, any ? POLL_MS : INFINITE);

        EnterCriticalSection(&_pending_lock);
        // Walks by the address of the link, so a finished read is unlinked without tracking the
        // node before it.
        for (_pending_read **link = &_pending_first; *link;) {
            _pending_read *p = *link;
            _journal j;
            _read_outcome outcome = _read_outcome::wait;
            DWORD n = 0, error = 0;
            ULONG_PTR status = 0;
            // A journal file that cannot be opened leaves the outcome at wait: the read stays
            // queued and is tried again on the next round.
            if (_journal_open(p->entry->journal, &j)) {
                outcome = _journal_read(&j, p->request, p->out, p->out_size, &n, &error, &status);
                _journal_close(&j);
            }
            if (outcome == _read_outcome::wait) {
                link = &p->next;
                continue;
            }
            *link = p->next;
            // The failure goes out as an NTSTATUS, since GetOverlappedResult turns Internal into
            // the Win32 error. The Win32 code from _journal_read serves the synchronous path.
            _complete(p->overlapped, outcome == _read_outcome::done ? 0 : status, n);
            mem_free(p);
        }
        LeaveCriticalSection(&_pending_lock);
    }
}

// Runs once, through InitOnceExecuteOnce, when the first read has to be queued. The thread goes on
// for the rest of the process; closing its handle does not end it.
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

// Also completes the OVERLAPPED and sets its event, so a caller that waits on the overlapped
// result gets the same answer when the request finished at once.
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
    // The exact input size tells the two request forms apart, so any other size is refused.
    if (!in || (in_size != sizeof(os_usn_read_v0) && in_size != sizeof(os_usn_read_v1)) || !out)
        return _fail(ERROR_INVALID_PARAMETER);
    const os_usn_read_v1 *v = (const os_usn_read_v1 *)in;
    // The shorter form ends before the version fields, so min_major_version is read from the
    // longer one alone. The shorter one means version 2.
    uint16_t version = in_size == sizeof(os_usn_read_v1) ? v->min_major_version : 2;
    if (version > 3) return _fail(ERROR_INVALID_PARAMETER);
    // Minimum versions 0 to 2 give version 2 records and 3 gives version 3. The request is copied
    // because a queued read outlives this call and its input buffer.
    _read_request request = {v->start_usn, v->reason_mask, v->bytes_to_wait_for_more, v->usn_journal_id,
                             (uint16_t)(version == 3 ? 3 : 2)};

    for (;;) {
        _journal j;
        if (!_journal_open(entry->journal, &j)) return _fail(ERROR_JOURNAL_NOT_ACTIVE);
        DWORD n = 0, error = 0;
        ULONG_PTR status = 0;
        _read_outcome outcome = _journal_read(&j, request, (uint8_t *)out, out_size, &n, &error, &status);
        // Closed before any waiting, as the journal's lock would otherwise keep out the very
        // append the read waits for.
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
        // The pending state must be set before the read joins the list. Once it is there the
        // completion thread may finish it at any moment, and a later write here would wipe out
        // that result.
        overlapped->Internal = STATUS_PENDING_VALUE;
        overlapped->InternalHigh = 0;
        _pending_read *p = (_pending_read *)mem_alloc(sizeof(_pending_read));
        *p = {nullptr, handle, GetCurrentThreadId(), entry, request, (uint8_t *)out, out_size, overlapped};
        EnterCriticalSection(&_pending_lock);
        // New reads go to the front, so reads that become ready in the same round complete newest
        // first.
        p->next = _pending_first;
        _pending_first = p;
        LeaveCriticalSection(&_pending_lock);
        // Needed because with an empty list the thread waits without a time limit.
        SetEvent(_pending_wake);
        return _fail(ERROR_IO_PENDING);
    }
}

// Ends pending reads of one journal that a deletion or a new id made stale.
void _journal_wake_pending()
{
    // Just sets the event. The completion thread then looks again and ends a read whose journal id
    // or state no longer fits. Before the first queued read there is no event and nothing to wake.
    if (_pending_wake) SetEvent(_pending_wake);
}

BOOL _journal_control(HANDLE handle, _image_entry *entry, DWORD code, void *in, DWORD in_size, void *out,
                      DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    // Reads go their own way before the journal is opened here, because they open and close it on
    // each try and may wait in between.
    if (code == FSCTL_READ_USN_JOURNAL)
        return _journal_control_read(handle, entry, in, in_size, out, out_size, returned, overlapped);

    _journal j;
    if (!_journal_open(entry->journal, &j)) return _fail(ERROR_JOURNAL_NOT_ACTIVE);
    _journal_header *h = j.header();
    BOOL result = FALSE;
    DWORD error = 0, n = 0;
    // Both flags describe the state on entry. With neither set there is no journal.
    bool deleting = h->state == (uint32_t)os_volume_image_journal_state::deleting;
    bool active = h->state == (uint32_t)os_volume_image_journal_state::active;
    if (code == FSCTL_DELETE_USN_JOURNAL) {
        const DELETE_USN_JOURNAL_DATA *request = (const DELETE_USN_JOURNAL_DATA *)in;
        if (!in || in_size < sizeof(DELETE_USN_JOURNAL_DATA)) {
            error = ERROR_INVALID_PARAMETER;
        } else if (request->DeleteFlags == USN_DELETE_FLAG_NOTIFY) {
            // The wait: it ends a deletion in progress and returns at once on an active journal.
            if (deleting) {
                // The waiting call itself moves the state from deleting to none, so after
                // os_volume_image_journal_begin_deletion requests are refused until a caller waits
                // or a test ends the deletion.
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
            // The header keeps journal_id and next_usn, so a journal created later gets a higher
            // id and goes on with the numbering.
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
            // On an active journal a create request changes the two sizes and keeps id and
            // records, so readers can continue. On an inactive one it starts at next_usn, which
            // puts earlier positions below first_usn.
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
    // The file must be written and unlocked before the wake, or the completion thread would wait
    // on the lock. The header pointer is dead from here on; what follows uses locals.
    _journal_close(&j);
    _journal_wake_pending();
    if (!result) return _fail(error);
    return _succeed(n, returned, overlapped);
}

// ---------------------------------------------------------------------------------------------
// The volume itself

bool _read_image(_image_entry *entry, uint64_t offset, void *buffer, DWORD count)
{
    // The offset travels in the OVERLAPPED, so concurrent reads through the shared handle do not
    // depend on its file pointer. The upper half makes offsets past 4 GB reachable.
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    DWORD read = 0;
    // A short read counts as failure, so callers can use the whole buffer on success. A range that
    // reaches past the end of the image therefore fails.
    return ReadFile(entry->own, buffer, count, &read, &at) && read == count;
}

// Maps clusters vcn to vcn + count - 1 of the MFT to the image clusters that start at lcn. A
// sparse extent has no place in the image.
struct _mft_extent {
    uint64_t vcn;
    uint64_t lcn;
    uint64_t count;
    bool sparse;
};

// Built anew for each request and not cached, so changes to the image file show at once. It owns
// the extents, and callers release it with _volume_free whether or not loading succeeded.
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
    // Record 0 describes the MFT itself and is found from the boot sector alone, which makes it
    // the way in to the other records. The fixup must come before the attributes are read, because
    // it restores the bytes at the sector ends.
    if (_read_image(entry, v->boot.mft_lcn * v->boot.bytes_per_cluster, record, size) &&
        os_ntfs_u32(record) == OS_NTFS_RECORD_SIGNATURE &&
        os_volume_ntfs_fixup(record, size, &failure) == os_ntfs_fixup_check::ok) {
        uint32_t at = os_ntfs_u16(record + 20);
        while (at + 16 <= size) {
            uint32_t type = os_ntfs_u32(record + at);
            uint32_t length = os_ntfs_u32(record + at + 4);
            // Besides the end marker, a length that is too small to advance or that reaches past
            // the record ends the walk.
            if (type == OS_NTFS_END || length < 16 || at + length > size) break;
            const uint8_t *a = record + at;
            // Picks the unnamed data attribute whose content lies outside the record: bit 0 of
            // byte 8 marks it non-resident, and byte 9 is the length of its name. The 72 bytes
            // cover the fields read below.
            if (type == OS_NTFS_DATA && (a[8] & 1) && a[9] == 0 && length >= 72) {
                uint64_t vcn = os_ntfs_u64(a + 16);
                // The sizes belong to the piece that starts at cluster 0, so a later piece leaves
                // the value alone.
                if (vcn == 0) v->mft_valid_length = os_ntfs_u64(a + 56);
                const uint8_t *p = a + os_ntfs_u16(a + 32), *end = a + length;
                int64_t lcn = 0;
                os_ntfs_pair pair;
                while (v->extent_count < MAX_RUNS &&
                       os_volume_ntfs_next_pair(&p, end, &pair) == os_ntfs_pair_check::pair) {
                    // Positions are stored as signed differences from the previous run: offsets
                    // 100 and then -20 mean clusters 100 and 80.
                    lcn += pair.offset;
                    v->extents[v->extent_count++] = {vcn, (uint64_t)lcn, pair.count, pair.sparse};
                    // Runs follow each other without gaps: counts 8 and 4 cover clusters 0 to 7
                    // and 8 to 11.
                    vcn += pair.count;
                }
            }
            at += length;
        }
    }
    mem_free(record);
    // A good boot sector is enough to succeed. If record 0 could not be used, mft_valid_length
    // stays 0: _volume_data then reports it as 0, while _file_record refuses the request.
    return true;
}

void _volume_free(_volume *v)
{
    mem_free(v->extents);
}

// The image offset of a record, or false when no run holds it.
bool _record_offset(const _volume *v, uint64_t number, uint64_t *offset)
{
    // With 1024-byte records and 4096-byte clusters, record 5 starts at byte 5120, in cluster 1.
    // In an extent with vcn 0, lcn 100 and count 8 that gives 100 * 4096 + 5120 = 414720.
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
    // The lower 48 bits of a file reference are the record number and the upper 16 a sequence
    // number, so 0x0005000000000027 asks for record 0x27.
    number &= 0xFFFFFFFFFFFFull;
    uint64_t total = v.mft_valid_length / size;
    if (total == 0) {
        _volume_free(&v);
        return _fail(ERROR_UNRECOGNIZED_VOLUME);
    }
    // A number past the end starts the search at the last record, so a caller can ask for a huge
    // one to find the highest record in use.
    if (number >= total) number = total - 1;
    uint8_t *record = (uint8_t *)out + head;
    // A record not in use answers with the nearest lower one that is, as NTFS does.
    for (;;) {
        uint64_t offset;
        os_ntfs_fixup_failure failure;
        // Each try reads straight into the caller's buffer, so after a failed call the buffer may
        // hold parts of records. A record without a place, signature, in-use flag or valid fixup
        // is passed over alike.
        if (_record_offset(&v, number, &offset) && _read_image(entry, offset, record, size) &&
            os_ntfs_u32(record) == OS_NTFS_RECORD_SIGNATURE &&
            (os_ntfs_u16(record + 22) & OS_NTFS_RECORD_IN_USE) &&
            os_volume_ntfs_fixup(record, size, &failure) == os_ntfs_fixup_check::ok)
            break;
        // Tested before the decrement, as the unsigned number would wrap round from 0 and the
        // search would not end.
        if (number == 0) {
            _volume_free(&v);
            return _fail(ERROR_FILE_CORRUPT);
        }
        number--;
    }
    _volume_free(&v);
    NTFS_FILE_RECORD_OUTPUT_BUFFER *o = (NTFS_FILE_RECORD_OUTPUT_BUFFER *)out;
    // Gives the number of the record found, without a sequence number. A caller compares it with
    // the one it asked for to learn whether that record was in use.
    o->FileReferenceNumber.QuadPart = (LONGLONG)number;
    o->FileRecordLength = size;
    return _succeed(head + size, returned, overlapped);
}

BOOL _volume_data(_image_entry *entry, void *out, DWORD out_size, DWORD *returned, OVERLAPPED *overlapped)
{
    _volume v;
    bool ok = _volume_load(entry, &v);
    // Releases the extents alone; the boot values used below are held in v itself.
    _volume_free(&v);
    if (!ok) return _fail(ERROR_UNRECOGNIZED_VOLUME);
    if (!out || out_size < sizeof(NTFS_VOLUME_DATA_BUFFER)) return _fail(ERROR_INSUFFICIENT_BUFFER);
    NTFS_VOLUME_DATA_BUFFER d = {};
    d.VolumeSerialNumber.QuadPart = (LONGLONG)v.boot.serial_number;
    d.NumberSectors.QuadPart = (LONGLONG)v.boot.total_sectors;
    // 4096-byte clusters of 512-byte sectors give 8, so 1000 sectors make 125 clusters. The
    // division below guards against 0, which comes out when a cluster is smaller than a sector.
    uint64_t sectors_per_cluster = v.boot.bytes_per_cluster / v.boot.bytes_per_sector;
    d.TotalClusters.QuadPart =
        (LONGLONG)(v.boot.total_sectors / (sectors_per_cluster ? sectors_per_cluster : 1));
    d.BytesPerSector = v.boot.bytes_per_sector;
    d.BytesPerCluster = (DWORD)v.boot.bytes_per_cluster;
    d.BytesPerFileRecordSegment = (DWORD)v.boot.bytes_per_record;
    // Whole division, so a 1024-byte record in 4096-byte clusters is reported as 0. Callers take
    // the record size from BytesPerFileRecordSegment.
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
    // The heads and sectors are fixed values and the cylinders follow from the file size. With
    // 512-byte sectors a cylinder is 255 * 63 * 512 = 8225280 bytes, so an image of 104857600
    // bytes has 12; the remainder is dropped.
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
    // The verb's result becomes the return value and does not decide on saving; that is up to the
    // dirty flag. The verb runs with the journal locked and must not call another verb on the same
    // file.
    bool ok = f(&j);
    _journal_close(&j);
    _journal_wake_pending();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Volume discovery

using find_first_volume_fn = decltype(os_FindFirstVolumeW);
using find_next_volume_fn = decltype(os_FindNextVolumeW);
using find_close_fn = decltype(os_FindVolumeClose);
using name_for_mount_point_fn = decltype(os_GetVolumeNameForVolumeMountPointW);
using find_first_mount_point_fn = decltype(os_FindFirstVolumeMountPointW);
using find_next_mount_point_fn = decltype(os_FindNextVolumeMountPointW);
using path_names_fn = decltype(os_GetVolumePathNamesForVolumeNameW);

// The entries the answerers replaced, for what the table does not name.
struct _saved_entries {
    find_first_volume_fn find_first_volume;
    find_next_volume_fn find_next_volume;
    find_close_fn find_volume_close;
    name_for_mount_point_fn name_for_mount_point;
    find_first_mount_point_fn find_first_mount_point;
    find_next_mount_point_fn find_next_mount_point;
    find_close_fn find_mount_point_close;
    path_names_fn path_names;
};
// Filled by _discovery_install and left as it is on uninstall, so that a call still inside an
// answerer can go on forwarding.
_saved_entries _saved;

// A listing in progress: the system's own first (volumes only), then the table's names.
struct _find_state {
    // While valid, names come from the system's listing. INVALID_HANDLE_VALUE means that part is
    // over or did not exist, and names come from the list below.
    HANDLE system;
    int32_t next;
    int32_t count;
    // Rows of PATH_UNITS units, copied when the listing starts, so lines registered or removed
    // later do not change a listing in progress.
    wchar_t (*names)[PATH_UNITS];
};

// Limits the listings open at one time; one more fails with ERROR_NOT_ENOUGH_MEMORY until another
// is closed.
constexpr int32_t MAX_FINDS = 16;
_find_state *_finds[MAX_FINDS];

// The caller must fill in no more than capacity names. A capacity of 0 still allocates one row,
// and count stays 0.
_find_state *_find_new(int32_t capacity)
{
    _find_state *s = (_find_state *)mem_alloc(sizeof(_find_state));
    *s = {INVALID_HANDLE_VALUE, 0, 0, nullptr};
    s->names =
        (wchar_t(*)[PATH_UNITS])mem_alloc((uint64_t)(capacity ? capacity : 1) * PATH_UNITS * sizeof(wchar_t));
    return s;
}

void _find_free(_find_state *s)
{
    mem_free(s->names);
    mem_free(s);
}

// Only handles of the table's own listings are ever read as states.
HANDLE _find_publish(_find_state *s)
{
    // Takes the lock exclusively, so callers must have released their shared hold first. It owns
    // the state from here on: when no slot is free it closes the system's listing and frees the
    // state itself.
    AcquireSRWLockExclusive(&_images_lock);
    bool added = false;
    for (_find_state *&slot : _finds) {
        if (!slot) {
            slot = s;
            added = true;
            break;
        }
    }
    ReleaseSRWLockExclusive(&_images_lock);
    if (added) return (HANDLE)s;
    if (s->system != INVALID_HANDLE_VALUE) _saved.find_volume_close(s->system);
    _find_free(s);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
}

// Compares addresses without looking behind the handle, so a handle of the system's own comes back
// as null and is forwarded. With remove set the slot is emptied, and the caller must free the
// state.
_find_state *_find_lookup(HANDLE h, bool remove)
{
    AcquireSRWLockExclusive(&_images_lock);
    _find_state *found = nullptr;
    for (_find_state *&slot : _finds) {
        if (slot && (HANDLE)slot == h) {
            found = slot;
            if (remove) slot = nullptr;
        }
    }
    ReleaseSRWLockExclusive(&_images_lock);
    return found;
}

bool _copy_out(wchar_t *out, DWORD units, const wchar_t *text, const wchar_t *suffix)
{
    size_t n = wcslen(text), m = wcslen(suffix);
    // The buffer size counts the final NUL: "C:" with a suffix of one backslash needs 4 units. If
    // it does not fit, nothing is written.
    if (!out || n + m + 1 > units) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::memcpy(out, text, n * sizeof(wchar_t));
    std::memcpy(out + n, suffix, (m + 1) * sizeof(wchar_t));
    return true;
}

BOOL _find_take(_find_state *s, wchar_t *out, DWORD units)
{
    if (s->next >= s->count) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // A name that does not fit stays next in line, so the same call with a larger buffer gets it.
    if (!_copy_out(out, units, s->names[s->next], L"")) return FALSE;
    s->next++;
    return TRUE;
}

// Hands out a listing whose first name is written (by the system's own listing or from the
// table's), or ends it with the error of that first name.
HANDLE _find_begin(_find_state *s, wchar_t *out, DWORD units)
{
    // A valid system handle means the system has already written the first name into out; taking
    // one here would overwrite it.
    if (s->system == INVALID_HANDLE_VALUE && !_find_take(s, out, units)) {
        DWORD error = GetLastError();
        _find_free(s);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return _find_publish(s);
}

bool _is_drive_path(const wchar_t *p)
{
    // Accepts "C:" and "C:\" but not "C:\mnt". Any first character passes, and _drive_letter
    // checks that it is a letter.
    return p[0] && p[1] == L':' && (!p[2] || (p[2] == L'\\' && !p[3]));
}

// The drive letter a path names: "X:", "X:\", "\\.\X:" or "\\.\X:\"; 0 otherwise.
wchar_t _drive_letter(const wchar_t *p)
{
    if (!std::wcsncmp(p, L"\\\\.\\", 4)) p += 4;
    if (!_is_drive_path(p)) return 0;
    wchar_t c = p[0];
    if (c >= L'a' && c <= L'z') c = (wchar_t)(c - 32);
    return c >= L'A' && c <= L'Z' ? c : 0;
}

// The discovery volume whose GUID path or one of whose paths the text names, a drive also by its
// device path ("\\.\X:"); offline ones too.
_image_entry *_discovery_volume(const wchar_t *text)
{
    // Takes no lock, so the caller must hold _images_lock; the same goes for _letter_line and
    // _letter_volume. The prefix is cut off here so that "\\.\C:" can match a path "C:", which is
    // tried for drive paths alone, not for mount folders.
    const wchar_t *device = std::wcsncmp(text, L"\\\\.\\", 4) ? nullptr : text + 4;
    for (_image_entry *e : _images) {
        if (!e || !e->discover) continue;
        if (_volume_path_equal(e->volume, text)) return e;
        for (const wchar_t *p = e->paths; *p; p += wcslen(p) + 1)
            if (_volume_path_equal(p, text) || (device && _drive_letter(p) && _volume_path_equal(p, device)))
                return e;
    }
    return nullptr;
}

_letter_entry *_letter_line(const wchar_t *text)
{
    wchar_t letter = _drive_letter(text);
    if (!letter) return nullptr;
    for (_letter_entry *l : _letters)
        if (l && l->letter == letter) return l;
    return nullptr;
}

// A letter line's volume when it names one of the table's.
_image_entry *_letter_volume(const _letter_entry *l)
{
    return l->volume[0] ? _discovery_volume(l->volume) : nullptr;
}

HANDLE WINAPI _find_first_volume(LPWSTR name, DWORD length)
{
    os_volume_image_seen_error_mode.store(GetErrorMode());
    AcquireSRWLockShared(&_images_lock);
    _find_state *s = _find_new(MAX_IMAGES);
    // The trailing backslash is put back, as volume names are stored without it and Windows
    // returns them with it. Offline volumes are left out.
    for (_image_entry *e : _images)
        if (e && e->discover && !e->offline) _copy_out(s->names[s->count++], PATH_UNITS, e->volume, L"\\");
    ReleaseSRWLockShared(&_images_lock);
    // Called after the lock is released. If the system lists no volume, the invalid handle makes
    // _find_begin start with the table's names.
    s->system = _saved.find_first_volume(name, length);
    return _find_begin(s, name, length);
}

BOOL WINAPI _find_next_volume(HANDLE find, LPWSTR name, DWORD length)
{
    _find_state *s = _find_lookup(find, false);
    if (!s) return _saved.find_next_volume(find, name, length);
    // When the system's listing ends, this same call moves on to the first table name, so the
    // caller sees one list without a break. The handle is closed and marked invalid at that point
    // and is not closed again later.
    if (s->system != INVALID_HANDLE_VALUE) {
        if (_saved.find_next_volume(s->system, name, length)) return TRUE;
        _saved.find_volume_close(s->system);
        s->system = INVALID_HANDLE_VALUE;
    }
    return _find_take(s, name, length);
}

BOOL WINAPI _find_volume_close(HANDLE find)
{
    // The slot is emptied under the lock before the state is freed, so a later call with the same
    // handle no longer finds it.
    _find_state *s = _find_lookup(find, true);
    if (!s) return _saved.find_volume_close(find);
    if (s->system != INVALID_HANDLE_VALUE) _saved.find_volume_close(s->system);
    _find_free(s);
    return TRUE;
}

BOOL WINAPI _get_volume_path_names(LPCWSTR volume_name, LPWCH names, DWORD length, PDWORD needed)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *e = nullptr;
    for (_image_entry *x : _images)
        if (x && x->discover && volume_name && _volume_path_equal(x->volume, volume_name)) e = x;
    ReleaseSRWLockShared(&_images_lock);
    if (!e) return _saved.path_names(volume_name, names, length, needed);
    if (e->offline) return _fail(ERROR_FILE_NOT_FOUND);
    // Each path needs its length, a backslash and a NUL, and the list one more NUL. "C:" and
    // "C:\mnt" take 1 + 4 + 8 = 13 units.
    DWORD units = 1;
    for (const wchar_t *p = e->paths; *p; p += wcslen(p) + 1) units += (DWORD)wcslen(p) + 2;
    // Set before the size check, so a caller that gets ERROR_MORE_DATA knows how much to allocate.
    if (needed) *needed = units;
    if (units == 1) {
        // No path: the call succeeds with an empty list.
        if (names && length) names[0] = 0;
        return TRUE;
    }
    if (!names || length < units) return _fail(ERROR_MORE_DATA);
    wchar_t *out = names;
    for (const wchar_t *p = e->paths; *p; p += wcslen(p) + 1) {
        size_t n = wcslen(p);
        std::memcpy(out, p, n * sizeof(wchar_t));
        out[n] = L'\\';
        out[n + 1] = 0;
        out += n + 2;
    }
    *out = 0;
    return TRUE;
}

BOOL WINAPI _get_volume_name_for_mount_point(LPCWSTR mount_point, LPWSTR volume_name, DWORD length)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *e = mount_point ? _discovery_volume(mount_point) : nullptr;
    // The letter table is asked only when no volume claims the path, so a volume's own drive path
    // wins over a letter line here.
    _letter_entry *l = e || !mount_point ? nullptr : _letter_line(mount_point);
    // Copied under the lock because unregistering frees letter entries. After the release, l is
    // tested for null and not followed.
    wchar_t volume[PATH_UNITS] = {};
    bool offline = false;
    if (e) {
        std::memcpy(volume, e->volume, sizeof volume);
        offline = e->offline;
    } else if (l) {
        std::memcpy(volume, l->volume, sizeof volume);
        // A letter that leads to an offline volume of the table fails the same way as that
        // volume's own paths.
        if (_image_entry *v = _letter_volume(l)) offline = v->offline;
    }
    ReleaseSRWLockShared(&_images_lock);
    if (!e && !l) return _saved.name_for_mount_point(mount_point, volume_name, length);
    if (offline) return _fail(ERROR_FILE_NOT_FOUND);
    // A letter without a volume of its own: a drive no volume manager knows.
    if (!volume[0]) return _fail(ERROR_INVALID_FUNCTION);
    return _copy_out(volume_name, length, volume, L"\\") ? TRUE : FALSE;
}

HANDLE WINAPI _find_first_mount_point(LPCWSTR root, LPWSTR mount_point, DWORD length)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *e = root ? _discovery_volume(root) : nullptr;
    _find_state *s = nullptr;
    if (e && !e->offline) {
        // The volume's letter: mount folders below it are the table's paths that start there.
        const wchar_t *letter = nullptr;
        for (const wchar_t *p = e->paths; *p && !letter; p += wcslen(p) + 1)
            if (_drive_letter(p)) letter = p;
        // Counts the paths of all entries as an upper bound for the names added below, which are a
        // selection of them.
        int32_t capacity = 0;
        for (_image_entry *x : _images)
            for (const wchar_t *p = x ? x->paths : L""; *p; p += wcslen(p) + 1) capacity++;
        s = _find_new(capacity);
        for (_image_entry *x : _images) {
            // A volume without a drive letter has no place for mount folders to start from. Its
            // listing stays empty, and _find_begin reports ERROR_NO_MORE_FILES.
            if (!letter || !x || !x->discover || x->offline) continue;
            // Keeps paths longer than a bare drive that begin with the volume's letter, and gives
            // them relative to its root. For a volume at "C:", the path "C:\mnt\data" of another
            // one is listed as "mnt\data\".
            for (const wchar_t *p = x->paths; *p; p += wcslen(p) + 1)
                if (wcslen(p) > 3 && _ascii_lower(p[0]) == _ascii_lower(letter[0]) && p[1] == L':' &&
                    p[2] == L'\\')
                    _copy_out(s->names[s->count++], PATH_UNITS, p + 3, L"\\");
        }
    }
    ReleaseSRWLockShared(&_images_lock);
    if (!e) return _saved.find_first_mount_point(root, mount_point, length);
    if (e->offline) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return _find_begin(s, mount_point, length);
}

BOOL WINAPI _find_next_mount_point(HANDLE find, LPWSTR mount_point, DWORD length)
{
    _find_state *s = _find_lookup(find, false);
    if (!s) return _saved.find_next_mount_point(find, mount_point, length);
    // These listings have no system part: a root is answered either wholly from the table or
    // wholly by the system.
    return _find_take(s, mount_point, length);
}

BOOL WINAPI _find_mount_point_close(HANDLE find)
{
    _find_state *s = _find_lookup(find, true);
    if (!s) return _saved.find_mount_point_close(find);
    _find_free(s);
    return TRUE;
}

// The answerers go into their slots with the first discovery line and leave with the last; a
// slot a test has overridden meanwhile keeps its override.
void _discovery_install()
{
    // The old entries must be saved before a slot changes, because an answerer forwards through
    // _saved as soon as it can be called.
    _saved = {os_FindFirstVolumeW,
              os_FindNextVolumeW,
              os_FindVolumeClose,
              os_GetVolumeNameForVolumeMountPointW,
              os_FindFirstVolumeMountPointW,
              os_FindNextVolumeMountPointW,
              os_FindVolumeMountPointClose,
              os_GetVolumePathNamesForVolumeNameW};
    os_FindFirstVolumeW = _find_first_volume;
    os_FindNextVolumeW = _find_next_volume;
    os_FindVolumeClose = _find_volume_close;
    os_GetVolumeNameForVolumeMountPointW = _get_volume_name_for_mount_point;
    os_FindFirstVolumeMountPointW = _find_first_mount_point;
    os_FindNextVolumeMountPointW = _find_next_mount_point;
    os_FindVolumeMountPointClose = _find_mount_point_close;
    os_GetVolumePathNamesForVolumeNameW = _get_volume_path_names;
}

template <typename F> void _restore(F &slot, F answerer, F saved)
{
    // Puts the saved entry back only where our answerer is still in place.
    if (slot == answerer) slot = saved;
}

void _discovery_uninstall()
{
    _restore(os_FindFirstVolumeW, (find_first_volume_fn)_find_first_volume, _saved.find_first_volume);
    _restore(os_FindNextVolumeW, (find_next_volume_fn)_find_next_volume, _saved.find_next_volume);
    _restore(os_FindVolumeClose, (find_close_fn)_find_volume_close, _saved.find_volume_close);
    _restore(os_GetVolumeNameForVolumeMountPointW, (name_for_mount_point_fn)_get_volume_name_for_mount_point,
             _saved.name_for_mount_point);
    _restore(os_FindFirstVolumeMountPointW, (find_first_mount_point_fn)_find_first_mount_point,
             _saved.find_first_mount_point);
    _restore(os_FindNextVolumeMountPointW, (find_next_mount_point_fn)_find_next_mount_point,
             _saved.find_next_mount_point);
    _restore(os_FindVolumeMountPointClose, (find_close_fn)_find_mount_point_close,
             _saved.find_mount_point_close);
    _restore(os_GetVolumePathNamesForVolumeNameW, (path_names_fn)_get_volume_path_names, _saved.path_names);
}

// Called with the table lock held exclusively.
void _discovery_count_add(int32_t delta)
{
    // fetch_add gives the value before the change. Going from 0 to 1 installs the answerers and
    // from 1 to 0 removes them; steps in between leave the slots alone.
    int32_t before = os_volume_image_discovery_count.fetch_add(delta);
    if (before == 0 && delta > 0) _discovery_install();
    if (before > 0 && before + delta == 0) _discovery_uninstall();
}

// A table line's fields; null texts are absent.
struct _line {
    const char *volume;
    const char *image;
    const char *journal;
    const char *folder;
    int root_high;
    int deny;
    int offline;
    int discover;
    UINT type;
    DWORD serial;
    const char *fs;
    const char *label;
    const char *paths;
};

// ';'-separated paths into a NUL-separated list, trailing separators dropped.
void _copy_paths(wchar_t *dst, const char *utf8)
{
    wchar_t all[PATH_UNITS];
    _copy_path(all, utf8);
    // "C:\;D:\mnt\" becomes "C:" and "D:\mnt", each with its NUL, then the closing NUL at used.
    size_t used = 0;
    for (wchar_t *p = all; *p;) {
        wchar_t *end = p;
        while (*end && *end != L';') end++;
        wchar_t *next = *end ? end + 1 : end;
        *end = 0;
        _strip_separator(p);
        size_t n = wcslen(p);
        // Empty parts must be left out, since an empty string marks the end of the list. The
        // margin of 2 keeps room for both NULs. A path that does not fit is skipped, and a shorter
        // one after it may still be taken.
        if (n && used + n + 2 < PATH_UNITS) {
            std::memcpy(dst + used, p, (n + 1) * sizeof(wchar_t));
            used += n + 1;
        }
        p = next;
    }
    dst[used] = 0;
}

void _copy_text(wchar_t *dst, int32_t units, const char *utf8)
{
    wchar_t all[PATH_UNITS];
    _copy_path(all, utf8);
    // Cuts the text to the size of the field, leaving a unit for the NUL.
    int32_t n = (int32_t)wcslen(all) < units - 1 ? (int32_t)wcslen(all) : units - 1;
    std::memcpy(dst, all, n * sizeof(wchar_t));
    dst[n] = 0;
}

void _entry_close(_image_entry *e)
{
    if (e->own != INVALID_HANDLE_VALUE) CloseHandle(e->own);
    if (e->folder_handle != INVALID_HANDLE_VALUE) CloseHandle(e->folder_handle);
    // Marked invalid so that a second close of the same entry finds nothing to do.
    e->own = e->folder_handle = INVALID_HANDLE_VALUE;
}

bool _register(const _line &l)
{
    _image_entry *e = (_image_entry *)mem_alloc(sizeof(_image_entry));
    std::memset(e, 0, sizeof *e);
    // Zero is not the mark for a missing handle, so both are set after the memset; _entry_close
    // would otherwise try to close handle 0.
    e->own = e->folder_handle = INVALID_HANDLE_VALUE;
    e->root_high = l.root_high;
    e->deny = l.deny;
    e->offline = l.offline;
    e->discover = l.discover;
    e->type = l.type;
    e->volume_serial = l.serial;
    // A name given on the line wins. Without one, a folder volume reports ReFS and an image
    // reports NTFS.
    _copy_text(e->fs, FS_UNITS, l.fs ? l.fs : l.folder && *l.folder ? "ReFS" : "NTFS");
    _copy_text(e->label, LABEL_UNITS, l.label ? l.label : "");
    _copy_paths(e->paths, l.paths ? l.paths : "");
    if (l.folder && *l.folder) {
        _copy_path(e->folder, l.folder);
        _strip_separator(e->folder);
        // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS.
        e->folder_handle = CreateFileW(e->folder, FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    _copy_path(e->volume, l.volume);
    _strip_separator(e->volume);
    _copy_path(e->image, l.image);
    _copy_path(e->journal, l.journal);
    // If the folder of a folder volume did not open, own stays invalid and the check below rejects
    // the line.
    if (!e->folder[0] || e->folder_handle != INVALID_HANDLE_VALUE)
        e->own = CreateFileW(e->image, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (e->own == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(e->own, &info)) {
        // Read before the cleanup, whose calls may replace it, and set again afterwards for the
        // caller.
        DWORD error = GetLastError();
        _entry_close(e);
        mem_free(e);
        SetLastError(error);
        return false;
    }
    e->serial = info.dwVolumeSerialNumber;
    e->index_high = info.nFileIndexHigh;
    e->index_low = info.nFileIndexLow;
    AcquireSRWLockExclusive(&_images_lock);
    bool added = false;
    for (int32_t i = 0; i < MAX_IMAGES && !added; i++) {
        if (!_images[i]) {
            // The number follows from the slot, so slot 3 gives 103. A slot freed and filled again
            // hands the same number to the new volume.
            e->device_number = FIRST_DEVICE_NUMBER + i;
            _images[i] = e;
            added = true;
        }
    }
    if (added) {
        os_volume_image_count++;
        if (e->discover) _discovery_count_add(1);
    }
    ReleaseSRWLockExclusive(&_images_lock);
    if (!added) {
        _entry_close(e);
        mem_free(e);
    } else if (e->folder[0]) {
        // Called after _images_lock is released, so this lock and the one in the folder code are
        // not held together.
        os_volume_folder_install();
    }
    return added;
}

bool _register_letter(const char *letter, const char *device, const char *volume, UINT type, const char *fs)
{
    _letter_entry *l = (_letter_entry *)mem_alloc(sizeof(_letter_entry));
    std::memset(l, 0, sizeof *l);
    wchar_t name[PATH_UNITS];
    _copy_path(name, letter);
    // Becomes 0 when the text names no drive, which the check below turns into a refusal. A letter
    // line also needs a device.
    l->letter = _drive_letter(name);
    _copy_text(l->device, PATH_UNITS, device ? device : "");
    _copy_path(l->volume, volume ? volume : "");
    _strip_separator(l->volume);
    l->type = type;
    _copy_text(l->fs, FS_UNITS, fs ? fs : "NTFS");
    AcquireSRWLockExclusive(&_images_lock);
    bool added = false;
    if (l->letter && l->device[0]) {
        for (_letter_entry *&slot : _letters) {
            if (!slot) {
                slot = l;
                added = true;
                break;
            }
        }
    }
    if (added) _discovery_count_add(1);
    ReleaseSRWLockExclusive(&_images_lock);
    // A refused entry was not put into the table, so nothing else can point at it.
    if (!added) mem_free(l);
    return added;
}

// Takes "key=value" off a field: the value, or null when the field has another key.
const char *_value(const char *field, const char *key)
{
    size_t n = std::strlen(key);
    // The '=' must follow the key directly: for the key "fs", "fs=NTFS" gives "NTFS" and "fsx=1"
    // gives null. "fs=" gives an empty text, which is not the same as an absent one.
    return std::strncmp(field, key, n) == 0 && field[n] == '=' ? field + n + 1 : nullptr;
}

}

bool os_volume_image_register(const char *volume_path, const char *image_path, const char *journal_path)
{
    return os_volume_image_register_folder(volume_path, image_path, journal_path, nullptr, 0);
}

bool os_volume_image_register_folder(const char *volume_path, const char *image_path,
                                     const char *journal_path, const char *folder, int root_high)
{
    // The zeroed fields leave discover at 0, so a volume registered this way can be opened but
    // does not show up in discovery.
    _line l = {};
    l.volume = volume_path;
    l.image = image_path;
    l.journal = journal_path;
    l.folder = folder;
    l.root_high = root_high;
    l.type = DRIVE_FIXED;
    return _register(l);
}

bool os_volume_image_register_line(const char *line)
{
    constexpr int MAX_FIELDS = 16;
    char text[4 * PATH_UNITS];
    size_t length = std::strlen(line);
    // The line is split in place, so it is copied first. One that does not fit with its NUL is
    // refused, not cut.
    if (length >= sizeof text) return false;
    std::memcpy(text, line, length + 1);
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
    char *fields[MAX_FIELDS] = {text};
    int count = 1;
    // Stops at 16 fields; the last one then keeps any further tabs as part of its text.
    for (char *tab; count < MAX_FIELDS && (tab = std::strchr(fields[count - 1], '\t'));) {
        *tab = 0;
        fields[count++] = tab + 1;
    }
    const char *v;
    // A first field such as "E:" makes it a letter line with key=value fields in any order. Any
    // other line needs volume, image and journal in that order before its options.
    if (fields[0][0] && fields[0][1] == ':' && !fields[0][2]) {
        const char *device = nullptr, *volume = nullptr, *fs = nullptr;
        UINT type = DRIVE_FIXED;
        for (int i = 1; i < count; i++) {
            if ((v = _value(fields[i], "device"))) device = v;
            if ((v = _value(fields[i], "volume"))) volume = v;
            if ((v = _value(fields[i], "fs"))) fs = v;
            if ((v = _value(fields[i], "type"))) type = (UINT)std::strtoul(v, nullptr, 0);
        }
        return _register_letter(fields[0], device, volume, type, fs);
    }
    if (count < 3) return false;
    _line l = {};
    l.volume = fields[0];
    l.image = fields[1];
    l.journal = fields[2];
    l.type = DRIVE_FIXED;
    for (int i = 3; i < count; i++) {
        const char *f = fields[i];
        if ((v = _value(f, "folder"))) l.folder = v;
        if (!std::strcmp(f, "root=high")) l.root_high = 1;
        if (!std::strcmp(f, "deny")) l.deny = 1;
        // Fields that describe what discovery should answer also switch it on for the volume.
        // folder, root=high and deny do not.
        if (!std::strcmp(f, "offline")) l.offline = l.discover = 1;
        if ((v = _value(f, "fs"))) l.fs = v, l.discover = 1;
        if ((v = _value(f, "type"))) l.type = (UINT)std::strtoul(v, nullptr, 0), l.discover = 1;
        if ((v = _value(f, "paths"))) l.paths = v, l.discover = 1;
        if ((v = _value(f, "label"))) l.label = v, l.discover = 1;
        // Base 0 lets the number be written in decimal or, with 0x, in hexadecimal.
        if ((v = _value(f, "serial"))) l.serial = (DWORD)std::strtoul(v, nullptr, 0), l.discover = 1;
    }
    return _register(l);
}

bool os_volume_image_unregister(const char *name)
{
    wchar_t path[PATH_UNITS];
    _copy_path(path, name);
    bool removed = false, folder = false;
    AcquireSRWLockExclusive(&_images_lock);
    // A two-character name ending in a colon is looked up among the letter lines and nowhere else.
    if (std::strlen(name) == 2 && name[1] == ':') {
        for (_letter_entry *&l : _letters) {
            if (l && l->letter == _drive_letter(path)) {
                // Freed at once, unlike an image entry, because letter entries are read under the
                // lock and not kept by anyone.
                mem_free(l);
                l = nullptr;
                removed = true;
                _discovery_count_add(-1);
            }
        }
    } else {
        // Of two lines with that path, the one in the later slot (the newer, as slots fill in
        // order) leaves first.
        _image_entry **slot = nullptr;
        for (_image_entry *&e : _images)
            if (e && _volume_path_equal(e->volume, path)) slot = &e;
        if (slot) {
            _image_entry *e = *slot;
            // Pending reads may still name the entry: its handles go, the record stays.
            folder = e->folder[0] != 0;
            _entry_close(e);
            if (e->discover) _discovery_count_add(-1);
            *slot = nullptr;
            os_volume_image_count--;
            removed = true;
        }
    }
    ReleaseSRWLockExclusive(&_images_lock);
    // Balances the install made by _register, and like it runs outside _images_lock.
    if (folder) os_volume_folder_uninstall();
    return removed;
}

void os_volume_image_unregister_all()
{
    // Counted under the lock and taken down after it, one uninstall for each folder volume, since
    // each one was installed separately.
    int32_t folders = 0;
    AcquireSRWLockExclusive(&_images_lock);
    for (_image_entry *&slot : _images) {
        if (!slot) continue;
        // Pending reads may still name the entry: its handles go, the record stays.
        if (slot->folder[0]) folders++;
        _entry_close(slot);
        if (slot->discover) _discovery_count_add(-1);
        slot = nullptr;
    }
    for (_letter_entry *&l : _letters) {
        if (!l) continue;
        mem_free(l);
        l = nullptr;
        _discovery_count_add(-1);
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
    // Affects opens from now on. Handles already given out keep working, since
    // os_volume_image_control does not look at this flag.
    e->deny = deny;
    return true;
}

bool os_volume_image_folder_for_handle(HANDLE handle, os_volume_image_folder *folder)
{
    // This runs on each by-id open while the folder answerer is installed, so the count is tested
    // before the costlier query of the file's identity.
    if (!os_volume_image_count.load(std::memory_order_relaxed)) return false;
    _image_entry *e = _entry_for_handle(handle);
    if (!e || !e->folder[0]) return false;
    // The handle and the path are lent: they stay the entry's property, and the caller must not
    // close or free them.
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
    // Takes in at most 16383 bytes, leaving one for the NUL; anything beyond that is not read.
    ReadFile(file, text, sizeof text - 1, &n, nullptr);
    CloseHandle(file);
    text[n] = 0;
    for (char *line = text; *line;) {
        char *end = line;
        while (*end && *end != '\n') end++;
        char *next = *end ? end + 1 : end;
        *end = 0;
        // Empty lines are passed over, and one line that fails does not stop the rest. The result
        // of this function tells whether the file could be opened, not whether its lines were
        // accepted.
        if (end > line) os_volume_image_register_line(line);
        line = next;
    }
    return true;
}

bool os_volume_image_get_drive_type(const wchar_t *path, UINT *type)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *e = _discovery_volume(path);
    _letter_entry *l = e ? nullptr : _letter_line(path);
    // A letter that resolves to a volume of the table takes that volume's type and offline state;
    // its own type counts when there is no such volume.
    if (l) e = _letter_volume(l);
    bool handled = e || l;
    if (e)
        *type = e->offline ? DRIVE_NO_ROOT_DIR : e->type;
    else if (l)
        *type = l->type;
    ReleaseSRWLockShared(&_images_lock);
    return handled;
}

bool os_volume_image_get_information(const wchar_t *root, wchar_t *label, DWORD label_units, DWORD *serial,
                                     DWORD *max_component, DWORD *flags, wchar_t *fs_name, DWORD fs_units,
                                     BOOL *result)
{
    AcquireSRWLockShared(&_images_lock);
    _image_entry *e = _discovery_volume(root);
    _letter_entry *l = e ? nullptr : _letter_line(root);
    if (l) e = _letter_volume(l);
    bool handled = e || l;
    *result = FALSE;
    // The answer for an offline volume: handled, but with a FALSE result. For an unknown root
    // handled is false, and this error is not the final word.
    DWORD error = ERROR_PATH_NOT_FOUND;
    if (handled && !(e && e->offline)) {
        const wchar_t *fs = e ? e->fs : l->fs, *text = e ? e->label : L"";
        if (label) _copy_out(label, label_units, text, L"");
        if (fs_name) _copy_out(fs_name, fs_units, fs, L"");
        if (serial) *serial = e ? e->volume_serial : 0;
        if (max_component) *max_component = 255;
        if (flags) *flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        *result = TRUE;
        error = 0;
    }
    ReleaseSRWLockShared(&_images_lock);
    // Set after the lock is released, as the last thing before returning, so that no call in
    // between can replace it.
    SetLastError(error);
    return handled;
}

bool os_volume_image_query_dos_device(const wchar_t *device, wchar_t *target, DWORD units, DWORD *result)
{
    // Accepts the bare form "C:" alone, as the system call wants it without a backslash.
    if (!device || wcslen(device) != 2) return false;
    wchar_t text[PATH_UNITS] = {};
    AcquireSRWLockShared(&_images_lock);
    // Letter lines come first here, so a line's own device text is used even when its letter leads
    // to a volume of the table.
    _letter_entry *l = _letter_line(device);
    _image_entry *e = l ? nullptr : _discovery_volume(device);
    if (l) std::memcpy(text, l->device, sizeof text);
    if (e && !e->offline) wsprintfW(text, L"\\Device\\HarddiskVolume%d", (int)e->device_number);
    bool offline = e && e->offline;
    ReleaseSRWLockShared(&_images_lock);
    if (!l && !e) return false;
    *result = 0;
    // An offline volume's letter is not defined.
    if (offline) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return true;
    }
    DWORD n = (DWORD)wcslen(text);
    // The answer ends with two NULs and its count includes them: "\Device\HarddiskVolume100" has
    // 25 characters, so it needs 27 units and returns 27.
    if (!target || units < n + 2) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return true;
    }
    std::memcpy(target, text, n * sizeof(wchar_t));
    target[n] = target[n + 1] = 0;
    *result = n + 2;
    SetLastError(0);
    return true;
}

HANDLE os_volume_image_open(const wchar_t *path, DWORD access, int overlapped, bool *handled)
{
    *handled = false;
    _image_entry *e = _entry_for_path(path);
    // With handled left false the caller knows that the path is not in the table and that the
    // invalid handle is no verdict on it.
    if (!e) return INVALID_HANDLE_VALUE;
    *handled = true;
    if (e->offline || e->deny) {
        SetLastError(e->offline ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The caller gets a plain handle to the image file and closes it like any other.
    // os_volume_image_control later recognises it by that file's identity.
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
    // Cleared up front, so a request that fails reports 0 bytes.
    if (returned) *returned = 0;
    DWORD error;
    // An armed failure takes effect before the request is looked at, so it works for each code and
    // leaves the volume untouched.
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
    // The handle belongs to a plain file, so a code not listed here is refused instead of being
    // passed on.
    default: return _fail(ERROR_INVALID_FUNCTION);
    }
}

void os_volume_image_cancel(HANDLE handle)
{
    // Without the event no read has been queued and the lock has not been set up, so it must not
    // be entered.
    if (!_pending_wake) return;
    DWORD thread = GetCurrentThreadId();
    EnterCriticalSection(&_pending_lock);
    for (_pending_read **link = &_pending_first; *link;) {
        _pending_read *p = *link;
        // Ends the reads that this thread issued on this handle, as CancelIo does; others stay
        // queued. Holding the lock keeps the completion thread from finishing the same read.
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
        // Fails while a deletion is in progress. On an active journal it succeeds and changes
        // nothing, so the id and the records stay.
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
    // Remains -1, the failure result, when the file cannot be opened or the journal is not active.
    int64_t usn = -1;
    _journal_verb(journal_path, [&](_journal *j) {
        if (j->header()->state != (uint32_t)os_volume_image_journal_state::active) return false;
        wchar_buf name;
        wchar_buf_init(&name);
        wchar_buf_copy_utf8(&name, change->name);
        uint32_t name_bytes = (uint32_t)name.len * 2;
        uint32_t length = (RECORD_HEAD + name_bytes + 7) & ~7u;
        // Must come before the record and header pointers are taken, since growing may move the
        // bytes.
        _journal_reserve(j, j->size + length);
        os_usn_record_v3 *r = (os_usn_record_v3 *)(j->bytes + j->size);
        std::memset(r, 0, length);
        _journal_header *h = j->header();
        r->record_length = length;
        r->major_version = 3;
        std::memcpy(r->file_reference_number, &change->frn, 8);
        std::memcpy(r->file_reference_number + 8, &change->frn_high, 8);
        std::memcpy(r->parent_file_reference_number, &change->parent_frn, 8);
        std::memcpy(r->parent_file_reference_number + 8, &change->parent_frn_high, 8);
        r->usn = h->next_usn;
        r->time_stamp = change->time;
        r->reason = change->reason;
        r->file_attributes = change->attributes;
        r->file_name_length = (uint16_t)name_bytes;
        r->file_name_offset = (uint16_t)RECORD_HEAD;
        std::memcpy(r->file_name, name.buf, name_bytes);
        wchar_buf_kill(&name);
        // The record gets the old next_usn, and the counter then moves on. A name of 5 characters
        // adds 72 (60 + 10, rounded up to 8), so after USN 1000 comes 1072.
        usn = h->next_usn;
        // USNs advance by the version 2 length, as NTFS numbers its records.
        h->next_usn += (offsetof(USN_RECORD, FileName) + name_bytes + 7) & ~7u;
        j->size += length;
        j->dirty = true;
        return true;
    });
    return usn;
}

bool os_volume_image_journal_begin_deletion(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        // The records go at once, while the state stays at deleting until a request that waits for
        // the deletion, or another verb, ends it.
        j->header()->state = (uint32_t)os_volume_image_journal_state::deleting;
        _journal_drop_records_below(j, INT64_MAX);
        return true;
    });
}

bool os_volume_image_journal_delete(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        // Skips the deleting state, so waiting callers next see a journal that is not active.
        j->header()->state = (uint32_t)os_volume_image_journal_state::none;
        _journal_drop_records_below(j, INT64_MAX);
        return true;
    });
}

bool os_volume_image_journal_recreate(const char *journal_path)
{
    return _journal_verb(journal_path, [](_journal *j) {
        _journal_header *h = j->header();
        // Replaces the journal in one step with no inactive state in between. A read that still
        // carries the old id fails with an invalid parameter on its next look.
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
        // The start moves forward and not back. With first 100 and next 300, truncating to 200
        // keeps the records from 200 on; truncating to 500 raises both to 500 and leaves no
        // records.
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
            // Takes the first slot that is free or already armed for this code, replacing its
            // count and error instead of adding to them. With all slots armed for other codes the
            // verb fails.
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
        // The number of records is not stored in the header, so they are counted by walking them.
        _journal_each_record(j, [&](os_usn_record_v3 *) {
            info->record_count++;
            return true;
        });
        return true;
    });
}
