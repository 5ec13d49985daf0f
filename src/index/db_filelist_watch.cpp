// The file-list watcher.
#include "index/db_filelist_watch.h"

// Interim until the file-list watcher exists: no watcher to start.
void _db_monitor_filelist_watch_start(struct db *) {}

// Interim until the file-list watcher exists: no watcher to stop.
void _db_monitor_filelist_watch_stop(struct db *) {}
