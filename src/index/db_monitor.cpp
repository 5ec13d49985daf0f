// The change-journal monitors and the file-list watcher.
#include "index/db_monitor.h"

#include <cstring>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "index/db_filelist_watch.h"
#include "index/db_folder_update.h"
#include "index/db_monitor_internal.h"
#include "index/db_rdc.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "volume/service_client.h"
#include "volume/volume.h"

namespace {

// Matches by the registration handle. A monitor whose notification is null is skipped first, so an
// event with a null handle finds nothing instead of the first unregistered monitor. Null when
// nothing matches.
db_monitor *_db_monitor_find_by_device_notification(db_monitor *first, const DEV_BROADCAST_HANDLE *event)
{
    for (db_monitor *m = first; m; m = m->next) {
        if (m->device_notification && m->device_notification == event->dbch_hdevnotify) return m;
    }
    return nullptr;
}

}  // namespace

db_monitor *_db_monitor_ntfs_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    return _db_monitor_find_by_device_notification(db->ntfs_monitor_first, event);
}

db_monitor *_db_monitor_refs_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    return _db_monitor_find_by_device_notification(db->refs_monitor_first, event);
}

// Tests the path's drive letter against a mask whose bit 0 is A:. For "d:\data" and mask 0x8 the
// letter becomes 'D', the mask is shifted right by 3 and the result is 1; with mask 0x4 it is 0. A
// null path, or one that does not start with a letter and a colon, gives 0.
int _db_path_is_on_drive_mask(const char *path, uint32_t unit_mask)
{
    if (!path) return 0;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // The letter is tested before path[1] is read, so an empty path returns at its terminator.
    if (letter < 'A' || letter > 'Z' || path[1] != ':') return 0;
    return (unit_mask >> (letter - 'A')) & 1;
}

// A volume event names drive letters and not handles, so the match goes by the index's path. An
// index whose path has no drive letter matches no such event.
int _db_monitor_ntfs_is_on_drive_mask(struct db *, const db_monitor *monitor,
                                      const DEV_BROADCAST_VOLUME *event)
{
    return _db_path_is_on_drive_mask(monitor->index->path, event->dbcv_unitmask);
}

int _db_monitor_refs_is_on_drive_mask(struct db *, const db_monitor *monitor,
                                      const DEV_BROADCAST_VOLUME *event)
{
    return _db_path_is_on_drive_mask(monitor->index->path, event->dbcv_unitmask);
}

// ---------------------------------------------------------------------------------------------
// Adding, starting and stopping

