#pragma once
// Internals of the directory-change monitors, for their tests.
#include <cstdint>
#include <string>

#include "base/output_file.h"
#include "index/db_rdc.h"

struct db;
struct db_index;
struct scan_tree;

// Appends a raw event for the monitor's index with copies of the paths under the monitor lock;
// 1 when the raw queue was empty before. reporter: the monitor whose watch reported it, when
// another than monitor.
int _db_rdc_queue_event(struct db *db, db_rdc_monitor *monitor, int32_t action, const char *path,
                        const char *new_path, scan_tree *scan, db_rdc_monitor *reporter = nullptr);
// Removes and frees the monitor's raw and completed events, keeping the others in order and the
// monitor's rescans whose scan has ended.
void _db_rdc_remove_events(struct db *db, db_rdc_monitor *monitor);
// Turns a completed notification buffer of bytes bytes into raw events; 1 when an event went
// into an empty raw queue.
int _db_rdc_parse(struct db *db, db_rdc_monitor *monitor, const void *buffer, uint32_t bytes);
// A read that came back with nothing: the buffer overflowed. With rescan-if-full the monitor's
// events give way to one rescan event; 1 when it went into an empty raw queue.
int _db_rdc_overflow(struct db *db, db_rdc_monitor *monitor);
// The most events a monitor keeps queued, completed or deferred; the next one finds the backlog
// full. Tests lower it.
constexpr int32_t DB_RDC_MAX_QUEUED_EVENTS = 16384;
extern int32_t _db_rdc_max_queued_events;
// An event that has waited this long for its file details means the details thread cannot keep
// pace: the monitor's backlog gives way to one rescan, so the index stays within seconds of the
// disk however fast the changes come.
constexpr int32_t DB_RDC_MAX_EVENT_AGE_MS = 3000;
extern int32_t _db_rdc_max_event_age;
// Tests: called by a forget step before the brief watch of each folder below the monitor's (null
// in the program), on the step's thread.
extern void (*_db_rdc_forget_pace)(const db_rdc_monitor *monitor, const char *folder);
// How many levels path lies below folder (0: the folder itself), case ignored; -1 outside it.
// *rest (when given) gets what follows the folder in path, its separators skipped.
int32_t _db_rdc_levels_below(const char *path, const char *folder, const char **rest = nullptr);
// Whether the monitor's folder lies below the other monitor's (not the same folder).
bool _db_rdc_nested_in(const db_rdc_monitor *m, const db_rdc_monitor *outer);
// Hidden and system items stay out of the index when the filter says so.
bool _db_rdc_fd_excluded(const struct db *db, const file_info *fd);

// The forget step (db_rdc_forget.cpp), called on the directory-change thread.
// Remembers that this process closed an armed watch of the folder (any thread).
void _db_rdc_record_closure(const char *path);
// Under Wine, holds the monitor's folder (db_rdc_monitor::hold) unless it is held; ends the hold.
// The hold's end records no closure: nothing was tied below it while it lasted, so its end unties
// nothing.
void _db_rdc_hold(struct db *db, db_rdc_monitor *m);
void _db_rdc_unhold(struct db *db, db_rdc_monitor *m);
// The same, the folder held where it is now (place), which its watch followed when it was moved.
void _db_rdc_hold_at(struct db *db, db_rdc_monitor *m, const char *place);
// The monitor's hold is known to the scans at this place from now on (db_rdc_monitor::hold_place;
// empty: at none, as once it has ended).
void _db_rdc_hold_follow(struct db *db, db_rdc_monitor *m, const std::string &place);
// Before the monitor's folder is opened: holds each monitored folder inside it whose own watch is
// closed, so that this folder's watch and walks never tie the folders below those. One that waits
// out a retry delay (a device event on its volume, a folder that cannot be opened) is left to
// itself.
void _db_rdc_hold_inner(struct db *db, db_rdc_monitor *m);
// For a monitor whose handle is closed: whether the folder waits for its forget step before it is
// opened. A step that ended is taken in; one is started (the folder held first) where Wine may
// know folders below it tied to nothing.
bool _db_rdc_forget_first(struct db *db, db_rdc_monitor *m);
// Ends the monitor's step with the directory-change thread, whose stop event ends it at its next
// folder.
void _db_rdc_forget_stop(db_rdc_monitor *m);
// Directory-change thread: the indexes of the monitored folders around the place the monitor's
// folder was moved to (its moved_part) rescan it there, and go on from it as from any folder of
// theirs.
void _db_rdc_rescan_moved(struct db *db, db_rdc_monitor *m);

// A full backlog: the monitor's events (raw, completed and deferred; its rescans whose scan has
// ended stay) give way to one rescan event whatever its rescan-if-full flag, and what it reports
// until that scan starts is dropped; 1 when the rescan went into an empty raw queue.
int _db_rdc_backlog_full(struct db *db, db_rdc_monitor *monitor);

// UI thread: start the file-details thread when it is idle and raw events wait; join the
// finished one and start it again when more wait; apply the completed events.
void _db_rdc_get_fd_start(void *db);
void _db_rdc_get_fd_restart(void *db);
void _db_rdc_apply_proc(void *db);
// UI thread, posted by the directory-change thread once a watch was armed anew: the due check
// that starts its walk.
void _db_rdc_armed_proc(void *db);
// UI thread, after each entry of the event drain: a batch due by elapsed time goes in while no job
// is pending.
void _db_rdc_drain_check(void *db);

// The appliers of a modified event and of a file's rename, by full paths.
void _db_rdc_update_modified(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                             const file_info *fd);
void _db_file_move_by_path(struct db *db, db_index *index, const char *old_path, const char *new_path,
                           const file_info *old_parent_fd, const file_info *new_parent_fd,
                           const file_info *fd);
