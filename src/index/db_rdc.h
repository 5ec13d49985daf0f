#pragma once
// The directory-change monitors of the folder indexes.
#include <cstdint>

struct db;
struct db_index_folder;
struct db_rdc_monitor;

// Adds a directory-change monitor for a folder index entry.
// Interim until the folder monitors exist: notes the call, adds nothing, returns null.
db_rdc_monitor *_db_rdc_monitor_add(struct db *db, db_index_folder *index, const char *path,
                                    int32_t buffer_size, int32_t rescan_if_full);
// Gives a monitor made before its index entry existed (by the rebuild) that entry.
// Interim until the folder monitors exist: there is never a monitor to give it to.
void _db_rdc_monitor_set_index(db_rdc_monitor *monitor, db_index_folder *index);
// Starts or stops the directory-change thread and its monitors.
// Interim until the folder monitors exist: notes the call (the stop also notes how many index
// entries the db holds at that moment).
void _db_rdc_start(struct db *db);
void _db_rdc_stop(struct db *db);
// Registers device notifications for the monitored folders on drive letters.
// Interim until the folder monitors exist: nothing to register.
void _db_rdc_register_device_notifications(struct db *db);
// Applies the queued directory-change events when the db is loaded and idle.
// Interim until the folder monitors exist: nothing is ever queued.
void db_monitor_folder_read_directory_changes_update(struct db *db);
// Timer 7 of the hidden main window: applies the queued directory-change events.
// Placeholder until the folder monitors exist: nothing is ever queued.
void _db_rdc_update_timer_proc(struct db *db);
