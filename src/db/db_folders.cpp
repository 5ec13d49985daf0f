// Folder rescan scheduling and the monitor hooks of the database.
#include "db/db_folders.h"

#include "services/event.h"
#include "base/compare.h"
#include "base/debug.h"
#include "db/db_internal.h"
#include "index/db_folder_update.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild.h"
#include "os/os_file.h"
#include "volume/service_client.h"

// Sets the calling thread's priority by sorting the level into bands: -15 and below is idle, -14
// to -1 below normal, 0 normal, 1 above normal, 2 and up highest. So -20 gives idle and -3 below
// normal; no number is out of range.
void _db_set_thread_priority(int32_t level)
{
    int priority = THREAD_PRIORITY_NORMAL;
    if (level <= -15)
        priority = THREAD_PRIORITY_IDLE;
    else if (level < 0)
        priority = THREAD_PRIORITY_BELOW_NORMAL;
    else if (level == 1)
        priority = THREAD_PRIORITY_ABOVE_NORMAL;
    else if (level >= 2)
        priority = THREAD_PRIORITY_HIGHEST;
    SetThreadPriority(GetCurrentThread(), priority);
}

// Returns 1 only when this call itself switched the calling thread to background mode. Keep the
// result and hand it to _db_leave_background_mode on the same thread. Windows refuses the switch
// for a thread already in that mode, so a nested call returns 0 and the outer caller still ends
// the mode.
int _db_enter_background_mode(int wanted, int log_failure)
{
    if (!wanted) return 0;
    if (SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) return 1;
    if (log_failure) {
        debug_color_printf(DEBUG_RED, "failed to set THREAD_MODE_BACKGROUND_BEGIN %d\n",
                           static_cast<int32_t>(GetLastError()));
    }
    return 0;
}

// Must run on the thread that entered the mode, because Windows lets a thread change background
// mode only for itself. With 0 it does nothing, so callers need no test of their own.
void _db_leave_background_mode(int entered)
{
    if (entered) SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_END);
}

// Starts at most one rescan per call: the first folder in list order with update_now set,
// otherwise the scheduled folder with the earliest next_update, if that time has come. Further
// folders wait for later calls.
void db_folders_check_for_updates(struct db *db)
{
    // Leaving here keeps every update_now mark, so a forced rescan is postponed and not lost.
    if (!db->loaded || db_read_only || db->pending_jobs > 0) return;
    _db_wait(db, "db_folders_check_for_updates");
    // Comes before the folder_update test, so it also happens while a rescan is under way.
    _db_rdc_take_walks(db);
    if (db->folder_update) return;
    db_index_folder *chosen = nullptr;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FOLDER) continue;
        auto *folder = static_cast<db_index_folder *>(index);
        if (folder->schedule_type == DB_FOLDER_SCHEDULE_NONE && !folder->update_now) continue;
        // A forced rescan wins over any scheduled one.
        if (folder->update_now) {
            chosen = folder;
            break;
        }
        // The strict comparison keeps the earlier list entry on a tie. With next_update values
        // 500, 300 and 300 the second folder is chosen; at time 299 nothing starts, at 300 it
        // does.
        if (!chosen || folder->next_update < chosen->next_update) chosen = folder;
    }
    if (!chosen) return;
    // Testing the chosen folder alone is enough: it has the earliest time, so if it is not due, no
    // other scheduled folder is.
    if (!chosen->update_now && os_get_system_time() < chosen->next_update) return;
    // Cleared only once the rescan is about to start, and before it does, so a request arriving
    // afterwards sets the mark anew and leads to another rescan.
    chosen->update_now = 0;
    _db_folder_update_start(db, chosen);
}

// Only marks the folders and leaves the start to the common check. When that check cannot start
// one now, the marks stay for a later call. Letter case in the path is ignored.
void db_folders_update_now(struct db *db, const char *path)
{
    if (!db->loaded) return;
    _db_wait(db, "db_folders_update_now");
    // One folder may be configured twice: every entry of that path is marked.
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FOLDER) continue;
        auto *folder = static_cast<db_index_folder *>(index);
        if (utf8_compare_nocase(folder->path, path) == 0) folder->update_now = 1;
    }
    db_folders_check_for_updates(db);
}