namespace {

// Appends a monitor to the tail of the NTFS or ReFS list and counts it. Nothing is opened here:
// watching begins with _db_monitor_start_all. The index is borrowed, and _free_monitors leaves it
// alone.
db_monitor *_add(struct db *db, int refs, db_index_volume *index)
{
    auto *m = static_cast<db_monitor *>(mem_alloc(sizeof(db_monitor)));
    memset(static_cast<void *>(m), 0, sizeof(db_monitor));
    // Zero is not the idle value of these fields: _start_one opens the volume only when
    // read_handle is INVALID_HANDLE_VALUE, and a service_monitor_id of 0 would count as a monitor
    // kept by the service, because the tests compare with -1.
    m->wait_handle = INVALID_HANDLE_VALUE;
    m->read_handle = INVALID_HANDLE_VALUE;
    m->index = index;
    m->service_monitor_id = -1;
    db_monitor **first = refs ? &db->refs_monitor_first : &db->ntfs_monitor_first;
    db_monitor **last = refs ? &db->refs_monitor_last : &db->ntfs_monitor_last;
    if (*last)
        (*last)->next = m;
    else
        *first = m;
    *last = m;
    if (refs)
        db->refs_monitor_count++;
    else
        db->ntfs_monitor_count++;
    return m;
}

// Accepts both null and INVALID_HANDLE_VALUE as "not open" and leaves INVALID_HANDLE_VALUE behind,
// so a second call on the same field does nothing.
void _close(HANDLE *handle)
{
    if (*handle != INVALID_HANDLE_VALUE && *handle) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

// The hidden main window hears when Windows wants the volume of the handle.
HDEVNOTIFY _register_device_notification(db_monitor *m)
{
    DEV_BROADCAST_HANDLE filter;
    memset(&filter, 0, sizeof(filter));
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    // The registration is tied to this handle, so the volume must be open before the call.
    filter.dbch_handle = m->read_handle;
    HDEVNOTIFY notification = os_register_device_notification(app_window, &filter, 0);
    // A failure is not fatal: the caller stores null and goes on, and
    // _db_monitor_register_device_notifications tries again later because it skips only monitors
    // that have a notification.
    if (!notification) {
        debug_color_printf(DEBUG_RED, "RegisterDeviceNotification %s failed! %d\n", m->index->path,
                           (int)GetLastError());
    }
    return notification;
}

// Start-all's step for one monitor; 1 when it runs locally, 2 when the service took it, 0 when
// nothing can watch it.
int _start_one(struct db *db, int refs, db_monitor *m)
{
    // A registered notification marks a monitor that was already set up locally. After _stop its
    // read handle is closed on purpose, and returning here keeps the volume from being reopened at
    // once.
    if (m->device_notification) return 1;
    // The handle may still be open from an earlier start, since _db_monitor_cleanup does not close
    // it.
    if (m->read_handle == INVALID_HANDLE_VALUE)
        m->read_handle = os_volume_open(m->index->volume_name, GENERIC_READ, 0);
    if (m->read_handle != INVALID_HANDLE_VALUE) {
        m->device_notification = _register_device_notification(m);
        return 1;
    }
    // Saved now, because the calls made while connecting to the service may overwrite the thread's
    // last error.
    DWORD error = GetLastError();
    int result = 0;
    if (volume_connect_service_client(db)) {
        os_usn_read_v1 input;
        memset(&input, 0, sizeof(input));
        // Reading starts at the position the index has reached in its journal, so changes made
        // since then are part of what is asked for.
        input.start_usn = static_cast<int64_t>(m->index->next_usn);
        input.reason_mask = 0xFFFFFFFF;
        input.bytes_to_wait_for_more = 9;
        input.usn_journal_id = m->index->journal_id;
        uint32_t id;
        if (refs) {
            // ReFS asks for version 3 records and nothing else. The NTFS request below carries the
            // same start, reasons and journal id in the older structure, without a version range.
            input.min_major_version = 3;
            input.max_major_version = 3;
            id = service_client_refs_monitor_add(db->service_client, m->index->volume_name, &input);
        } else {
            os_usn_read_v0 v0 = {input.start_usn,     input.reason_mask, 0, 0, input.bytes_to_wait_for_more,
                                 input.usn_journal_id};
            id = service_client_ntfs_monitor_add(db->service_client, m->index->volume_name, &v0);
        }
        // A refused add returns 0xFFFFFFFF, which becomes -1 here, the same value as "not kept by
        // the service". The later tests therefore treat the monitor as local without a special
        // case.
        m->service_monitor_id = static_cast<int32_t>(id);
        // A refused add leaves the monitor local: the monitor thread retries the volume.
        result = id == 0xFFFFFFFF ? 1 : 2;
    } else if (error == ERROR_ACCESS_DENIED) {
        // The result stays 0: this monitor alone does not cause the monitor thread to be started.
        // The flag records the denial on the db. Other open errors give 1, so the thread runs for
        // them.
        debug_color_printf(DEBUG_RED, "access denied %s\n", m->index->path);
        db->access_denied = 1;
    } else {
        debug_color_printf(DEBUG_RED, "start monitor thread: failed to open volume: %s: %d:\n",
                           m->index->path, (int)error);
        result = 1;
    }
    debug_printf(refs ? "refs service monitor %p %p %d\n" : "ntfs service monitor %p %p %d\n", (void *)db,
                 (void *)m, (int)m->service_monitor_id);
    return result;
}

// Empties one file system's update work in order: pending requests are detached and freed, the
// update thread is joined, then the USN list is taken. Taking that list last also catches whatever
// the thread added before it ended.
void _free_update_queue(struct db *db, int refs)
{
    db_monitor_update_request **first = refs ? &db->refs_update_first : &db->ntfs_update_first;
    db_monitor_update_request **last = refs ? &db->refs_update_last : &db->ntfs_update_last;
    EnterCriticalSection(&db->monitor_lock);
    db_monitor_update_request *r = *first;
    *first = *last = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    while (r) {
        db_monitor_update_request *next = r->next;
        mem_free(r);
        r = next;
    }
    os_thread **thread = refs ? &db->refs_update_thread : &db->ntfs_update_thread;
    if (*thread) {
        // Joined outside monitor_lock, because the update thread takes that lock itself; waiting
        // while holding it could deadlock.
        os_thread_join(*thread, INFINITE);
        *thread = nullptr;
    }
    usn_update **usn_first = refs ? &db->refs_usn_first : &db->ntfs_usn_first;
    usn_update **usn_last = refs ? &db->refs_usn_last : &db->ntfs_usn_last;
    EnterCriticalSection(&db->monitor_lock);
    usn_update_list list = {*usn_first, *usn_last};
    *usn_first = *usn_last = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    _db_usn_update_list_free(&list);
}

// Frees a list that is already detached from the db. The monitor thread must have ended, as its
// handles are closed here. The notification is unregistered before the handle it was registered
// with is closed.
void _free_monitors(db_monitor *m)
{
    while (m) {
        db_monitor *next = m->next;
        if (m->device_notification) os_unregister_device_notification(m->device_notification);
        _close(&m->read_handle);
        _close(&m->wait_handle);
        if (m->event) CloseHandle(m->event);
        if (m->rename_name) mem_free(m->rename_name);
        mem_free(m);
        m = next;
    }
}

int _has_monitor(db_monitor *first, const db_index *index)
{
    for (db_monitor *m = first; m; m = m->next) {
        if (m->index == index) return 1;
    }
    return 0;
}

int _has_rdc_monitor(struct db *db, const db_index *index)
{
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (m->index == index) return 1;
    }
    return 0;
}

// Lets go of one volume so that Windows can have it. For a local monitor the shared thread is
// joined first, so that it cannot be reading from the handle being closed; afterwards the thread
// is started again for the others if it had been running.
void _stop(struct db *db, int refs, db_monitor *monitor)
{
    if (!refs) {
        debug_printf("stop ntfs_monitor %s %u %p\n", monitor->index->path,
                     (uint32_t)monitor->service_monitor_id, (void *)db->monitor_thread);
    }
    if (monitor->service_monitor_id != -1) {
        // The service lets the volume go for its retry delay.
        uint32_t id = static_cast<uint32_t>(monitor->service_monitor_id);
        if (refs)
            service_client_refs_monitor_stop(db->service_client, id);
        else
            service_client_ntfs_monitor_stop(db->service_client, id);
        return;
    }
    int ran = _db_monitor_cleanup(db);
    if (refs)
        _db_monitor_refs_resume(db);
    else
        _db_monitor_ntfs_resume(db);
    EnterCriticalSection(&db->monitor_lock);
    // Delay and start tick are written under one lock, so a reader holding it sees a matching
    // pair. They are set before the thread is started again, which then finds the delay in place.
    monitor->retry_delay = static_cast<uint32_t>(monitor_retry_delay);
    monitor->retry_tick = GetTickCount();
    LeaveCriticalSection(&db->monitor_lock);
    // The notification stays registered, so that the unlock event finds the monitor.
    _close(&monitor->read_handle);
    // With its notification still registered, the stopped monitor passes through _start_one
    // without opening its volume.
    if (ran) _db_monitor_start_all(db);
}

// Ends the retry delay early. The delay is cleared before the wake event is set, so the woken
// thread already sees 0. Without a monitor thread there is no wake event to set, and just the
// delay changes.
void _restart(struct db *db, int refs, db_monitor *monitor)
{
    if (monitor->service_monitor_id != -1) {
        uint32_t id = static_cast<uint32_t>(monitor->service_monitor_id);
        if (refs)
            service_client_refs_monitor_restart(db->service_client, id);
        else
            service_client_ntfs_monitor_restart(db->service_client, id);
        return;
    }
    EnterCriticalSection(&db->monitor_lock);
    monitor->retry_delay = 0;
    LeaveCriticalSection(&db->monitor_lock);
    debug_printf(refs ? "refs monitor restarted %s\n" : "ntfs monitor restarted %s\n", monitor->index->path);
    if (db->monitor_thread) SetEvent(db->monitor_wake_event);
}

// Unlike _stop, this does not return after the service call:
// _db_monitor_register_device_notifications can give a service monitor a local notification too.
void _unregister(struct db *db, int refs, db_monitor *monitor)
{
    if (monitor->service_monitor_id != -1) {
        uint32_t id = static_cast<uint32_t>(monitor->service_monitor_id);
        if (refs)
            service_client_refs_monitor_unregister_device_notification(db->service_client, id);
        else
            service_client_ntfs_monitor_unregister_device_notification(db->service_client, id);
    }
    if (monitor->device_notification) {
        os_unregister_device_notification(monitor->device_notification);
        // Cleared so that _free_monitors does not unregister it a second time and a later
        // registration pass can register anew.
        monitor->device_notification = nullptr;
    }
}

}  // namespace

