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

// The cancel flag of the database's running job kind: sort, extended information, else search.
int _db_query_is_cancelled(const db_query *query);
// 1 when the query tests or sorts by a size, date or attribute value, or looks for duplicates of
// one, so that an in-place change of those values must take a folder out of its results and
// re-check it afterwards.
int _db_query_depends_on_fd(const db_query *query);
// 1 when a folder's size can neither move it in the query's results nor change whether it
// matches: no order by size, no special order, and only terms that read the folder's name,
// path, place or index, or other folders' names, dates or attributes: none whose answer comes
// from a size, the disk or a count.
int _db_query_ignores_folder_sizes(const db_query *query);
// A folder's size changed in a query that ignores sizes (see above): raises what taking the
// folder out of the query and offering it back would, the results' change when it is a result
// and the selection's when it is selected too, without moving it; a folder that is no result
// but matches is added as the offer would. *results_told and *selection_told say what this
// query has already raised since the change began: what is raised once needs no second time,
// so the lookups stop once both are set.
void _db_query_note_folder_size(db_query *query, void *folder, int *results_told, int *selection_told);

// Live updates. A file (folder) record changed or was replaced by another (new may equal old, or
// be null when it went away; each entry may be null): item references follow the new record, the
// old one leaves the ghosts, results and selection, and the new one comes back where the programs
// still accept it, keeping its selection.
void _db_query_update_file(db_query *query, void *old_file, void *old_recent_change, void *old_run_history,
                           void *new_file, void *new_recent_change, void *new_run_history);
void _db_query_update_folder(db_query *query, void *old_folder, void *old_recent_change,
                             void *old_run_history, void *new_folder, void *new_recent_change,
                             void *new_run_history);
// Another record's change made the record a duplicate or ended it (the record itself stays as it
// was; an entry is the one the query's special order shows for it, or null): it joins or leaves
// the results as the programs now say, without moving when the answer stays the same. A record
// that leaves the results leaves the selection too.
void _db_query_recheck(db_query *query, int is_folder, void *record, void *recent_change, void *run_history);
// The folder update for every query of a loaded database, in list order.
struct db;
void _db_queries_update_folder(struct db *db, void *old_folder, void *old_recent_change,
                               void *old_run_history, void *new_folder, void *new_recent_change,
                               void *new_run_history);
// Detaches a folder that is being removed from every query of a loaded database.
void _db_queries_remove_folder(struct db *db, void *folder, void *recent_change, void *run_history);
