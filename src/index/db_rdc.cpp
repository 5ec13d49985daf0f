// The directory-change monitors.
#include "index/db_rdc.h"

#include "db/db_interim.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"

// Interim until the folder monitors exist: notes the call.
db_rdc_monitor *_db_rdc_monitor_add(struct db *, db_index_folder *, const char *path, int32_t buffer_size,
                                    int32_t rescan_if_full)
{
    db_interim_log("_db_rdc_monitor_add %s %d %d\n", path, buffer_size, rescan_if_full);
    return nullptr;
}

// Interim until the folder monitors exist: no monitor is ever made.
void _db_rdc_monitor_set_index(db_rdc_monitor *, db_index_folder *) {}

// Interim until the folder monitors exist: notes the call.
void _db_rdc_start(struct db *db)
{
    db_interim_log("_db_rdc_start %p\n", db);
}

// Interim until the folder monitors exist: notes the call and the index entries still held,
// which the monitors would be reading.
void _db_rdc_stop(struct db *db)
{
    int32_t entries = 0;
    for (db_index *index = db->index_first; index; index = index->next) entries++;
    db_interim_log("_db_rdc_stop %p indexes %d\n", db, entries);
}

// Interim until the folder monitors exist: nothing to register.
void _db_rdc_register_device_notifications(struct db *) {}

// Interim until the folder monitors exist: nothing is ever queued.
void db_monitor_folder_read_directory_changes_update(struct db *) {}

// Placeholder until the folder monitors exist: nothing is ever queued (silent: it runs per timer).
void _db_rdc_update_timer_proc(struct db *) {}

db_rdc_monitor *_db_rdc_monitor_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (m->device_notification && m->device_notification == event->dbch_hdevnotify) return m;
    }
    return nullptr;
}

int _db_rdc_monitor_is_on_drive_mask(struct db *, const db_rdc_monitor *monitor,
                                     const DEV_BROADCAST_VOLUME *event)
{
    return _db_path_is_on_drive_mask(monitor->path, event->dbcv_unitmask);
}

// Placeholder until the folder monitors exist: notes the call.
void _db_rdc_monitor_stop(struct db *, db_rdc_monitor *monitor)
{
    db_interim_log("_db_rdc_monitor_stop %p\n", monitor);
}

// Placeholder until the folder monitors exist: notes the call.
void _db_rdc_monitor_restart(struct db *, db_rdc_monitor *monitor)
{
    db_interim_log("_db_rdc_monitor_restart %p\n", monitor);
}

// Placeholder until the folder monitors exist: notes the call.
void _db_rdc_monitor_unregister_device_notification(struct db *, db_rdc_monitor *monitor)
{
    db_interim_log("_db_rdc_monitor_unregister_device_notification %p\n", monitor);
}