db_monitor *_db_monitor_ntfs_add(struct db *db, db_index_volume *index)
{
    return _add(db, 0, index);
}

db_monitor *_db_monitor_refs_add(struct db *db, db_index_volume *index)
{
    return _add(db, 1, index);
}

// Starts what is on both lists, sharing the work between this process and the service: if one
// volume opens here and another is taken by the service, both the local thread and the service are
// started. It returns at once while the thread runs, so _stop joins the thread through
// _db_monitor_cleanup before calling it.
void _db_monitor_start_all(struct db *db)
{
    if (db->monitor_thread) return;
    debug_color_printf(DEBUG_MAGENTA, "start all monitors (ntfs: %d refs: %d)\n", (int)db->ntfs_monitor_count,
                       (int)db->refs_monitor_count);
    if (!db->ntfs_monitor_count && !db->refs_monitor_count) return;
    int local = 0, service = 0;
    for (int refs = 0; refs < 2; refs++) {
        for (db_monitor *m = refs ? db->refs_monitor_first : db->ntfs_monitor_first; m; m = m->next) {
            // A monitor the service keeps is already there: adding it again would leave the
            // first one running in the service with its volume open.
            if (m->service_monitor_id == -1) {
                int result = _start_one(db, refs, m);
                if (result == 1) local = 1;
                if (result == 2) service = 1;
            }
            debug_printf(refs ? "refs monitor %p %p\n" : "ntfs monitor %p %p\n", (void *)db, (void *)m);
        }
    }
    // Sent once, after the loop has handed over its monitors.
    if (service) service_client_monitor_start_all(db->service_client);
    if (local) {
        // Both events exist before the thread does, so it can use them from its first step.
        db->monitor_stop_event = os_event_create();
        db->monitor_wake_event = os_event_create();
        db->monitor_thread = os_thread_create(_db_monitor_thread_proc, db);
    }
}

