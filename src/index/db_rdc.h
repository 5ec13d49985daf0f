#pragma once
// The directory-change monitors of the folder indexes.
#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/output_file.h"

struct db;
struct db_index_folder;
struct os_thread;
struct scan_tree;

// How many folder renames a watch remembers until it is opened anew; one more opens it anew, and
// rescans its whole folder, once the read that reported it is taken in.
constexpr int32_t DB_RDC_RENAMED_FOLDERS = 16;
// A folder the open watch has seen renamed, by its old and new full paths; hit: a later report
// named a path below the old name.
struct db_rdc_renamed {
    char *old_path;
    char *new_path;
    int32_t hit;
};
// How many merged rescans a watch remembers for the renames applied after them.
constexpr int32_t DB_RDC_MERGES = 4;
// A rescan merged into a monitor's index: the ticks its scan began and ended and the folder it
// covered (null: the whole of the monitor's folder).
struct db_rdc_merge {
    uint32_t scan_start;
    uint32_t scan_end;  // 0: none
    char *path;
};
// What the directory-change thread does once it opens a folder anew (db_rdc_monitor::reopen).
enum : LONG {
    DB_RDC_REOPEN_WHOLE = 1,    // and rescans the whole folder
    DB_RDC_REOPEN_RENAMED = 2,  // and rescans the renamed folders that later reports named
};

// The directory-change monitor of one folder index.
struct db_rdc_monitor {
    db_rdc_monitor *next;
    char *path;  // heap copy of the index's path
    db_index_folder *index;
    HANDLE directory;  // INVALID_HANDLE_VALUE while closed
    void *buffer;      // notification buffer of buffer_size bytes, made by the directory-change thread
    OVERLAPPED overlapped;
    int32_t pending;  // a read is outstanding
    HDEVNOTIFY device_notification;
    char *old_name;  // full path of the last old-name notification; null at first
    uint32_t retry_delay;
    uint32_t retry_tick;
    int32_t buffer_size;  // 0x10000 when the index's is 0 or negative
    int32_t rescan_if_full;
    // Set by the directory-change thread when a read is armed on a newly opened handle, taken by
    // the UI thread: the folder's subtree wants one walk (a rescan) after the arming.
    std::atomic<int32_t> walk_due;
    // Written by the directory-change thread alone: a read was armed since the handle was opened
    // (set after walk_due, so that a reader who sees it also sees the walk asked for); 0 again once
    // the handle is closed.
    std::atomic<int32_t> armed;
    // Events of this monitor queued, completed or deferred and not yet freed (interlocked): a
    // backlog beyond the bound gives way to one rescan.
    volatile LONG queued;
    // A rescan of this monitor's whole tree waits in the raw queue (under the monitor lock): whatever is
    // reported meanwhile happened before its scan reads the disk.
    int32_t rescan_waiting;
    // The directory-change thread opens the folder anew and rescans what the value says (0: no).
    volatile LONG reopen;
    // Set by the UI thread to release the folder (a device event on its volume): the
    // directory-change thread closes its handle, sets released, and opens it anew once
    // release_delay milliseconds have passed. The other folders keep their handles.
    volatile LONG release;
    uint32_t release_delay;
    HANDLE released;
    // Microseconds the file-details thread has spent completing this monitor's events, its rescans
    // left out (under the monitor lock): how long an event waited for its own folder's backlog.
    uint64_t details_us;
    // Directory-change thread only: the folders this watch has seen renamed. Wine goes on naming
    // a renamed folder's contents by its old name until the watch is opened anew, and a folder
    // made under the old name is named the same: a report below an old name says neither where
    // the change was nor that it was there.
    db_rdc_renamed renamed[DB_RDC_RENAMED_FOLDERS];
    int32_t renamed_count;
    // Directory-change thread only: GetTickCount (never 0) from which the changes that the next
    // completed read reports may date: the system keeps what happens between two reads for the
    // next one, so a read's reports date from the completion of the read before it (or the
    // opening of the handle).
    uint32_t window_tick;
    uint32_t arm_tick;  // when the pending read was armed (or the handle opened)
    // UI thread only: the rescans merged last, newest first. A folder rename reported by a read
    // whose window began before such a scan ended may be older than what the scan read.
    db_rdc_merge merged[DB_RDC_MERGES];
    // Directory-change thread only, under Wine: a plain watch of this folder itself (not of the
    // folders below it), or null. Taken before the folder's own watch closes to be opened anew,
    // and for its forget step (and for a folder inside a monitored one, before that one opens),
    // it lasts until the new watch's first read is armed (for a folder moved away, until the step
    // at its new place has ended: moved_part). It keeps Wine's record of the folder, tied
    // to no folder above it: the watch of a monitored folder around this one then never ties the
    // folders below it meanwhile (its walk, the step's own listing, a folder made there would),
    // which the step, forgetting the folder above such a one, would untie again from every watch.
    // Open, it also keeps Wine's notifications set up through the step, which each brief watch
    // would otherwise set up anew when no other watch is open. While it lasts, the scans of the
    // watched indexes around this folder leave its part as they hold it (struct db::rdc_held): the
    // rescan that the arming brings them (or, moved, the one at its new place) reads it, and a walk
    // around a large inner folder ends as soon as its own part is read. An index without a watch
    // gets no such rescan: its scans read the part.
    HANDLE hold;
    // Directory-change thread only: where the hold is known to the scans (struct db::rdc_held): the
    // folder's path, or where a watch saw it moved since. Empty while no hold lasts.
    std::string hold_place;
    // The forget step of this folder (_db_rdc_forget_below) runs on a thread of its own while the
    // directory-change thread goes on reading the other folders, those around this one included;
    // this folder's handle stays closed until the step has ended. The directory-change thread sets
    // DB_RDC_FORGET_QUEUED and starts the thread, which sets DB_RDC_FORGET_ENDED once the step went
    // through or stopped; the directory-change thread then joins it and takes the state back to
    // DB_RDC_FORGET_IDLE.
    std::atomic<int32_t> forget;
    os_thread *forget_thread;
    // Set by the directory-change thread when the folder is released meanwhile: the step stops at
    // its next folder, so that no brief watch holds the folder's volume.
    std::atomic<int32_t> forget_cancel;
    // Written by the step's thread before it sets DB_RDC_FORGET_ENDED: the step went through every
    // folder.
    int32_t forget_completed;
    // Directory-change thread only: the closed watches (_db_rdc_closure_seq) up to this one were
    // forgotten below this folder, and the one the queued step started from.
    uint64_t forgot_seq;
    uint64_t forget_seq;
    // Directory-change thread only: the rescans a reopen asks for (of the whole folder, or of the
    // renamed folders that reports named), queued once the new watch's first read is armed, which
    // may come only after the forget step: scanned before it, what changes until the arming would
    // be lost.
    int32_t rescan_whole_when_armed;
    std::vector<std::string> rescans_when_armed;
    // Set by the directory-change thread (DB_RDC_OUTER_*), taken by the UI thread: the indexes of
    // the monitored folders that hold this one rescan it, as what changed in it may have reached
    // no watch of theirs.
    std::atomic<int32_t> outer_rescan;
    // Directory-change thread only: a watch around this folder reported it moved, renamed or
    // removed (it, or a folder above it), and moved_to is where it went (its full path as that
    // watch spells it; empty: removed, or out of sight). The folder's own watch follows the folder
    // wherever it goes and would name what it reports there by the old path: it is closed, and the
    // folder's path is tried again like any folder that cannot be opened, its index kept as it is.
    int32_t moved;
    std::string moved_to;
    // Directory-change thread only, under Wine: the folder that this one became, which the indexes
    // around it read again once the forget step has gone below it (its watch's closing left the
    // folders there tied to nothing, and a walk would never tie them to the watches around them);
    // updated when a watch reports it moved again meanwhile. The folder is held there (hold) from
    // before its watch closes until the step has ended. Empty: none.
    std::string moved_part;
    // Directory-change thread only: the folder the queued or ended forget step started from;
    // empty for this folder itself, else moved_part as it was when the step began.
    std::string forget_root;
};

