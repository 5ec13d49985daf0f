#pragma once
// A query: one client's view of a database (a search window, a server connection, an
// inter-process client). The database reads and writes most of the record: its job slot, its
// DB wait and its event procedures reach the query's cancel flags, stored search and sets
// directly, so the whole record is declared here. What only the query engine knows stays
// opaque.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/block_array.h"

struct db;
struct db_query;
struct db_query_op;
struct db_itemref;
struct os_thread;

// Query events, passed to the callback as callback(user data, code), always on the UI thread.
enum db_query_event : int32_t {
    DB_QUERY_EVENT_RESULTS_CHANGED = 0,
    DB_QUERY_EVENT_REBUILD_STARTED = 1,
    DB_QUERY_EVENT_STATUS_CHANGED = 2,
    DB_QUERY_EVENT_FILELIST_INVALID = 3,
    DB_QUERY_EVENT_FILELIST_NOT_FOUND = 4,
    DB_QUERY_EVENT_CHANGED_ITEMS = 5,
    DB_QUERY_EVENT_READY = 6,
    DB_QUERY_EVENT_ACCESS_DENIED = 7,
    DB_QUERY_EVENT_WAIT_FINISHED = 8,
};

typedef void (*db_query_callback)(void *user_data, int32_t code);
// Record against record (or history entry against entry).
typedef int (*db_query_compare)(const void *a, const void *b);

// A cached position in the result or selection index space.
struct db_query_cursor {
    int32_t kind;
    int32_t index;  // within the kind
    void *item;
    int32_t block;
    int32_t slot;
};

// One list of file-information requests (the nodes belong to the file-information workers).
struct db_query_request_list {
    void *head;
    void *tail;
};

// Kinds of file-information requests, in the order of the record's lists and indexes.
constexpr int DB_QUERY_REQUEST_KINDS = 5;
// File data, icon, thumbnail and type-name workers.
constexpr int DB_QUERY_FILEINFO_WORKERS = 4;

struct db_query {
    struct db *db;
    block_array special_results;  // recent-change or run-history entries, apart from folders and files
    block_array folder_results;
    block_array file_results;
    block_array special_selection;
    block_array folder_selection;
    block_array file_selection;
    db_query_compare folder_compare;
    db_query_compare file_compare;
    db_query_compare special_compare;
    db_query_compare folder_compare_reversed;
    db_query_compare file_compare_reversed;
    db_query_compare special_compare_reversed;
    db_query_op *folder_ops;
    db_query_op *folder_ops_tail;
    db_query_op *file_ops;
    db_query_op *file_ops_tail;
    block_array ghosts;
    db_query_cursor result_cursor;
    db_query_cursor selection_cursor;

    // The file-information block: per request kind (file data, icon, thumbnail, type name,
    // extension icon) the pending and the done list; the cache of entries by item; the cache by
    // extension; the entries changed by record updates, by address, until the database's
    // changed-items procedure reports them; the request indexes.
    struct {
        db_query_request_list pending;
        db_query_request_list done;
    } fileinfo_requests[DB_QUERY_REQUEST_KINDS];
    block_array fileinfo_cache;
    block_array extension_cache;
    // Type names a merge replaced: a type sort and the comparators read the text they were handed
    // after the lock is let go, so a replaced text lives as long as the caches.
    struct db_retired_text *retired_type_names;
    block_array fileinfo_changed;
    block_array request_indexes[DB_QUERY_REQUEST_KINDS];
    CRITICAL_SECTION lock;  // the file-information block, shared with the workers
    int32_t fileinfo_running[DB_QUERY_FILEINFO_WORKERS];
    int32_t fileinfo_priority[DB_QUERY_FILEINFO_WORKERS];
    os_thread *fileinfo_threads[DB_QUERY_FILEINFO_WORKERS];
    // The charges of the images the cache holds, that sum after the last pass that dropped images,
    // and the number of the latest request step (the stamp of what it showed).
    uint64_t thumbnail_charge;
    uint64_t thumbnail_charge_after_pass;
    uint32_t fileinfo_step;

    char *status_text;  // guarded by the database's text lock
    db_query *next;     // the database's query list
    db_query *prev;
    db_query_callback callback;
    void *user_data;
    db_itemref *itemrefs_head;
    db_itemref *itemrefs_tail;
    db_itemref *indexed_itemrefs_head;
    db_itemref *indexed_itemrefs_tail;
    int32_t sort;
    int32_t folders_first;
    int32_t sort_valid;
    int32_t results_changed_posted;
    int32_t results_changed_deferred;
    int32_t special_order;  // 0 none, 1 recent changes, 2 run history
    int32_t selection_special_order;
    int32_t requested_sort;
    int32_t busy_x;  // screen point on which the DB wait centres its cancel box
    int32_t busy_y;