// Marks folders without a schedule too. The check below starts no more than one of them; the
// others keep their marks until later checks.
void db_folders_update_all_now(struct db *db)
{
    if (!db->loaded) return;
    _db_wait(db, "db_folders_update_all_now");
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type == DB_INDEX_FOLDER) static_cast<db_index_folder *>(index)->update_now = 1;
    }
    db_folders_check_for_updates(db);
}

// Compares at once unless a loaded db has pending jobs. A db that is not loaded is compared even
// while jobs are pending.
void _db_filelists_check_for_change(struct db *db)
{
    // The ready procedure checks again once the job has ended.
    if (db->loaded && db->pending_jobs > 0) {
        db->deferred_file_list_check = 1;
        return;
    }
    if (_db_filelists_is_change(db)) event_post(_db_out_of_date_proc, db);
}

void db_check_for_volume_change(struct db *db)
{
    if (!db->loaded) return;
    _db_wait(db, "db_check_for_volume_change");
    // A rebuild replaces the registration: device notifications are registered here only when the
    // present index can stay.
    if (_db_rebuild_is_needed(db, nullptr, nullptr)) {
        db_rebuild(db, 0);
    } else {
        _db_monitor_register_device_notifications(db);
    }
}

namespace {

// A monitor waiting out a long retry delay tries again within 3 seconds.
void _db_monitor_list_retry_soon(struct db *db, db_monitor *first)
{
    // Delay and tick change together under the lock, so another holder of it cannot see the new
    // delay with the old tick.
    EnterCriticalSection(&db->monitor_lock);
    for (db_monitor *m = first; m; m = m->next) {
        // A delay of 60000 becomes 3000 counted from now. A second call then finds 3000, which is
        // not above the limit, and leaves the tick alone, so repeated calls do not keep pushing
        // the retry back.
        if (m->retry_delay > 3000) {
            m->retry_delay = 3000;
            m->retry_tick = GetTickCount();
        }
    }
    LeaveCriticalSection(&db->monitor_lock);
}

}  // namespace

void db_monitor_retry_all(struct db *db)
{
    _db_monitor_list_retry_soon(db, db->ntfs_monitor_first);
    _db_monitor_list_retry_soon(db, db->refs_monitor_first);
    // Signalled after both lists are done and the lock is released, so a thread woken by it finds
    // the shortened delays.
    if (db->monitor_wake_event) SetEvent(db->monitor_wake_event);
    if (db->service_client) service_client_monitor_retry_soon(db->service_client);
}

// The handle is looked up among the NTFS, ReFS and folder monitors in turn, and a match in one
// kind does not end the search in the others.
void db_monitor_stop_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_stop_by_handle");
    debug_printf("stop monitor dbh %p\n", event);
    db_monitor *ntfs = _db_monitor_ntfs_find_by_device_notification(db, event);
    debug_printf("stop ntfs monitor %p\n", ntfs);
    if (ntfs) _db_monitor_ntfs_stop(db, ntfs);
    db_monitor *refs = _db_monitor_refs_find_by_device_notification(db, event);
    debug_printf("stop refs monitor %p\n", refs);
    if (refs) _db_monitor_refs_stop(db, refs);
    if (db_rdc_monitor *rdc = _db_rdc_monitor_find_by_device_notification(db, event))
        _db_rdc_monitor_stop(db, rdc);
}

void db_monitor_restart_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_restart_by_handle");
    if (db_monitor *ntfs = _db_monitor_ntfs_find_by_device_notification(db, event)) {
        _db_monitor_ntfs_restart(db, ntfs);
    }
    if (db_monitor *refs = _db_monitor_refs_find_by_device_notification(db, event)) {
        _db_monitor_refs_restart(db, refs);
    }
    if (db_rdc_monitor *rdc = _db_rdc_monitor_find_by_device_notification(db, event)) {
        _db_rdc_monitor_restart(db, rdc);
    }
}

