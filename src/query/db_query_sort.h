#pragma once
// Result sorting: puts a query's result sets into the order of a sort id by the cheapest road the
// database offers (nothing, an in-place reversal, a walk over a presorted array, a plain sort, a
// sort over cached disk values or type names), and rebuilds the selection in result order.
#include <cstdint>

struct db_query;
struct block_array;

// The sort job's argument, allocated by db_sort and freed by the job.
struct db_sort_job {
    db_query *query;
    int32_t sort;
};

// Puts the results into the order of the sort id (0-25). On the job thread, or on the UI thread
// after the DB wait. Gives up soon after the query's sort cancel flag is raised: then returns 0 and
// leaves the result arrays, their comparators and the selection as they were, the query's sort id
// set to the one asked for and marked not valid (sort_valid 0). 1 when the results are in order.
int _db_query_set_sort(db_query *query, int32_t sort);
// 1 when a presorted database array served the sort (results collected in its order and the
// comparators set), 0 when the layout keeps none for it. *done is 0 when the sort gave up.
int _db_query_sort_by_index(db_query *query, int32_t sort, int *done);
// Rebuilds the result sets in the order of the given database arrays (walked backwards when
// descending): entries of the entry array whose item is a result go to the special-order results
// (special order 1 or 2), the other results to the folder and file results. 0 when it gave up, as
// _db_query_set_sort does.
int _db_query_collect_in_index_order(db_query *query, int32_t sort, int descending,
                                     const block_array *folders, const block_array *files,
                                     int32_t special_order, const block_array *entries);
// Rebuilds the selection sets in result order, keeping only results, and recounts the totals.
void _db_query_update_selection(db_query *query);

// The database's job of kind 1 on a pooled thread: sorts, rebuilds the selection, announces the
// results once more and posts the ready procedure.
void _db_sort_thread_proc(void *param);

// Sort entries of the cached-value road: a folder or file record and its value.
struct db_sort_entry {
    void *record;
    uint8_t is_folder;
    uint64_t value;  // size or date; attributes in the low 32 bits
};

// Type entries of the type-name road: a file and its type text (owned by the query's cache).
struct db_sort_type_entry {
    void *file;
    const char *type_name;
};

// Entry orders for the sorts over cached values: folders before files; by name for folders
// (fd) or by value then name for both kinds (fd_all); by attribute letters then name; type
// entries by type text then file name. Each descending twin is the exact reverse.
int _db_sort_cache_compare_fd(const void *a, const void *b);
int _db_sort_cache_compare_fd_descending(const void *a, const void *b);
int _db_sort_cache_compare_fd_all(const void *a, const void *b);
int _db_sort_cache_compare_fd_all_descending(const void *a, const void *b);
int _db_sort_cache_compare_attributes(const void *a, const void *b);
int _db_sort_cache_compare_attributes_descending(const void *a, const void *b);
int _db_sort_cache_compare_text(const void *a, const void *b);
int _db_sort_cache_compare_text_descending(const void *a, const void *b);