// Ends the local thread and resets the monitors' wait state, but keeps the monitors, their read
// handles and their notifications, so that _db_monitor_start_all can follow. Returns 1 if a thread
// was running, which tells _stop whether to start it again.
int _db_monitor_cleanup(struct db *db)
{
    int ran = 0;
    if (db->monitor_thread) {
        // Stop is set before wake, so a thread roused by the wake event finds the stop already
        // set.
        SetEvent(db->monitor_stop_event);
        SetEvent(db->monitor_wake_event);
        os_thread_join(db->monitor_thread, INFINITE);
        db->monitor_thread = nullptr;
        // An update thread sets the wake event under the lock.
        EnterCriticalSection(&db->monitor_lock);
        // The fields are nulled inside the lock and the handles closed after it: whoever holds the
        // lock sees either a live event or null, not a closed handle.
        HANDLE stop = db->monitor_stop_event, wake = db->monitor_wake_event;
        db->monitor_stop_event = db->monitor_wake_event = nullptr;
        LeaveCriticalSection(&db->monitor_lock);
        CloseHandle(stop);
        CloseHandle(wake);
        debug_printf("monitor cleanup\n");
        ran = 1;
    }
    for (int refs = 0; refs < 2; refs++) {
        for (db_monitor *m = refs ? db->refs_monitor_first : db->ntfs_monitor_first; m; m = m->next) {
            // Done after the join, because the thread may still have been waiting on these handles
            // before it.
            _close(&m->wait_handle);
            if (m->event) CloseHandle(m->event);
            m->event = nullptr;
            EnterCriticalSection(&db->monitor_lock);
            m->state = 0;
            LeaveCriticalSection(&db->monitor_lock);
        }
    }
    return ran;
}

