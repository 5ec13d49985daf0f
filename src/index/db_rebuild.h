#pragma once
// The rebuild: deciding that the database no longer matches the configuration, and reading the
// configured sources into it again.
#include <cstdint>

struct db;

// Rebuilds the database from its sources (with mark_all_out_of_date every index is read anew).
// Interim until the index builder exists: logs the request and leaves the db as it is.
void db_rebuild(struct db *db, int mark_all_out_of_date);
// Builds a file-list database from its one file list.
// Interim until the index builder exists: logs the request and leaves the db as it is.
void db_rebuild_over_file_list(struct db *db);
// 1 when the configuration no longer matches the db's index list; the out flags (either may be
// null) say which volume settings changed.
// Interim until the index builder exists: always 0, flags 0.
int _db_rebuild_is_needed(struct db *db, int32_t *recent_changes_changed, int32_t *monitors_changed);
