// The journal monitors: one thread keeps a wait read pending on every monitored volume, an update
// thread per file system reads what arrived, filters it, fetches the items' current information
// and queues the records for the apply job. Volumes this process may not open are watched by the
// service, whose notifications feed the same update threads.
#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "db/db_internal.h"
#include "db/db_recent_change_internal.h"
#include "index/db_monitor.h"
#include "index/db_monitor_internal.h"
#include "index/db_rebuild.h"
#include "index/exclude_filter.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "volume/service_client.h"
#include "volume/volume.h"

// _fetch calls through this pointer and the ReFS one below, so a replacement counts from the next
// fetch on and must fill the file_info as the default does.
void (*_db_monitor_ntfs_get_file_info)(const volume_ntfs_file_info_request *,
                                       file_info *) = volume_ntfs_get_file_info;
void (*_db_monitor_refs_get_file_info)(const volume_refs_file_info_request *,
                                       file_info *) = volume_refs_get_file_info;
void (*_db_monitor_after_read_hook)(struct db *, db_monitor *, const void *, DWORD) = nullptr;
void (*_db_monitor_update_all_hook)(struct db *) = nullptr;

namespace {

// Wait reads ask for records of every reason and complete once more than 8 bytes (the next USN)
// could be returned.
constexpr uint32_t USN_ALL_REASONS = 0xFFFFFFFF;
constexpr uint64_t USN_WAIT_BYTES = 9;
// A monitor whose wait read just completed is looked at again within this time.
constexpr uint32_t MONITOR_SOON_MS = 1000;
// A wait for the next wake-up lasts this much longer, so that the delay has surely passed.
constexpr uint32_t MONITOR_WAIT_SLACK_MS = 17;

// One reason bit and its text. The two tables below hold the same 21 bits and differ in their
// order; a bit that is in neither prints nothing.
struct _usn_reason_name {
    uint32_t bit;
    const char *name;
};

// The order of the record lines.
constexpr _usn_reason_name _reason_names[] = {
    {0x100, "CREATE"},
    {0x200, "DELETE"},
    {0x2000, "RENAME_NEW_NAME"},
    {0x1000, "RENAME_OLD_NAME"},
    {0x8000, "BASIC_INFO_CHANGE"},
    {0x20000, "COMPRESSION_CHANGE"},
    {0x2, "DATA_EXTEND"},
    {0x1, "DATA_OVERWRITE"},
    {0x4, "DATA_TRUNCATION"},
    {0x400, "EA_CHANGE"},
    {0x40000, "ENCRYPTION_CHANGE"},
    {0x10000, "HARD_LINK_CHANGE"},
    {0x4000, "INDEXABLE_CHANGE"},
    {0x20, "NAMED_DATA_EXTEND"},
    {0x10, "NAMED_DATA_OVERWRITE"},
    {0x40, "NAMED_DATA_TRUNCATION"},
    {0x80000, "OBJECT_ID_CHANGE"},
    {0x100000, "REPARSE_POINT_CHANGE"},
    {0x800, "SECURITY_CHANGE"},
    {0x200000, "STREAM_CHANGE"},
    {0x80000000, "CLOSE"},
};

// The order of the verbose lines.
constexpr _usn_reason_name _reason_names_verbose[] = {
    {0x8000, "BASIC_INFO_CHANGE"},
    {0x80000000, "CLOSE"},
    {0x20000, "COMPRESSION_CHANGE"},
    {0x2, "DATA_EXTEND"},
    {0x1, "DATA_OVERWRITE"},
    {0x4, "DATA_TRUNCATION"},
    {0x400, "EA_CHANGE"},
    {0x40000, "ENCRYPTION_CHANGE"},
    {0x10000, "HARD_LINK_CHANGE"},
    {0x4000, "INDEXABLE_CHANGE"},
    {0x20, "NAMED_DATA_EXTEND"},
    {0x10, "NAMED_DATA_OVERWRITE"},
    {0x40, "NAMED_DATA_TRUNCATION"},
    {0x80000, "OBJECT_ID_CHANGE"},
    {0x100000, "REPARSE_POINT_CHANGE"},
    {0x800, "SECURITY_CHANGE"},
    {0x200000, "STREAM_CHANGE"},
    {0x100, "CREATE"},
    {0x200, "DELETE"},
    {0x2000, "RENAME_NEW_NAME"},
    {0x1000, "RENAME_OLD_NAME"},
};

// Builds the text in table order, with a space after each name. For 0x80000100 the first table
// gives "CREATE CLOSE " and the verbose one "CLOSE CREATE ". The format "USN %s%T" relies on that
// trailing space to separate the reasons from the file name.
template <size_t N> void _reason_text(utf8_buf *out, const _usn_reason_name (&names)[N], uint32_t reason)
{
    utf8_buf_empty(out);
    for (const _usn_reason_name &n : names) {
        if (!(reason & n.bit)) continue;
        utf8_buf_cat_utf8(out, n.name);
        utf8_buf_cat_char(out, ' ');
    }
}

// Takes no lock itself. The monitor thread and _update_all_now walk the list without the lock,
// while the service callback holds it for the whole walk.
db_monitor *_list_first(struct db *db, int refs)
{
    return refs ? db->refs_monitor_first : db->ntfs_monitor_first;
}

// Gives the address of the queue's head so that callers can change it. Head and tail change
// together under monitor_lock: both null, or both set.
db_monitor_update_request **_update_first(struct db *db, int refs)
{
    return refs ? &db->refs_update_first : &db->ntfs_update_first;
}

db_monitor_update_request **_update_last(struct db *db, int refs)
{
    return refs ? &db->refs_update_last : &db->ntfs_update_last;
}

// The slot is null while no update thread exists. It stays set after the thread's work has ended,
// until _join_update_thread clears it.
os_thread **_update_thread(struct db *db, int refs)
{
    return refs ? &db->refs_update_thread : &db->ntfs_update_thread;
}

// Errors after which reading cannot go on from next_usn: the journal is being deleted or is not
// active, or the entry at that position is no longer kept. Changes would be missed, so the caller
// marks the index out of date instead of trying again.
int _is_journal_gone(DWORD error)
{
    return error == ERROR_JOURNAL_DELETE_IN_PROGRESS || error == ERROR_JOURNAL_NOT_ACTIVE ||
           error == ERROR_JOURNAL_ENTRY_DELETED;
}

// Accepts null and INVALID_HANDLE_VALUE, so a second call does nothing. It leaves
// INVALID_HANDLE_VALUE behind, the value _monitor_visit tests to decide whether the volume has to
// be opened again.
void _close(HANDLE *handle)
{
    if (*handle != INVALID_HANDLE_VALUE && *handle) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

// Both kinds of read start at index->next_usn: the wait read passes USN_WAIT_BYTES and stays
// pending until something arrives, the reader passes 0 and gets back at once what is there. The
// zeroed return_only_on_close lets records through before the file is closed.
void _fill_read_input(db_monitor *monitor, int refs, os_usn_read_v1 *input, uint64_t bytes_to_wait_for_more)
{
    memset(input, 0, sizeof(*input));
    input->start_usn = static_cast<int64_t>(monitor->index->next_usn);
    input->reason_mask = USN_ALL_REASONS;
    input->bytes_to_wait_for_more = bytes_to_wait_for_more;
    input->usn_journal_id = monitor->index->journal_id;
    // Version 3 records carry the 128-bit ids of ReFS, and _db_monitor_read_chunk walks ReFS
    // chunks as version 3. For NTFS the range stays 0 and is dropped by _v0_of.
    if (refs) {
        input->min_major_version = 3;
        input->max_major_version = 3;
    }
}

// Drops the version range, which the older input lacks; reads made with it return version 2
// records, the version the NTFS walk expects.
os_usn_read_v0 _v0_of(const os_usn_read_v1 &v1)
{
    return {v1.start_usn,     v1.reason_mask, v1.return_only_on_close, v1.timeout, v1.bytes_to_wait_for_more,
            v1.usn_journal_id};
}

// Under the monitor lock: the request appended and the monitor marked queued; 1 when the queue
// was empty, so the caller posts the update event procedure once it left the lock.
int _queue_update_locked(struct db *db, int refs, db_monitor *monitor, db_monitor_update_request *request)
{
    // The request may be a block fresh from mem_alloc, so its link is cleared here before it
    // becomes the end of the chain.
    request->next = nullptr;
    request->monitor = monitor;
    // The delay counts from the tick taken below. Once the update thread has set the state back to
    // 0, _monitor_visit still waits out the rest of it before it issues a new wait read, so a busy
    // volume is read in batches.
    monitor->retry_delay = static_cast<uint32_t>(monitor_update_delay);
    // State 2 means queued: _monitor_visit leaves the monitor alone until _update_requests sets it
    // to 0. State 0 is idle, and 1 is a pending wait read.
    monitor->state = 2;
    monitor->retry_tick = GetTickCount();
    db_monitor_update_request **first = _update_first(db, refs), **last = _update_last(db, refs);
    // One post serves a whole batch. Requests added behind the first are taken by the same update
    // thread, or found by _update_event_retry when the thread had already taken its queue.
    int was_empty = *first == nullptr;
    if (*last)
        (*last)->next = request;
    else
        *first = request;
    *last = request;
    return was_empty;
}

// Allocates before and posts after the lock to keep the locked part short. The request belongs to
// the queue from here on and is freed by _update_requests.
void _queue_update(struct db *db, int refs, db_monitor *monitor)
{
    auto *request = static_cast<db_monitor_update_request *>(mem_alloc(sizeof(db_monitor_update_request)));
    EnterCriticalSection(&db->monitor_lock);
    int was_empty = _queue_update_locked(db, refs, monitor, request);
    LeaveCriticalSection(&db->monitor_lock);
    if (was_empty)
        event_post(refs ? _db_monitor_refs_update_event_proc : _db_monitor_ntfs_update_event_proc, db);
}

// The index is flagged before the state becomes 0. A visit of the monitor thread that reads this 0
// under the lock then finds the flag too, and does not arm a wait read on a position that is no
// longer valid.
void _out_of_date(struct db *db, int refs, db_monitor *monitor)
{
    debug_color_printf(DEBUG_RED, refs ? "refs monitor out of date\n" : "ntfs monitor out of date\n");
    monitor->index->out_of_date = 1;
    EnterCriticalSection(&db->monitor_lock);
    monitor->state = 0;
    LeaveCriticalSection(&db->monitor_lock);
    event_post(_db_out_of_date_proc, db);
}

// The next wake-up of the monitor thread lowered to at most ms.
void _lower_wakeup(struct db *db, uint32_t ms)
{
    // 0 stands for no timer and not for the shortest one, so it is tested apart. Lowering to 30000
    // and then to 1000 gives 1000, and so does the other order.
    if (db->monitor_next_wakeup == 0 || db->monitor_next_wakeup > ms) db->monitor_next_wakeup = ms;
}

// Puts the monitor back to idle with a delay, after which _monitor_visit opens the volume anew.
// The log line takes the error from GetLastError, so a caller must not let another call change it
// before.
void _read_error(struct db *db, int refs, db_monitor *monitor)
{
    debug_color_printf(DEBUG_RED,
                       refs ? "refs monitor read error %d retrying in 30 seconds...\n"
                            : "ntfs monitor read error %d retrying in 30 seconds...\n",
                       (int)GetLastError());
    // Closing the handles makes the retry start from a fresh open, which is needed when the volume
    // was dismounted or removed and the old handle no longer works.
    _close(&monitor->wait_handle);
    _close(&monitor->read_handle);
    EnterCriticalSection(&db->monitor_lock);
    monitor->state = 0;
    monitor->retry_delay = static_cast<uint32_t>(monitor_retry_delay);
    monitor->retry_tick = GetTickCount();
    LeaveCriticalSection(&db->monitor_lock);
    // Without this the thread could wait with no timeout and the retry would depend on some other
    // event.
    _lower_wakeup(db, static_cast<uint32_t>(monitor_retry_delay));
}

// A wait read that failed with another error: a journal with another id is out of date, else the
// volume is tried again later.
void _wait_failed(struct db *db, int refs, db_monitor *monitor, DWORD error)
{
    if (_is_journal_gone(error)) {
        _out_of_date(db, refs, monitor);
        return;
    }
    // A different id means the journal was created anew: next_usn belongs to the old one, and no
    // retry can make it valid. If the query itself fails, the error counts as temporary.
    os_usn_journal_data data;
    if (monitor->wait_handle != INVALID_HANDLE_VALUE && os_usn_journal_query(monitor->wait_handle, &data) &&
        data.usn_journal_id != monitor->index->journal_id) {
        _out_of_date(db, refs, monitor);
        return;
    }
    // The query above may have changed the last error, and _read_error logs whatever GetLastError
    // returns.
    SetLastError(error);
    _read_error(db, refs, monitor);
}

// One monitor's turn in the monitor thread's pass.
void _monitor_visit(struct db *db, int refs, db_monitor *monitor, os_wait_set *set, DWORD now)
{
    // The update threads and the service callback write these fields too, so they are copied
    // together under the lock and the visit decides on the copy. A change made after the copy is
    // seen in the next pass.
    EnterCriticalSection(&db->monitor_lock);
    int32_t state = monitor->state;
    uint32_t delay = monitor->retry_delay;
    uint32_t tick = monitor->retry_tick;
    LeaveCriticalSection(&db->monitor_lock);
    if (state == 1) {
        DWORD bytes = 0;
        // Asks without waiting, so each pass checks each pending read whichever event ended the
        // wait. This also serves the monitors whose events did not fit into the wait set.
        if (GetOverlappedResult(monitor->wait_handle, &monitor->overlapped, &bytes, FALSE)) {
            _queue_update(db, refs, monitor);
            _lower_wakeup(db, MONITOR_SOON_MS);
            return;
        }
        DWORD error = GetLastError();
        // Still pending. The set is cleared after each wait, so the event has to be added again in
        // each pass.
        if (error == ERROR_IO_INCOMPLETE) {
            os_wait_set_add(set, monitor->event);
            return;
        }
        _wait_failed(db, refs, monitor, error);
        return;
    }
    // State 2: the update thread owns the monitor now, and it sets the wake event when the monitor
    // may be armed again.
    if (state != 0) return;
    // A watched index that is already out of date waits for the rebuild that replaces it.
    if (monitor->service_monitor_id != -1 || monitor->index->out_of_date) return;
    if (delay) {
        // The unsigned difference stays right when the tick count wraps: tick 0xFFFFFFF0 and now
        // 0x10 give 0x20, 32 ms. With a delay of 1000 and 400 ms elapsed, the wake-up is lowered
        // to the remaining 600.
        uint32_t elapsed = now - tick;
        if (elapsed < delay) {
            _lower_wakeup(db, delay - elapsed);
            return;
        }
    }
    // The handle is opened at the first visit or after a read error and then kept for the
    // following wait reads.
    if (monitor->wait_handle == INVALID_HANDLE_VALUE) {
        monitor->wait_handle = os_volume_open(monitor->index->volume_name, GENERIC_READ, 1);
        if (monitor->wait_handle == INVALID_HANDLE_VALUE) {
            _read_error(db, refs, monitor);
            return;
        }
    }
    // One event serves the monitor for all its wait reads. It is reset because the previous
    // completion left it signalled.
    if (!monitor->event)
        monitor->event = os_event_create();
    else
        ResetEvent(monitor->event);
    // The OVERLAPPED, the input and the output buffer live in the monitor and not on the stack,
    // because the system writes to them after this function has returned. The monitor must
    // therefore not be freed or moved while its state is 1.
    memset(&monitor->overlapped, 0, sizeof(monitor->overlapped));
    monitor->overlapped.hEvent = monitor->event;
    monitor->wait_next_usn = 0;
    monitor->wait_bytes_returned = 0;
    os_usn_read_v1 input;
    _fill_read_input(monitor, refs, &input, USN_WAIT_BYTES);
    BOOL ok;
    DWORD bytes = 0;
    // The output has room for the 8-byte next USN and nothing more, so a wait read never delivers
    // records. It just tells that some exist; _read_usn_journal then reads them from the same
    // index->next_usn.
    if (refs) {
        monitor->wait_input.v1 = input;
        ok = os_usn_journal_read(monitor->wait_handle, &monitor->wait_input.v1, &monitor->wait_next_usn,
                                 sizeof(monitor->wait_next_usn), &bytes, &monitor->overlapped);
    } else {
        monitor->wait_input.v0 = _v0_of(input);
        ok = os_device_io_control(monitor->wait_handle, FSCTL_READ_USN_JOURNAL, &monitor->wait_input.v0,
                                  sizeof(monitor->wait_input.v0), &monitor->wait_next_usn,
                                  sizeof(monitor->wait_next_usn), &bytes, &monitor->overlapped);
    }
    monitor->wait_bytes_returned = bytes;
    // Completed at once: records were already there, so the volume is queued without ever entering
    // state 1.
    if (ok) {
        _queue_update(db, refs, monitor);
        _lower_wakeup(db, MONITOR_SOON_MS);
        return;
    }
    DWORD error = GetLastError();
    // The usual case. State 1 makes later passes poll this read, and makes _monitor_cancel end it
    // at the stop.
    if (error == ERROR_IO_PENDING) {
        EnterCriticalSection(&db->monitor_lock);
        monitor->state = 1;
        LeaveCriticalSection(&db->monitor_lock);
        os_wait_set_add(set, monitor->event);
        return;
    }
    _wait_failed(db, refs, monitor, error);
}

// Ends a pending wait read at the thread's stop; the read was issued by this thread.
void _monitor_cancel(struct db *db, db_monitor *monitor)
{
    EnterCriticalSection(&db->monitor_lock);
    int32_t state = monitor->state;
    LeaveCriticalSection(&db->monitor_lock);
    if (state != 1) return;
    // Cancelling by handle ends the reads that the calling thread issued, which is why this runs
    // at the end of the monitor thread and not in the thread that stops it.
    os_cancel_io(monitor->wait_handle);
    DWORD bytes;
    // Waits until the read has really ended, cancelled or completed. Before that the system may
    // still write into the monitor's OVERLAPPED and buffer, and the monitor could not be freed.
    GetOverlappedResult(monitor->wait_handle, &monitor->overlapped, &bytes, TRUE);
    EnterCriticalSection(&db->monitor_lock);
    monitor->state = 0;
    LeaveCriticalSection(&db->monitor_lock);
}

}  // namespace

// Each pass visits the monitors of both file systems, collects the events of pending reads and the
// nearest deadline, then sleeps until one of them comes. Set and deadline are built anew in each
// pass, so nothing has to be taken out when a monitor changes state.
void _db_monitor_thread_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    int background = _db_enter_background_mode(monitor_thread_mode_background, 1);
    os_wait_set set;
    os_wait_set_clear(&set);
    db->monitor_next_wakeup = 0;
    DWORD now = GetTickCount();
    // The stop event is looked at between waits and is not added to the set here, so a stop has to
    // set the wake event as well to end a wait without a timeout.
    while (!os_event_is_set(db->monitor_stop_event)) {
        // Added first, so the wake event has its place even when the monitors' events overflow the
        // set.
        os_wait_set_add(&set, db->monitor_wake_event);
        for (int refs = 0; refs < 2; refs++) {
            for (db_monitor *m = _list_first(db, refs); m; m = m->next)
                _monitor_visit(db, refs, m, &set, now);
        }
        // The monitors whose events did not fit are polled.
        if (set.overflow) _lower_wakeup(db, MONITOR_SOON_MS);
        // Read after the visits and the overflow check, since each of them may have lowered it. 0
        // means that no monitor has a deadline.
        uint32_t wakeup = db->monitor_next_wakeup;
        if (debug_verbose) {
            if (wakeup) debug_printf("monitor wakeup timer %u\n", wakeup);
            debug_printf("WAIT %u, %d waits\n", wakeup, (int)set.count);
        }
        DWORD before = GetTickCount();
        // A deadline of 1000 waits 1017 ms. Waking slightly early would find the delay not yet
        // over and cost another pass with a tiny timeout.
        os_wait_set_wait(&set, wakeup ? wakeup + MONITOR_WAIT_SLACK_MS : INFINITE);
        if (debug_verbose) debug_printf("waited %u\n", (uint32_t)(GetTickCount() - before));
        // Reset before the next pass looks at the states. _update_requests sets the state to 0
        // before it sets the event, so a signal erased here is covered by the coming pass, and a
        // later one ends the next wait.
        ResetEvent(db->monitor_wake_event);
        os_wait_set_clear(&set);
        db->monitor_next_wakeup = 0;
        now = GetTickCount();
    }
    // The reads still pending are ended here, by the thread that issued them, before it exits.
    for (int refs = 0; refs < 2; refs++) {
        for (db_monitor *m = _list_first(db, refs); m; m = m->next) _monitor_cancel(db, m);
    }
    debug_printf("monitor thread exit\n");
    _db_leave_background_mode(background);
}