void db_monitor_unregister_device_notification_by_handle(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_unregister_device_notification_by_handle");
    debug_printf("unregister_device_notification dbh %p\n", event);
    db_monitor *ntfs = _db_monitor_ntfs_find_by_device_notification(db, event);
    debug_printf("unregister_device_notification %p\n", ntfs);
    if (ntfs) _db_monitor_ntfs_unregister_device_notification(db, ntfs);
    db_monitor *refs = _db_monitor_refs_find_by_device_notification(db, event);
    debug_printf("unregister_device_notification %p\n", refs);
    if (refs) _db_monitor_refs_unregister_device_notification(db, refs);
    db_rdc_monitor *rdc = _db_rdc_monitor_find_by_device_notification(db, event);
    debug_printf("unregister_device_notification %p\n", rdc);
    if (rdc) _db_rdc_monitor_unregister_device_notification(db, rdc);
}

// A volume event carries a mask with one bit per drive letter, bit 0 being A, so 0x0C means C and
// D. Several monitors can match, which is why each list is walked to its end, unlike the single
// lookup by handle.
void db_monitor_stop_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_stop_by_volume");
    // The step to m->next comes after the stop, so stopping must leave the monitor allocated and
    // linked. The same holds for the other loops over monitors here.
    for (db_monitor *m = db->ntfs_monitor_first; m; m = m->next) {
        if (!_db_monitor_ntfs_is_on_drive_mask(db, m, event)) continue;
        debug_printf("stop ntfs monitor %p\n", m);
        _db_monitor_ntfs_stop(db, m);
    }
    for (db_monitor *m = db->refs_monitor_first; m; m = m->next) {
        if (!_db_monitor_refs_is_on_drive_mask(db, m, event)) continue;
        debug_printf("stop refs monitor %p\n", m);
        _db_monitor_refs_stop(db, m);
    }
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (!_db_rdc_monitor_is_on_drive_mask(db, m, event)) continue;
        debug_printf("stop folder read directory changes monitor %p\n", m);
        _db_rdc_monitor_stop(db, m);
    }
}

// Uses the same drive mask tests as db_monitor_stop_by_volume, so the same event selects by the
// same rule.
void db_monitor_restart_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_restart_by_volume");
    for (db_monitor *m = db->ntfs_monitor_first; m; m = m->next) {
        if (_db_monitor_ntfs_is_on_drive_mask(db, m, event)) _db_monitor_ntfs_restart(db, m);
    }
    for (db_monitor *m = db->refs_monitor_first; m; m = m->next) {
        if (_db_monitor_refs_is_on_drive_mask(db, m, event)) _db_monitor_refs_restart(db, m);
    }
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (_db_rdc_monitor_is_on_drive_mask(db, m, event)) _db_rdc_monitor_restart(db, m);
    }
}

void db_monitor_unregister_device_notification_by_volume(struct db *db, const DEV_BROADCAST_VOLUME *event)
{
    // Reads the event before the loaded test, so it must be valid even when the db is not loaded.
    debug_printf("unregister_device_notification dbv %08x\n", static_cast<uint32_t>(event->dbcv_unitmask));
    if (!db->loaded) return;
    _db_wait(db, "db_monitor_unregister_device_notification_by_volume");
    for (db_monitor *m = db->ntfs_monitor_first; m; m = m->next) {
        if (!_db_monitor_ntfs_is_on_drive_mask(db, m, event)) continue;
        debug_printf("unregister_device_notification volume %p\n", m);
        _db_monitor_ntfs_unregister_device_notification(db, m);
    }
    for (db_monitor *m = db->refs_monitor_first; m; m = m->next) {
        if (!_db_monitor_refs_is_on_drive_mask(db, m, event)) continue;
        debug_printf("unregister_device_notification volume %p\n", m);
        _db_monitor_refs_unregister_device_notification(db, m);
    }
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (!_db_rdc_monitor_is_on_drive_mask(db, m, event)) continue;
        debug_printf("unregister_device_notification volume %p\n", m);
        _db_rdc_monitor_unregister_device_notification(db, m);
    }
}