enum : int32_t {
    DB_RDC_OUTER_ARMED = 1,     // the folder's watch was armed anew: every such index
    DB_RDC_OUTER_OVERFLOW = 2,  // its notifications overflowed: those that rescan on a full buffer
};

enum : int32_t {
    DB_RDC_FORGET_IDLE = 0,
    DB_RDC_FORGET_QUEUED = 1,
    DB_RDC_FORGET_ENDED = 2,
};

// Directory-change event actions: the notification's own values; the old name of a rename (4)
// never becomes an event.
enum : int32_t {
    DB_RDC_RESCAN = 0,
    DB_RDC_ADDED = 1,
    DB_RDC_REMOVED = 2,
    DB_RDC_MODIFIED = 3,
    DB_RDC_RENAME = 5,
};

// One change of a monitored folder: queued raw by the directory-change thread, completed with
// long paths and file information by the file-details thread, applied on the UI thread.
struct db_rdc_event {
    db_rdc_event *next;
    db_rdc_monitor *monitor;  // the monitor whose index it is applied to
    // The monitor whose watch reported it: another than monitor for what the watch of a folder
    // nested with monitor's reported (null: monitor's own, or no report).
    db_rdc_monitor *reporter;
    char *path;       // as notified; a rename's old path
    char *new_path;   // a rename's new path, else null
    char *long_path;  // long forms, filled by the file-details thread
    char *long_new_path;
    int32_t action;
    file_info fd;             // the item (added, modified)
    file_info new_fd;         // the item at its new path (rename)
    file_info parent_fd;      // the parent folder of path
    file_info new_parent_fd;  // the parent folder of new_path (rename)
    scan_tree *scan;          // rescan: the tree to fill and merge, else null
    // The file-details thread could read the item (added, modified): an item already gone again
    // changes nothing, a later event names it where it is.
    int32_t item_found;
    // An added folder holds at least one entry: it came in whole, so its contents need a rescan.
    int32_t has_entries;
    uint64_t details_mark;  // the monitor's details_us when it was queued
    // GetTickCount when the file-details thread began and ended reading its details (0: never
    // read): which of them a rescan that ran meanwhile is newer than.
    uint32_t read_tick, done_tick;
    // The monitor's window_tick when the read that reported it completed (0: not reported by a
    // read): the change happened at or after it.
    uint32_t window_tick;
};

