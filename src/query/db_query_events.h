#pragma once
// Query events: the procedures the event queue runs on the UI thread to call a query's
// callback, and the query's own status text. Every procedure takes the query as its argument.

struct db_query;

// Results changed (event 0).
// Interim until the query engine exists: calls the callback with 0 at once, without deferral.
void _db_query_results_changed_proc(void *query);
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
// Merges the finished file-information requests into the query's caches.
// Interim until the file-information caches exist: does nothing.
void _db_query_fileinfo_cache_changed_proc(void *query);

// Sets (or, with a null format, clears) the query's own status text and posts event 2.
void _db_query_set_status(db_query *query, const char *format, ...);
