#pragma once
// Query events: the procedures the event queue runs on the UI thread to call a query's
// callback, and the query's own status text. Every procedure takes the query as its argument.

struct db_query;

// Results changed (event 0): held back while the database is busy (the ready procedure queues
// it again when the last job ended).
void _db_query_results_changed_proc(void *query);
// The database is being rebuilt (event 1).
void _db_query_db_create_proc(void *query);
// Status text changed (event 2).
void _db_query_status_changed_proc(void *query);
// The file of a file-list database is not a valid file list (event 3).
void _db_query_filelist_invalid_proc(void *query);
// The file of a file-list database was not found (event 4).
void _db_query_filelist_not_found_proc(void *query);
// Access denied on a volume (event 7).
void _db_query_access_denied_proc(void *query);
// Wait finished (8), then database ready (6), unless the database is busy again.
void _db_query_ready_proc(void *query);
// Unless the database is busy: the DB wait, then the merge of the finished file-information
// requests into the query's caches.
void _db_query_fileinfo_cache_changed_proc(void *query);

// Announces a change of the result sets: queues one results-changed event per burst, makes every
// cached result index unknown and resets the result cursor.
void _db_query_results_changed(db_query *query);

// Sets (or, with a null format, clears) the query's own status text and posts event 2.
void _db_query_set_status(db_query *query, const char *format, ...);
