#pragma once
// Folder rescans and their schedules.
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"

struct db;
struct config_folder;

// Schedule kinds of a folder index.
enum : int32_t {
    DB_FOLDER_SCHEDULE_NONE = 0,
    DB_FOLDER_SCHEDULE_INTERVAL = 1,  // every value minutes
    DB_FOLDER_SCHEDULE_AT = 2,        // value = hour + 24 x day (0 daily, 1 to 7 Sunday to Saturday)
};

// The configured folder's schedule, validated: a kind and its value.
int32_t _db_folder_schedule_type(const config_folder *folder);
int32_t _db_folder_schedule_value(const config_folder *folder);
// The folder's own information (size 0, dates, attributes), links followed; 0 when the folder
// cannot be opened or read.
int _db_folder_get_info(const char *path, file_info *info);
// The UTC FILETIME of the next scheduled rescan after now.
uint64_t _db_folder_next_update_time(int32_t kind, int32_t value);

// The result of one folder scan (its layout belongs to the rescan module).
struct scan_tree;
struct db_index_folder;
// An empty scan tree, and its release with every node.
scan_tree *_db_scan_tree_new(void);
void _db_scan_tree_free(scan_tree *tree);
// Fills the tree with the folders and files below path (the exclude filter applied); the tree
// stays incomplete when the folder cannot be read.
void _db_folder_scan(struct db *db, scan_tree *tree, const char *path);
// Merges a complete tree into the folder index: updates, adds and removes records below the
// scanned folder (the index's root or a folder the index holds below it), then tells the live
// queries. 0 when it changed nothing: the tree is incomplete or the index holds no such folder.
int _db_folder_rescan_merge(struct db *db, db_index_folder *index, scan_tree *tree);

// The folder index of the running rescan; null while none runs.
db_index_folder *_db_folder_update_index(struct db *db);

// Holds one reference on the shared folder-update timer while a folder index has a schedule;
// nothing in read-only mode.
void _db_folder_update_timer_update(struct db *db);
// Starts the rescan of the folder index on a thread of its own (a running one is completed
// first) and moves the index's schedule on.
void _db_folder_update_start(struct db *db, db_index_folder *index);
// Abandons the running rescan without merging it; directory-change events held for it stay held.
void _db_folder_update_stop(struct db *db);
// UI thread: merges a finished rescan once the db is idle, then starts the next due one.
void _db_folder_update_complete_proc(void *db);
