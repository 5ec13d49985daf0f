// The change-journal monitors and the file-list watcher.
#include "index/db_monitor.h"

#include "db/db_interim.h"
#include "db/db_internal.h"

// Placeholder until the journal monitors exist: nothing follows the service's events yet.
void _db_monitor_service_callback(void *, int32_t, uint32_t) {}

// Interim until the journal monitors exist: no monitor to start.
void _db_monitor_start_all(struct db *) {}

// Interim until the journal monitors exist: notes the call.
void _db_monitor_stop_all(struct db *db)
{
    db_interim_log("_db_monitor_stop_all %p\n", db);
}

// Interim until the journal monitors exist: notes the call, adds nothing.
db_monitor *_db_monitor_ntfs_add(struct db *, db_index_volume *index)
{
    db_interim_log("_db_monitor_ntfs_add %p\n", index);
    return nullptr;
}

// Interim until the journal monitors exist: notes the call, adds nothing.
db_monitor *_db_monitor_refs_add(struct db *, db_index_volume *index)
{
    db_interim_log("_db_monitor_refs_add %p\n", index);
    return nullptr;
}

// Interim until the journal monitors exist: no journal to read.
void _db_monitor_ntfs_update_all_now(struct db *) {}

// Interim until the journal monitors exist: no journal to read.
void _db_monitor_refs_update_all_now(struct db *) {}

// Placeholder until the journal monitors exist: notes the call.
void db_monitor_set_pause(struct db *db, int pause)
{
    db_interim_log("db_monitor_set_pause %p %d\n", (void *)db, pause);
}

namespace {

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

int _db_path_is_on_drive_mask(const char *path, uint32_t unit_mask)
{
    if (!path) return 0;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z' || path[1] != ':') return 0;
    return (unit_mask >> (letter - 'A')) & 1;
}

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

// Placeholders until the journal monitors exist: each notes its call.
void _db_monitor_ntfs_stop(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_ntfs_stop %p\n", monitor);
}

void _db_monitor_refs_stop(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_refs_stop %p\n", monitor);
}

void _db_monitor_ntfs_restart(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_ntfs_restart %p\n", monitor);
}

void _db_monitor_refs_restart(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_refs_restart %p\n", monitor);
}

void _db_monitor_ntfs_unregister_device_notification(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_ntfs_unregister_device_notification %p\n", monitor);
}

void _db_monitor_refs_unregister_device_notification(struct db *, db_monitor *monitor)
{
    db_interim_log("_db_monitor_refs_unregister_device_notification %p\n", monitor);
}

// Placeholder until the journal monitors exist: notes the call.
void _db_monitor_register_device_notifications(struct db *db)
{
    db_interim_log("_db_monitor_register_device_notifications %p\n", db);
}
