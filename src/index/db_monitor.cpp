// The change-journal monitors and the file-list watcher.
#include "index/db_monitor.h"

#include "db/db_interim.h"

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

// Interim until the journal monitors exist: no records are ever queued.
void _db_monitor_ntfs_process_usn_records(struct db *) {}

// Interim until the journal monitors exist: no records are ever queued.
void _db_monitor_refs_process_usn_records(struct db *) {}

// Interim until the file-list watcher exists: no watcher to start.
void _db_monitor_filelist_watch_start(struct db *) {}

// Interim until the file-list watcher exists: no watcher to stop.
void _db_monitor_filelist_watch_stop(struct db *) {}

// Placeholder until the journal monitors exist: notes the call.
void db_monitor_set_pause(struct db *db, int pause)
{
    db_interim_log("db_monitor_set_pause %p %d\n", (void *)db, pause);
}
