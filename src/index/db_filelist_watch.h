#pragma once
// The file-list watcher: notices when a monitored file list changes on disk.

struct db;

// Starts or stops the file-list watcher.
// Interim until the file-list watcher exists: nothing to start or stop.
void _db_monitor_filelist_watch_start(struct db *db);
void _db_monitor_filelist_watch_stop(struct db *db);
