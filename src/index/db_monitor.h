#pragma once
// The change-journal monitors of the NTFS and ReFS indexes and the file-list watcher.

#include <windows.h>

#include <cstdint>

struct db;
struct db_index_volume;

// The journal monitor of one NTFS or ReFS index.
// Placeholder until the journal monitors exist: only the fields the volume operations read.
struct db_monitor {
    HANDLE read_handle;  // the volume opened for reading; INVALID_HANDLE_VALUE while closed
    db_index_volume *index;
    int32_t service_monitor_id;  // -1: the monitor runs in this process
};

// The service client's events for the db's monitors.
// Placeholder until the journal monitors exist: does nothing.
void _db_monitor_service_callback(void *context, int32_t event, uint32_t monitor_id);

// Starts or stops every journal monitor of the db.
// Interim until the journal monitors exist: nothing to start or stop.
void _db_monitor_start_all(struct db *db);
void _db_monitor_stop_all(struct db *db);
// Appends a journal monitor for the entry.
// Interim until the journal monitors exist: adds nothing, returns null.
db_monitor *_db_monitor_ntfs_add(struct db *db, db_index_volume *index);
db_monitor *_db_monitor_refs_add(struct db *db, db_index_volume *index);
// Reads every monitored journal now and applies the queued records.
// Interim until the journal monitors exist: there is nothing to read.
void _db_monitor_ntfs_update_all_now(struct db *db);
void _db_monitor_refs_update_all_now(struct db *db);
// Starts the journal-apply job when records are queued and no job is pending.
// Interim until the journal monitors exist: nothing is ever queued.
void _db_monitor_ntfs_process_usn_records(struct db *db);
void _db_monitor_refs_process_usn_records(struct db *db);
// Starts or stops the file-list watcher.
// Interim until the file-list watcher exists: nothing to start or stop.
void _db_monitor_filelist_watch_start(struct db *db);
void _db_monitor_filelist_watch_stop(struct db *db);
// 1 stops the journal, folder and file-list monitors and the folder timer; 0 starts them again.
// Placeholder until the journal monitors exist: notes the call.
void db_monitor_set_pause(struct db *db, int pause);