void _db_monitor_ntfs_queue_update(struct db *db, db_monitor *monitor)
{
    _queue_update(db, 0, monitor);
}

void _db_monitor_refs_queue_update(struct db *db, db_monitor *monitor)
{
    _queue_update(db, 1, monitor);
}

void _db_monitor_ntfs_out_of_date(struct db *db, db_monitor *monitor)
{
    _out_of_date(db, 0, monitor);
}

void _db_monitor_refs_out_of_date(struct db *db, db_monitor *monitor)
{
    _out_of_date(db, 1, monitor);
}

void _db_monitor_ntfs_read_error(struct db *db, db_monitor *monitor)
{
    _read_error(db, 0, monitor);
}

void _db_monitor_refs_read_error(struct db *db, db_monitor *monitor)
{
    _read_error(db, 1, monitor);
}

// ---------------------------------------------------------------------------------------------
// The reader

int _db_usn_compare_frn(const void *item, const void *key)
{
    // The low half is enough, as _chunk_record stores 0 in the high half for NTFS. The result
    // comes from comparisons because a 64-bit difference would not fit an int.
    uint64_t a = static_cast<const usn_update *>(item)->id[0], b = static_cast<const uint64_t *>(key)[0];
    return a < b ? -1 : a > b ? 1 : 0;
}

