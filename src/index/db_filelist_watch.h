#pragma once
// The file-list watcher: notices when a monitored file list changes on disk.

struct db;

// UI thread: (re)starts the watcher when some file list is watched, and checks the lists at once.
void _db_monitor_filelist_watch_start(struct db *db);
// UI thread: stops the watcher; queued checks are dropped.
void _db_monitor_filelist_watch_stop(struct db *db);
