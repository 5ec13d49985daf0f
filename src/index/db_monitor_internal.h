#pragma once
// The journal monitors' internals that the tests reach: the threads and procedures, the reader's
// steps, the record orders that share file-information fetches, and the test hooks.
#include <windows.h>

#include <cstdint>

#include "index/db_monitor.h"
#include "volume/volume.h"

struct db;

// Stops the monitor thread and closes every monitor's wait handle and event; 1 when the thread
// ran. Lists and notifications stay.
int _db_monitor_cleanup(struct db *db);

// The monitor thread (argument: the db).
void _db_monitor_thread_proc(void *db);

// Hands a volume whose records are available to the update thread of its file system; any thread.
void _db_monitor_ntfs_queue_update(struct db *db, db_monitor *monitor);
void _db_monitor_refs_queue_update(struct db *db, db_monitor *monitor);
// UI thread: starts the update thread unless it runs.
void _db_monitor_ntfs_update_event_proc(void *db);
void _db_monitor_refs_update_event_proc(void *db);
// The update threads (argument: the db).
void _db_monitor_ntfs_update_thread_proc(void *db);
void _db_monitor_refs_update_thread_proc(void *db);
// UI thread: joins the finished update thread and starts it again when more volumes were queued.
void _db_monitor_ntfs_update_event_retry(void *db);
void _db_monitor_refs_update_event_retry(void *db);
// Reads every new record of the volume and queues them; flush set: the apply is not posted.
void _db_monitor_ntfs_read_usn_journal(struct db *db, db_monitor *monitor, int flush);
void _db_monitor_refs_read_usn_journal(struct db *db, db_monitor *monitor, int flush);
// UI thread: joins the update thread, then does its work here for every queued volume.
void _db_monitor_ntfs_resume(struct db *db);
void _db_monitor_refs_resume(struct db *db);
// The two failure paths of a wait read.
void _db_monitor_ntfs_out_of_date(struct db *db, db_monitor *monitor);
void _db_monitor_refs_out_of_date(struct db *db, db_monitor *monitor);
void _db_monitor_ntfs_read_error(struct db *db, db_monitor *monitor);
void _db_monitor_refs_read_error(struct db *db, db_monitor *monitor);
// UI thread, posted by the reader when the apply queue was empty: the apply step of the file system.
void _db_monitor_ntfs_process_usn_records_proc(void *db);
void _db_monitor_refs_process_usn_records_proc(void *db);
// UI thread, posted when the service connection ended under live service monitors: rebuilds the
// indexes they watched.
void _db_monitor_service_lost_proc(void *db);

// Orders of queued records by item id and by parent id, against a key that is a 128-bit id
// (uint64_t[2], low half first): NTFS by the low half, ReFS high half first.
int _db_usn_compare_frn(const void *item, const void *key);
int _db_usn_compare_parent_frn(const void *item, const void *key);
int _db_usn_compare_file_id(const void *item, const void *key);
int _db_usn_compare_parent_file_id(const void *item, const void *key);

// A list of records being read, in order.
struct usn_update_list {
    usn_update *first, *last;
};

// Step by step, the reader: the records of one read (the 8-byte next USN first, then records of
// major version 2 for NTFS or 3 for ReFS) filtered and appended to the list; 0 when the chunk was
// malformed (logged), the records before the fault kept.
int _db_monitor_read_chunk(struct db *db, db_monitor *monitor, int refs, const void *buffer,
                           uint32_t returned, usn_update_list *list);
// The wanted information of each record, each id fetched at most once.
void _db_monitor_fetch_file_info(struct db *db, db_monitor *monitor, int refs, volume_handle *vh,
                                 usn_update_list *list);
// The list's records freed.
void _db_usn_update_list_free(usn_update_list *list);

// The fetchers the reader uses; tests count the calls.
extern void (*_db_monitor_ntfs_get_file_info)(const volume_ntfs_file_info_request *request, file_info *out);
extern void (*_db_monitor_refs_get_file_info)(const volume_refs_file_info_request *request, file_info *out);
// Called by the reader after each successful journal read (the bytes as read), before it takes
// the next USN; null: none.
extern void (*_db_monitor_after_read_hook)(struct db *db, db_monitor *monitor, const void *buffer,
                                           DWORD returned);
// Called when update-all begins, before it touches the update thread; null: none.
extern void (*_db_monitor_update_all_hook)(struct db *db);