// Tears down the volume monitors of both kinds, leaving empty lists that can be filled again. The
// producers are stopped before their queues are freed, and the queues before the monitors.
void _db_monitor_stop_all(struct db *db)
{
    _db_monitor_cleanup(db);
    if (db->service_client) service_client_monitor_clear_all(db->service_client);
    _free_update_queue(db, 0);
    _free_update_queue(db, 1);
    // Detached under the lock: the service's callback looks monitors up under it.
    EnterCriticalSection(&db->monitor_lock);
    db_monitor *ntfs = db->ntfs_monitor_first, *refs = db->refs_monitor_first;
    db->ntfs_monitor_first = db->ntfs_monitor_last = nullptr;
    db->refs_monitor_first = db->refs_monitor_last = nullptr;
    db->ntfs_monitor_count = db->refs_monitor_count = 0;
    LeaveCriticalSection(&db->monitor_lock);
    _free_monitors(ntfs);
    _free_monitors(refs);
    const event_callback procs[] = {
        _db_out_of_date_proc,
        _db_monitor_ntfs_update_event_proc,
        _db_monitor_refs_update_event_proc,
        _db_monitor_ntfs_update_event_retry,
        _db_monitor_refs_update_event_retry,
        _db_monitor_ntfs_process_usn_records_proc,
        _db_monitor_refs_process_usn_records_proc,
        _db_monitor_service_lost_proc,
    };
    // Cancelled last: the threads joined above can no longer post, so nothing of theirs arrives
    // after this for monitors that are gone.
    for (event_callback proc : procs) event_cancel(proc, db);
}

void _db_monitor_ntfs_stop(struct db *db, db_monitor *monitor)
{
    _stop(db, 0, monitor);
}

void _db_monitor_refs_stop(struct db *db, db_monitor *monitor)
{
    _stop(db, 1, monitor);
}

void _db_monitor_ntfs_restart(struct db *db, db_monitor *monitor)
{
    _restart(db, 0, monitor);
}

void _db_monitor_refs_restart(struct db *db, db_monitor *monitor)
{
    _restart(db, 1, monitor);
}

void _db_monitor_ntfs_unregister_device_notification(struct db *db, db_monitor *monitor)
{
    _unregister(db, 0, monitor);
}

void _db_monitor_refs_unregister_device_notification(struct db *db, db_monitor *monitor)
{
    _unregister(db, 1, monitor);
}