// Compares the record's parent_id instead of its own id, so an array sorted this way is searched
// with the parent id as the key.
int _db_usn_compare_parent_frn(const void *item, const void *key)
{
    uint64_t a = static_cast<const usn_update *>(item)->parent_id[0],
             b = static_cast<const uint64_t *>(key)[0];
    return a < b ? -1 : a > b ? 1 : 0;
}

namespace {

// The high half decides first: {5, 1} sorts after {9, 0} although 5 is less than 9, because index
// 1 holds the high half.
int _compare_id128(const uint64_t *a, const uint64_t *b)
{
    if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
    if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    return 0;
}

}  // namespace

int _db_usn_compare_file_id(const void *item, const void *key)
{
    return _compare_id128(static_cast<const usn_update *>(item)->id, static_cast<const uint64_t *>(key));
}

int _db_usn_compare_parent_file_id(const void *item, const void *key)
{
    return _compare_id128(static_cast<const usn_update *>(item)->parent_id,
                          static_cast<const uint64_t *>(key));
}

void _db_usn_update_list_free(usn_update_list *list)
{
    // The link is read before the record is freed. A record and its name are one block, so one
    // mem_free per record is enough, and the emptied list can be filled again.
    for (usn_update *u = list->first; u;) {
        usn_update *next = u->next;
        mem_free(u);
        u = next;
    }
    list->first = list->last = nullptr;
}

