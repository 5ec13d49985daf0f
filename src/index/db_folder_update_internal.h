#pragma once
// Internals of the folder rescan module, for its tests.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/output_file.h"
#include "base/pool.h"

struct db;
struct db_index_folder;
struct os_thread;

// One folder or file found by a scan.
struct scan_node {
    scan_node *parent;  // the folder's node; null for the scanned folder itself
    file_info fd;
    void *record;     // the db record it was matched to or created as (set by the merge)
    scan_node *next;  // the next node of its list
    int32_t name_length;
    char name[1];  // UTF-8; the scanned folder's node holds the whole path without a trailing separator
};

// The result of one scan: every node comes from the pool and goes with it.
struct scan_tree {
    std::atomic<int32_t> cancel;
    chunk_pool pool;
    scan_node *folder_first, *folder_last;  // breadth first: parents before their children
    scan_node *file_first, *file_last;
    int32_t complete;
    // Set by whoever starts the scan: the scanned index has a watch of its own, whose rescan of a
    // held folder's part (see db_rdc_monitor::hold) follows that folder's arming. Only then does the
    // scan leave such a part as the index holds it; any other scan reads it as any folder.
    int32_t leave_held;
    // Folders found but not listed: another watched folder's, held while its watch is opened anew.
    // What the index holds below them stays as it is, for the rescan that the watch's arming
    // brings.
    std::vector<scan_node *> kept;
};

// The db's one running rescan.
struct db_folder_update {
    struct db *db;
    db_index_folder *index;
    scan_tree tree;
    os_thread *thread;
    HANDLE cancel_event;  // set by the stop: opens the completion gate
    // GetTickCount before and after the scan: the directory changes read meanwhile may be older
    // than what it found.
    uint32_t scan_start, scan_end;
};

void _db_scan_tree_init(scan_tree *tree);
void _db_scan_tree_kill(scan_tree *tree);

// The scan thread, and the merge of its tree on the UI thread.
void _db_folder_update_thread_proc(void *rescan);
void _db_folder_update_complete(struct db *db);

// While not null, a scan thread waits for this event (or for its rescan's stop) before it hands
// its tree to the UI thread.
extern HANDLE _db_folder_update_gate;

// Tests: called by every scan (a rescan's or a watch's) once its start was told, before it reads
// the disk; null: none.
extern void (*_db_folder_scan_hook)(struct db *db, scan_tree *tree);

// The local time the schedules count from (GetLocalTime).
extern void (*_db_folder_get_local_time)(SYSTEMTIME *local);

// The next update time counted from a given local time (its UTC FILETIME is now_utc).
uint64_t _db_folder_next_update_time_from(int32_t kind, int32_t value, const SYSTEMTIME *local,
                                          uint64_t now_utc);