// Registers the monitors that have no notification yet, opening their volumes where needed. A
// monitor let go by _stop keeps its notification and is skipped, so its volume stays closed.
void _db_monitor_register_device_notifications(struct db *db)
{
    debug_color_printf(DEBUG_MAGENTA, "update register device notify (ntfs: %d refs: %d)\n",
                       (int)db->ntfs_monitor_count, (int)db->refs_monitor_count);
    for (int refs = 0; refs < 2; refs++) {
        for (db_monitor *m = refs ? db->refs_monitor_first : db->ntfs_monitor_first; m; m = m->next) {
            if (m->device_notification) continue;
            if (m->read_handle == INVALID_HANDLE_VALUE) {
                m->read_handle = os_volume_open(m->index->volume_name, GENERIC_READ, 0);
                // A volume that cannot be opened is passed over and is tried again on the next
                // call.
                if (m->read_handle == INVALID_HANDLE_VALUE) continue;
            }
            m->device_notification = _register_device_notification(m);
        }
    }
    if (!monitor_pause) _db_rdc_register_device_notifications(db);
}

// Pausing discards the monitors and the service client instead of suspending them; resuming builds
// them anew from the indexes' own settings. Resuming also works when some monitors already exist,
// as indexes that have one are skipped.
void db_monitor_set_pause(struct db *db, int pause)
{
    _db_wait(db, "db_monitor_set_pause");
    if (pause) {
        // Set before the teardown, so code that tests the flag meanwhile already sees the pause.
        monitor_pause = 1;
        _db_monitor_stop_all(db);
        // Destroyed after _db_monitor_stop_all, which still uses the client to clear its monitors.
        if (db->service_client) {
            service_client_destroy(db->service_client);
            db->service_client = nullptr;
        }
        // The timer is shared and counted by references. The flag ensures that this db gives back
        // its one reference once, even if pause is set twice.
        if (db->folder_timer_held) {
            app_folder_update_timer_release();
            db->folder_timer_held = 0;
        }
        _db_monitor_filelist_watch_stop(db);
        _db_rdc_stop(db);
        _db_folder_update_stop(db);
        db->service_connect_attempted = 0;
        db->deferred_file_list_check = 0;
        db->deferred_folder_update_complete = 0;
        return;
    }
    monitor_pause = 0;
    // In read-only mode the pause flag is lifted but no monitor is started.
    if (db_read_only) return;
    // The load and the rebuild add monitors whatever the pause held: an index that has one keeps
    // it, so that no journal is split between two readers.
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->out_of_date) continue;
        // The cast comes before the type is known and reads nothing; volume->monitor is read only
        // after the type test on its left has passed.
        auto *volume = static_cast<db_index_volume *>(index);
        if (index->type == DB_INDEX_NTFS && volume->monitor && !_has_monitor(db->ntfs_monitor_first, index))
            _db_monitor_ntfs_add(db, volume);
        if (index->type == DB_INDEX_REFS && volume->monitor && !_has_monitor(db->refs_monitor_first, index))
            _db_monitor_refs_add(db, volume);
    }
    _db_monitor_start_all(db);
    int added = 0;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FOLDER) continue;
        auto *folder = static_cast<db_index_folder *>(index);
        if (!folder->monitor || _has_rdc_monitor(db, index)) continue;
        // An add that fails leaves added unchanged, so the directory-change thread is not started
        // for nothing.
        if (_db_rdc_monitor_add(db, folder, folder->path, folder->buffer_size, folder->rescan_if_full))
            added = 1;
    }
    if (added) {
        if (!db->rdc_thread) _db_rdc_start(db);
        // Called directly, since the start above registers volume monitors and not these.
        _db_rdc_register_device_notifications(db);
    }
    // Takes the timer reference again that the pause gave back, if a folder index has a schedule.
    _db_folder_update_timer_update(db);
    _db_monitor_filelist_watch_start(db);
    db_monitor_folder_read_directory_changes_update(db);
}