    // A search requested while the database was not loaded; pending_search null: none.
    int32_t pending_match_case;
    int32_t pending_match_whole_word;
    int32_t pending_match_path;
    int32_t pending_match_diacritics;
    int32_t pending_match_regex;
    int32_t pending_hide_empty;
    int32_t pending_clear_selection;
    char *pending_search;
    char *pending_filter;
    int32_t pending_filter_flags;
    int32_t pending_sort;
    int32_t pending_x;
    int32_t pending_y;
    int32_t pending_want_totals;

    int32_t interactive;  // only interactive queries get the DB wait's cancel box
    int32_t access_denied_posted;
    int32_t keep_totals;
    // Written by the UI thread and the cancel box's thread while the running job polls them:
    // every access that may meet another thread goes through _db_query_flag_load and
    // _db_query_flag_store. Plain fields, so that the record stays zero-fillable.
    int32_t cancel_search;
    int32_t cancel_sort;
    int32_t cancel_extended_info;
    uint64_t selected_size;
    int32_t selected_count;
    uint64_t result_size;
    int32_t result_count;
    int32_t update_depends;
    int32_t update_was_selected;
    int32_t update_was_result;
    // A folder size change: the query ignores sizes, and what it has raised since the change began.
    int32_t update_ignores_sizes;
    int32_t update_results_told;
    int32_t update_selection_told;
    int32_t uses_property_values;
    // The duplicate terms of the programs (_db_dupe_bit): a record change re-checks the twins of
    // the changed record in the queries that hold such a term.
    uint32_t dupe_kinds;
    int32_t needs_fileinfo_values;
    int32_t uses_type_names;
    // The file driver's type memo while it runs a type: op (the property getters own it), else null.
    struct db_query_type_memo *type_memo;
    int32_t single_threaded;
    // Set by the search thread for a walk that only finds out whether the matches stay few: the
    // walk stops once it found this many. 0 for a whole walk.
    int64_t search_found_limit;
    int32_t needs_result_order;
};

// A flag that another thread may read or write at the same time (the cancel flags): relaxed
// atomic accesses, which order nothing but are free of data races.
inline int32_t _db_query_flag_load(const int32_t *flag)
{
    return std::atomic_ref<int32_t>(*const_cast<int32_t *>(flag)).load(std::memory_order_relaxed);
}

inline void _db_query_flag_store(int32_t *flag, int32_t value)
{
    std::atomic_ref<int32_t>(*flag).store(value, std::memory_order_relaxed);
}

// Creates a query on the database and links it at the tail of the database's query list; only
// an interactive query's jobs get the DB wait's cancel box.
db_query *db_query_create(struct db *db, int interactive, db_query_callback callback, void *user_data);
// Cancels the database's running job when it is this query's own, and repairs the query: a
// search leaves no programs, results or selection, a sort falls back to sort 0. 1 when a job of
// the query was running, else 0 and nothing changes.
int db_cancel_query(db_query *query);
// Stops all work for the query, cancels its queued events and frees it.
void db_destroy_query(db_query *query);
// Undoes what a cancelled job of that kind (0 search, 1 sort, 2 extended information) left in
// the query. The DB wait's cancel box and db_cancel_query share it.
void _db_query_undo_cancelled_job(db_query *query, int32_t job_kind);

// Runs a search: compiles the search and filter texts into the folder and file programs and
// starts the search job. While the database is not loaded it stores the search, which the load's
// end replays; a later call replaces a stored one.
void db_query_search(db_query *query, int match_case, int match_whole_word, int match_path,
                     int match_diacritics, int match_regex, int hide_empty_search_results,
                     int clear_selection_on_search, const char *search, int filter_flags, const char *filter,
                     int sort, int x, int y, int want_total_size);
// Runs the compiled programs again in another sort (after the DB wait): for a search whose
// results depend on the order walked (count:), a sort is a new search. The selection keeps the
// items that are still results.
void _db_query_search_again(db_query *query, int32_t sort, int32_t x, int32_t y);
// Frees the compiled folder and file programs and clears the five compile flags.
void _db_query_free_ops(db_query *query);
// Stores the duplicate terms of newly compiled programs (0: none) and brings the database's
// union of them up to date.
void _db_query_set_dupe_kinds(db_query *query, uint32_t kinds);