namespace {

// What _chunk_record needs besides the record itself, handed through the walk as its user data.
// The name and reason buffers are reused from record to record and live as long as one chunk.
struct _chunk_reader {
    struct db *db;
    db_monitor *monitor;
    int refs;
    usn_update_list *list;
    wchar_t *name;  // the record's name, aligned, with room for the longest
    utf8_buf reasons;
};

// A record gives its name's length as a 16-bit count of bytes, so at most 32767 units of two
// bytes, and the copy into the name buffer fits.
constexpr uint32_t USN_NAME_UNITS_MAX = 32768;

// Called for each record of a chunk: logs it, drops what the index has no use for, notes which
// file information the apply will need, and appends the rest to the list. Nothing is fetched here;
// that follows in _db_monitor_fetch_file_info once the whole journal has been read. Directories
// skip the name filter.
void _chunk_record(void *user_data, const db_usn_record *r)
{
    auto *reader = static_cast<_chunk_reader *>(user_data);
    struct db *db = reader->db;
    // The copy gets no terminator, so the uses below pass the number of units along with the
    // pointer.
    memcpy(reader->name, r->name, (size_t)r->name_length * 2);
    const wchar_t *name = reader->name;
    int32_t units = static_cast<int32_t>(r->name_length);
    _reason_text(&reader->reasons, _reason_names, r->reason);
    debug_color_printf(DEBUG_CYAN, "USN %s%T\n", reader->reasons.buf, name, units);
    if (debug_verbose) {
        _reason_text(&reader->reasons, _reason_names_verbose, r->reason);
        if (reader->refs) {
            debug_printf(
                "USN_RECORD %I64u, FLAGS %08x, PARENT FRN %016I64x%016I64x, FRN %016I64x%016I64x, reason "
                "%s(%08x), filename %T\n",
                (uint64_t)r->usn, r->file_attributes, r->parent_id_high, r->parent_id_low, r->file_id_high,
                r->file_id_low, reader->reasons.buf, r->reason, name, units);
        } else {
            debug_printf("USN_RECORD %I64u, FLAGS %08x, PARENT FRN %016I64x, FRN %016I64x, reason %s(%08x), "
                         "filename %T\n",
                         (uint64_t)r->usn, r->file_attributes, r->parent_id_low, r->file_id_low,
                         reader->reasons.buf, r->reason, name, units);
        }
    }
    // The log lines above show the full reason, while the decisions below and the queued record
    // use the filtered one. If the filter leaves no bit, nothing is wanted and the record is
    // dropped further down.
    uint32_t reason = r->reason & usn_record_filter;
    // A rename is passed on whatever its names: the apply's own exclusion removes a file renamed
    // to an excluded name and adds one renamed from it.
    if (!(r->file_attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(reason & (USN_RENAME_OLD_NAME | USN_RENAME_NEW_NAME)) &&
        !exclude_filter_is_usn_name_included(db->exclude, name, units)) {
        return;
    }
    int want_item, want_parent;
    // A record can carry several reasons at once, so the order of the tests matters. Created and
    // deleted counts as deleted: the item is gone, and just its parent can still be asked. A
    // record with both rename bits counts as the new name.
    if (reason & USN_DELETE) {
        want_item = 0;
        want_parent = 1;
    } else if (reason & USN_RENAME_NEW_NAME) {
        want_item = want_parent = 1;
    } else if (reason & USN_RENAME_OLD_NAME) {
        // The old name is no longer where the item is found, so the item's information is left to
        // the record of the new name; the old parent is refreshed.
        want_item = 0;
        want_parent = 1;
    } else if (reason & USN_CREATE) {
        want_item = want_parent = 1;
    } else {
        want_item = want_parent = 0;
    }
    // Raises the choice made above when an index also keeps data that such changes alter: an
    // old-name record that carries another change then wants the item too. Deleted items stay out,
    // as there is nothing left to read.
    if (!(reason & USN_DELETE) && (reason & USN_OTHER_CHANGES) &&
        (extended_information_cache_monitor || (db->layout.flags & DB_LAYOUT_PROPERTIES))) {
        want_item = want_parent = 1;
    }
    // For instance a plain content change, when neither the extended information monitor nor the
    // property layout is in use.
    if (!want_item && !want_parent) return;
    int32_t length = wchar_utf8_length_counted(name, units);
    if (length > 0xFFFF) return;  // no name of a file system is this long
    // Record and UTF-8 name share one block. No byte is added for a terminator, so name_length is
    // what tells where the name ends.
    auto *u = static_cast<usn_update *>(mem_alloc(sizeof(usn_update) + (size_t)length));
    // Clears the fixed part, including the next link that ends the list. It has to come before
    // file_info_init, whose values it would wipe out.
    memset(u, 0, sizeof(usn_update));
    u->monitor = reader->monitor;
    file_info_init(&u->fd);
    file_info_init(&u->parent_fd);
    u->want_fd = want_item;
    u->want_parent_fd = want_parent;
    u->id[0] = r->file_id_low;
    // The NTFS id is 64 bits wide; the zero high half keeps one layout for both file systems.
    u->id[1] = reader->refs ? r->file_id_high : 0;
    u->parent_id[0] = r->parent_id_low;
    u->parent_id[1] = reader->refs ? r->parent_id_high : 0;
    u->attributes = r->file_attributes;
    u->reason = reason;
    u->timestamp = r->time_stamp;
    u->name_length = static_cast<uint16_t>(length);
    if (length) wchar_to_utf8_counted(u->name(), name, units);
    usn_update_list *list = reader->list;
    // Appending keeps the order of the journal, which the apply needs to see an old name before
    // its new one.
    if (list->last)
        list->last->next = u;
    else
        list->first = u;
    list->last = u;
}

// Builds the request of the file system and calls through the replaceable pointer. NTFS takes the
// low half of the id, ReFS both halves.
void _fetch(struct db *db, db_monitor *monitor, int refs, volume_handle *vh, const uint64_t *id,
            file_info *out)
{
    if (refs) {
        volume_refs_file_info_request request = {db, monitor, vh, {id[0], id[1]}};
        _db_monitor_refs_get_file_info(&request, out);
    } else {
        volume_ntfs_file_info_request request = {db, monitor, vh, id[0]};
        _db_monitor_ntfs_get_file_info(&request, out);
    }
}

}  // namespace

int _db_monitor_read_chunk(struct db *db, db_monitor *monitor, int refs, const void *buffer,
                           uint32_t returned, usn_update_list *list)
{
    _chunk_reader reader = {db, monitor, refs, list, nullptr, {}};
    reader.name = static_cast<wchar_t *>(mem_alloc(USN_NAME_UNITS_MAX * sizeof(wchar_t)));
    utf8_buf_init(&reader.reasons);
    // The version must match the one the read asked for. _chunk_record appends as the walk goes,
    // which is why the records before a malformed one are already in the list when 0 comes back.
    int ok = _db_usn_walk_records(buffer, returned, refs ? 3 : 2, _chunk_record, &reader);
    utf8_buf_kill(&reader.reasons);
    mem_free(reader.name);
    return ok;
}

void _db_monitor_fetch_file_info(struct db *db, db_monitor *monitor, int refs, volume_handle *vh,
                                 usn_update_list *list)
{
    // The arrays hold the first record met for each id, sorted by the same function that searches
    // them. Insert and find must use the same one, or lookups miss.
    block_array_compare by_item = refs ? _db_usn_compare_file_id : _db_usn_compare_frn;
    block_array_compare by_parent = refs ? _db_usn_compare_parent_file_id : _db_usn_compare_parent_frn;
    block_array items, parents;
    block_array_init(&items);
    block_array_init(&parents);
    for (usn_update *u = list->first; u; u = u->next) {
        if (u->want_fd) {
            auto *earlier = static_cast<usn_update *>(block_array_find(&items, by_item, u->id));
            if (earlier) {
                // The fetch returns the item's current state and not its state at the time of the
                // record, so a copy serves just as well: three records of one file cost one fetch
                // and two copies.
                u->fd = earlier->fd;
            } else {
                _fetch(db, monitor, refs, vh, u->id, &u->fd);
                block_array_insert(&items, by_item, u->id, u);
            }
        }
        if (u->want_parent_fd) {
            auto *earlier = static_cast<usn_update *>(block_array_find(&parents, by_parent, u->parent_id));
            if (earlier) {
                u->parent_fd = earlier->parent_fd;
                // The parent id is already in the array, so the insert at the end of the loop has
                // to be skipped.
                continue;
            }
            // The parent may be an item of this read.
            auto *item = static_cast<usn_update *>(block_array_find(&items, by_item, u->parent_id));
            // For a folder created in this read and a file created in it afterwards, the folder's
            // record is already among the items, and the file's parent information is copied from
            // it.
            if (item)
                u->parent_fd = item->fd;
            else
                _fetch(db, monitor, refs, vh, u->parent_id, &u->parent_fd);
            block_array_insert(&parents, by_parent, u->parent_id, u);
        }
    }
    // The arrays merely pointed to the records, which live on in the caller's list.
    block_array_kill(&items);
    block_array_kill(&parents);
}

namespace {

// Reads from next_usn until the journal is drained, gathers the records in a private list, fetches
// their file information, and hands the whole list over under the lock in one step. It moves
// index->next_usn without a lock, so two of these must not run for one monitor at a time; the UI
// thread joins the update thread before it reads itself.
void _read_usn_journal(struct db *db, int refs, db_monitor *monitor, int flush)
{
    db_index_volume *index = monitor->index;
    debug_printf("update index %s\n", index->path);
    uint64_t start = debug_get_microseconds();
    volume_handle vh = {};
    int opened =
        refs ? volume_open_for_refs_update(db, monitor, &vh) : volume_open_for_ntfs_update(db, monitor, &vh);
    // next_usn has not moved, so the next attempt starts at the same record.
    if (!opened) {
        debug_printf("update open volume failed\n");
    } else {
        void *buffer = mem_alloc(VOLUME_JOURNAL_READ_BYTES);
        usn_update_list list = {};
        for (;;) {
            os_usn_read_v1 input;
            // Built anew in each round, because next_usn has moved. From 1000, a chunk may return
            // 5000 as the next USN; the read at 5000 then returns 8 bytes and ends the loop.
            _fill_read_input(monitor, refs, &input, 0);
            DWORD returned = 0;
            int ok;
            if (refs) {
                ok = volume_refs_read_usn_journal_for_update(db, monitor, &vh, &input, buffer, &returned);
            } else {
                os_usn_read_v0 v0 = _v0_of(input);
                ok = volume_ntfs_read_usn_journal_for_update(db, monitor, &vh, &v0, buffer, &returned);
            }
            if (!ok) {
                // Saved first, as the query below may change the last error.
                DWORD error = GetLastError();
                // With a loaded db the failure is just logged: a monitor of this process is armed
                // again from the same position, and _wait_failed then judges the error.
                if (!db->loaded) {
                    os_usn_journal_data data;
                    int queried = refs ? volume_refs_query_usn_journal(&vh, &data)
                                       : volume_ntfs_query_usn_journal(&vh, &data);
                    if (queried && data.usn_journal_id != index->journal_id) _out_of_date(db, refs, monitor);
                }
                debug_printf(refs ? "read REFS usn journal failed %d\n" : "read NTFS usn journal failed %d\n",
                             (int)error);
                break;
            }
            if (_db_monitor_after_read_hook) _db_monitor_after_read_hook(db, monitor, buffer, returned);
            // The next USN takes the first 8 bytes, so a shorter result cannot be decoded, and one
            // longer than the buffer cannot be true.
            if (returned < 8 || returned > VOLUME_JOURNAL_READ_BYTES) {
                debug_printf("read usn journal: bad cb %d\n", (int)returned);
                break;
            }
            uint64_t next;
            memcpy(&next, buffer, sizeof(next));
            uint64_t before = index->next_usn;
            // Moved before the records are parsed, so a malformed chunk is not read again and
            // again.
            index->next_usn = next;
            // Just the next USN and no record: the end of the journal is reached.
            if (returned == 8) break;
            if (!_db_monitor_read_chunk(db, monitor, refs, buffer, returned, &list)) break;
            // A journal that does not move on would be read again for ever.
            if (next <= before) break;
        }
        mem_free(buffer);
        // Each way out of the loop comes here. next_usn has already passed the gathered records,
        // so dropping them after a failed read would lose their changes.
        if (list.first) {
            // Needs the volume still open, and runs before the lock is taken because fetching can
            // take long.
            _db_monitor_fetch_file_info(db, monitor, refs, &vh, &list);
            usn_update **first = refs ? &db->refs_usn_first : &db->ntfs_usn_first;
            usn_update **last = refs ? &db->refs_usn_last : &db->ntfs_usn_last;
            EnterCriticalSection(&db->monitor_lock);
            // If records were still queued, whoever queued the first of them has already posted
            // the apply, or applies them itself, as a flush does.
            int was_empty = *first == nullptr;
            if (*last)
                (*last)->next = list.first;
            else
                *first = list.first;
            *last = list.last;
            LeaveCriticalSection(&db->monitor_lock);
            if (was_empty && !flush) {
                event_post(refs ? _db_monitor_refs_process_usn_records_proc
                                : _db_monitor_ntfs_process_usn_records_proc,
                           db);
            }
        }
    }
    // Reached after a failed open too; the handle structure was zeroed at the start, so it holds
    // no leftover values.
    volume_close_after_update(db, monitor, &vh);
    debug_color_printf(DEBUG_BLUE, "updated %s in %f seconds\n", index->path,
                       (uint32_t)(debug_get_microseconds() - start));
}

}  // namespace

void _db_monitor_ntfs_process_usn_records_proc(void *db)
{
    _db_monitor_ntfs_process_usn_records(static_cast<struct db *>(db));
}

void _db_monitor_refs_process_usn_records_proc(void *db)
{
    _db_monitor_refs_process_usn_records(static_cast<struct db *>(db));
}

void _db_monitor_ntfs_read_usn_journal(struct db *db, db_monitor *monitor, int flush)
{
    _read_usn_journal(db, 0, monitor, flush);
}

void _db_monitor_refs_read_usn_journal(struct db *db, db_monitor *monitor, int flush)
{
    _read_usn_journal(db, 1, monitor, flush);
}

// ---------------------------------------------------------------------------------------------
// Update threads

namespace {

// The update thread's work for each request of the taken queue: read, then re-arm the monitor.
void _update_requests(struct db *db, int refs, db_monitor_update_request *request)
{
    while (request) {
        db_monitor_update_request *next = request->next;
        db_monitor *monitor = request->monitor;
        // Runs with flush 0, so the reader posts the apply step itself.
        _read_usn_journal(db, refs, monitor, 0);
        // An NTFS monitor of a db being rebuilt is left queued: the rebuild replaces it.
        if (refs || db->loaded) {
            EnterCriticalSection(&db->monitor_lock);
            // Set before the service is resumed or the wake event is set. Afterwards a new
            // notification may at once set the state to 2, and a late 0 would overwrite it.
            monitor->state = 0;
            LeaveCriticalSection(&db->monitor_lock);
            if (monitor->service_monitor_id != -1) {
                debug_printf(refs ? "resume refs monitor %d\n" : "resume ntfs monitor %d\n",
                             (int)monitor->service_monitor_id);
                os_usn_read_v1 input;
                // Uses the position the read has just reached, so the service waits for newer
                // records and does not report the same ones again.
                _fill_read_input(monitor, refs, &input, USN_WAIT_BYTES);
                if (refs) {
                    service_client_refs_monitor_resume(db->service_client,
                                                       (uint32_t)monitor->service_monitor_id, &input);
                } else {
                    os_usn_read_v0 v0 = _v0_of(input);
                    service_client_ntfs_monitor_resume(db->service_client,
                                                       (uint32_t)monitor->service_monitor_id, &v0);
                }
            } else {
                // The wake event goes with the monitor thread, under the lock.
                EnterCriticalSection(&db->monitor_lock);
                // The event is null when there is no monitor thread to wake. Testing and setting
                // it under one lock keeps it from being closed in between.
                if (db->monitor_wake_event) SetEvent(db->monitor_wake_event);
                LeaveCriticalSection(&db->monitor_lock);
            }
        }
        mem_free(request);
        request = next;
    }
}

// Detaches the whole chain, which then belongs to the caller. Requests that arrive from now on
// find an empty queue, so the first of them posts again.
db_monitor_update_request *_take_update_queue(struct db *db, int refs)
{
    EnterCriticalSection(&db->monitor_lock);
    db_monitor_update_request *first = *_update_first(db, refs);
    *_update_first(db, refs) = *_update_last(db, refs) = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    return first;
}

void _update_thread_proc(struct db *db, int refs)
{
    // Takes the queue once. What arrives during the reads is left for the retry procedure, which
    // runs after this thread has been joined; a thread cannot join itself, hence the post.
    _update_requests(db, refs, _take_update_queue(db, refs));
    event_post(refs ? _db_monitor_refs_update_event_retry : _db_monitor_ntfs_update_event_retry, db);
}

void _update_event_proc(struct db *db, int refs)
{
    if (debug_verbose) {
        if (refs)
            debug_printf("_db_monitor_refs_update_event_proc\n");
        else
            debug_printf("_db_monitor_ntfs_update_event_proc %d\n", db->ntfs_update_thread ? 1 : 0);
    }
    os_thread **thread = _update_thread(db, refs);
    // Running, or finished and not yet joined. The request stays queued, and the retry that the
    // thread posts at its end picks it up.
    if (*thread) return;
    if (debug_verbose) {
        debug_printf(refs ? "start _db_monitor_refs_update_thread_proc\n"
                          : "start _db_monitor_ntfs_update_thread_proc\n");
    }
    *thread = os_thread_create(
        refs ? _db_monitor_refs_update_thread_proc : _db_monitor_ntfs_update_thread_proc, db);
}

// UI thread: the running update thread ended and given back.
void _join_update_thread(struct db *db, int refs)
{
    // Waits without a limit, so the UI thread stands still until the thread's remaining reads are
    // done. The retry the thread posted still arrives later; it then finds an empty slot, or joins
    // a newer thread.
    os_thread **thread = _update_thread(db, refs);
    if (!*thread) return;
    os_thread_join(*thread, INFINITE);
    *thread = nullptr;
}

void _update_event_retry(struct db *db, int refs)
{
    // Joined first: _update_event_proc starts nothing while the slot is set.
    _join_update_thread(db, refs);
    EnterCriticalSection(&db->monitor_lock);
    int more = *_update_first(db, refs) != nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    if (more) _update_event_proc(db, refs);
}

void _resume(struct db *db, int refs)
{
    _join_update_thread(db, refs);
    // The requests the joined thread did not take are handled here, in the calling thread. A retry
    // event still on its way then finds the queue empty and does nothing.
    _update_requests(db, refs, _take_update_queue(db, refs));
}

void _update_all_now(struct db *db, int refs)
{
    if (_db_monitor_update_all_hook) _db_monitor_update_all_hook(db);
    // An update thread may be reading the same journal from the same position: its records are
    // queued before this read starts where it ended, so nothing is read twice.
    _join_update_thread(db, refs);
    // Flush is set because the apply follows directly below. The monitors' states are not touched:
    // a wait read that completes later queues an update that starts at the position reached here.
    for (db_monitor *m = _list_first(db, refs); m; m = m->next) _read_usn_journal(db, refs, m, 1);
    if (refs)
        _db_monitor_refs_apply_usn_records(db);
    else
        _db_monitor_ntfs_apply_usn_records(db);
}

}  // namespace

void _db_monitor_ntfs_update_thread_proc(void *db)
{
    _update_thread_proc(static_cast<struct db *>(db), 0);
}

void _db_monitor_refs_update_thread_proc(void *db)
{
    _update_thread_proc(static_cast<struct db *>(db), 1);
}

void _db_monitor_ntfs_update_event_proc(void *db)
{
    _update_event_proc(static_cast<struct db *>(db), 0);
}

void _db_monitor_refs_update_event_proc(void *db)
{
    _update_event_proc(static_cast<struct db *>(db), 1);
}

void _db_monitor_ntfs_update_event_retry(void *db)
{
    _update_event_retry(static_cast<struct db *>(db), 0);
}

void _db_monitor_refs_update_event_retry(void *db)
{
    _update_event_retry(static_cast<struct db *>(db), 1);
}

void _db_monitor_ntfs_resume(struct db *db)
{
    _resume(db, 0);
}

void _db_monitor_refs_resume(struct db *db)
{
    _resume(db, 1);
}

void _db_monitor_ntfs_update_all_now(struct db *db)
{
    _update_all_now(db, 0);
}

void _db_monitor_refs_update_all_now(struct db *db)
{
    _update_all_now(db, 1);
}

// ---------------------------------------------------------------------------------------------
// The service's notifications

namespace {

// -1 marks a monitor the service does not watch. It is tested apart because the cast would turn it
// into 0xFFFFFFFF and match a notification with that id.
db_monitor *_find_by_service_id(db_monitor *first, uint32_t id)
{
    for (db_monitor *m = first; m; m = m->next) {
        if (m->service_monitor_id != -1 && (uint32_t)m->service_monitor_id == id) return m;
    }
    return nullptr;
}

}  // namespace

// Looks up the monitor and changes it under the lock, but leaves the slower work to a procedure
// that is posted at the end. For a disconnection monitor_id is not used, and both lists are
// searched.
void _db_monitor_service_callback(void *context, int32_t event, uint32_t monitor_id)
{
    struct db *db = static_cast<struct db *>(context);
    int refs =
        event == SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE || event == SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE;
    event_callback post = nullptr;
    // The lists are detached under the lock before their monitors are freed: a monitor found here
    // lives until the lock is left.
    EnterCriticalSection(&db->monitor_lock);
    if (event == SERVICE_CLIENT_EVENT_DISCONNECTED) {
        debug_color_printf(DEBUG_RED, "service client disconnected by server\n");
        // The service's monitors died with the connection: their indexes are read again.
        int lost = 0;
        for (int r = 0; r < 2; r++) {
            for (db_monitor *m = _list_first(db, r); m; m = m->next) {
                // Monitors with a local wait read do not depend on the connection and go on.
                if (m->service_monitor_id == -1) continue;
                m->index->out_of_date = 1;
                lost = 1;
            }
        }
        // One post covers all the lost monitors, and none is made when the service watched
        // nothing.
        if (lost) post = _db_monitor_service_lost_proc;
    } else if (event == SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE ||
               event == SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE) {
        debug_printf("update m %d %d\n", (int)event, (int)monitor_id);
        db_monitor *m = _find_by_service_id(_list_first(db, refs), monitor_id);
        // A notification can arrive after its monitor is gone from the list; it is logged and
        // dropped.
        if (!m) {
            debug_printf("no monitor %d\n", (int)monitor_id);
        } else {
            // Allocated with the lock held, since the monitor found is sure to exist just that
            // long. The locked variant of the queueing leaves the post to the end of this
            // function.
            auto *request =
                static_cast<db_monitor_update_request *>(mem_alloc(sizeof(db_monitor_update_request)));
            if (_queue_update_locked(db, refs, m, request))
                post = refs ? _db_monitor_refs_update_event_proc : _db_monitor_ntfs_update_event_proc;
        }
    } else if (event == SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE ||
               event == SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE) {
        debug_printf("out of date m %d %d\n", (int)event, (int)monitor_id);
        db_monitor *m = _find_by_service_id(_list_first(db, refs), monitor_id);
        if (!m) {
            debug_printf("no monitor %d\n", (int)monitor_id);
        } else {
            // The state stays as it is: the monitor thread does not arm service monitors, and the
            // posted procedure deals with the flagged index.
            m->index->out_of_date = 1;
            post = _db_out_of_date_proc;
        }
    }
    LeaveCriticalSection(&db->monitor_lock);
    // Posted after the lock is left, so a procedure that starts at once does not have to wait for
    // it.
    if (post) event_post(post, db);
}

// Runs as a posted event and not inside the callback, which holds the monitor lock and walks the
// very lists the rebuild replaces.
void _db_monitor_service_lost_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    _db_wait(db, "_db_monitor_service_lost_proc");
    // The rebuild connects anew; without a service the indexes keep their records, out of date.
    db_rebuild(db, 0);
}