// The monitor whose device notification is the event's, or null.
db_rdc_monitor *_db_rdc_monitor_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event);
// 1 when the monitor's folder lies on a drive letter of the event's unit mask.
int _db_rdc_monitor_is_on_drive_mask(struct db *db, const db_rdc_monitor *monitor,
                                     const DEV_BROADCAST_VOLUME *event);
// Stop one monitor until its retry delay has passed, restart it, or drop its device notification.
void _db_rdc_monitor_stop(struct db *db, db_rdc_monitor *monitor);
void _db_rdc_monitor_restart(struct db *db, db_rdc_monitor *monitor);
void _db_rdc_monitor_unregister_device_notification(struct db *db, db_rdc_monitor *monitor);

// Appends a directory-change monitor for a folder index entry (null while the rebuild has not
// made the entry yet); a buffer size of 0 or less means 65536 bytes.
db_rdc_monitor *_db_rdc_monitor_add(struct db *db, db_index_folder *index, const char *path,
                                    int32_t buffer_size, int32_t rescan_if_full);
// Gives a monitor made before its index entry existed (by the rebuild) that entry.
void _db_rdc_monitor_set_index(db_rdc_monitor *monitor, db_index_folder *index);
// Starts the directory-change thread when monitors exist and it does not run; the stop ends all
// directory-change monitoring, drops every queued event and frees the monitors.
void _db_rdc_start(struct db *db);
void _db_rdc_stop(struct db *db);
// UI thread: gives every folder index whose watch was armed anew since the last call a rescan
// (its update-now flag). A recursive watch may cover a subfolder only once some process opens it
// after the watch began (Wine's does so), and the rescan's walk opens each one; its merge also
// takes in what changed while nothing watched (the program was not running, or the folder waited
// out a retry).
void _db_rdc_take_walks(struct db *db);
// Registers device notifications for the monitored folders on drive letters.
void _db_rdc_register_device_notifications(struct db *db);
// Any thread: whether the folder parent\name is a monitored folder held while its watch is opened
// anew (db_rdc_monitor::hold), whose part of an index around it a watched index's scan leaves as it
// is.
bool _db_rdc_held(struct db *db, const char *parent, int32_t parent_len, const char *name, int32_t name_len);
// UI thread: whether the folder index has a directory-change monitor: the rescans that the arming
// of a monitored folder inside it brings (db_rdc_monitor::outer_rescan) then reach it.
bool _db_rdc_watches(const struct db *db, const db_index_folder *index);
// Asks for a rescan of a folder the monitor's index holds (null: the monitor's whole folder),
// merged into the index like any rescan. One rescan not yet begun per monitor takes in every
// later request: it widens to the folder that holds both. 1 when the raw queue was empty before.
int _db_rdc_queue_rescan(struct db *db, db_rdc_monitor *monitor, const char *folder);
// UI thread, after a rescan of a whole folder index that scanned between the ticks scan_start and
// scan_end (index null: nothing was merged): its deferred events go back to the completed queue
// ahead of the rest. Those read before the scan began are older than the merge and are dropped;
// those read while it scanned may be older than what it read for the same path and are read
// again.
void _db_rdc_release_deferred(struct db *db, db_index_folder *index, uint32_t scan_start, uint32_t scan_end);
// UI thread: applies the completed directory-change events when the db is loaded and idle, at
// most one batch per monitor_update_delay milliseconds.
void db_monitor_folder_read_directory_changes_update(struct db *db);
// UI thread, after the DB wait of an entry point that is about to start a job: a batch that has
// waited a whole monitor_update_delay goes in first, even while ended jobs still wait for their
// ready procedures, so that a stream of searches cannot hold the changes back.
void db_monitor_folder_read_directory_changes_due(struct db *db);
// Timer 7 of the hidden main window: ends the throttle and applies the completed events.
void _db_rdc_update_timer_proc(struct db *db);
