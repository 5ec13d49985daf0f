// Folder rescan scheduling and the monitor hooks of the database.
#include "db/db_folders.h"

#include "db/db_internal.h"

// Placeholder until rescan scheduling exists: no rescan is ever due.
void db_folders_check_for_updates(struct db *) {}

// Placeholder until rescan scheduling exists: no file list is ever checked.
void _db_filelists_check_for_change(struct db *) {}
