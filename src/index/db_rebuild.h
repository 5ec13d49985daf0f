#pragma once
// The rebuild: deciding that the database no longer matches the configuration, and reading the
// configured sources into it again.
#include <cstdint>

#include "base/output_file.h"

struct db;
struct db_index;
struct db_layout;
struct os_thread;
struct volume_entry;
struct config_file_list;
struct config_folder;

// UI thread. Rebuilds the database from its sources (with mark_all_out_of_date every source is
// read anew, else up-to-date indexes are reused). Returns the job's thread, or null for a
// read-only db, which is left as it is.
os_thread *db_rebuild(struct db *db, int mark_all_out_of_date);
// UI thread. Builds a file-list database from its one file list, every property indexed and no
// exclusion applied. Returns the job's thread.
os_thread *db_rebuild_over_file_list(struct db *db);
// UI thread. Applies changed settings: rebuilds when the decision says so, else takes the new
// monitor and schedule values into the indexes. *search_again is set when the searches of the
// windows must run again (recent changes switched). A job still running (a rebuild, a search) is
// not waited for: the settings are applied when it ends, and the searches that must run again are
// then told so through their queries (DB_QUERY_EVENT_REBUILD_STARTED).
void db_apply_settings(struct db *db, int *search_again);
// UI thread, when the job that held them back has ended: settings applied meanwhile.
void _db_apply_deferred_settings(struct db *db);
// Marks the NTFS, ReFS or folder index of the path (case ignored, one trailing separator
// ignored) out of date, so that the next rebuild reads it again.
void db_mark_out_of_date_by_path(struct db *db, const char *path);

// 1 when the configuration no longer matches the db's index list. The out flags (either may be
// null) are zeroed, then set when a volume index's load-recent-changes or monitor setting
// changed. Also takes the new file-list and folder monitor and schedule settings into the indexes.
int _db_rebuild_is_needed(struct db *db, int32_t *recent_changes_changed, int32_t *monitors_changed);
// 1 when the index (null: none) does not describe the configured source.
int _db_rebuild_is_ntfs_index_changed(struct db *db, db_index *index, const volume_entry *volume);
int _db_rebuild_is_refs_index_changed(struct db *db, db_index *index, const volume_entry *volume);
int _db_rebuild_is_filelist_index_changed(db_index *index, const config_file_list *file_list);
int _db_rebuild_is_folder_index_changed(db_index *index, const config_folder *folder);
// 1 when the source of some out-of-date index can be read again.
int _db_is_out_of_date_index_available(struct db *db);
// 1 when the file of some up-to-date file-list index has a new date; marks those out of date.
int _db_filelists_is_change(struct db *db);
// The values the layout stores for a folder or file record, the others not available.
void _db_rebuild_get_properties(const db_layout *layout, const void *record, int is_folder, file_info *info);
