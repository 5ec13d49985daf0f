#pragma once
// The change-journal monitors of the NTFS and ReFS indexes and the file-list watcher.

struct db;
struct db_index_volume;
struct db_monitor;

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
