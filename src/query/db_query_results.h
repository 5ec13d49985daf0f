#pragma once
// A query's result and selection sets: special-order entries, folders and files, addressed by
// one index space (row n of the result list is result index n), their totals, the one-step
// cursors, the type-ahead lookup and the count of results found so far by a running search.
#include <cstdint>

struct db_query;
struct db_query_op;

// Kinds of an element of the index space.
enum : int32_t {
    DB_RESULT_NONE = 0,
    DB_RESULT_FOLDER = 1,
    DB_RESULT_FILE = 2,
    DB_RESULT_RECENT_CHANGE = 3,
    DB_RESULT_RUN_HISTORY = 4,
};

// Special orders of a query.
enum : int32_t {
    DB_SPECIAL_ORDER_NONE = 0,
    DB_SPECIAL_ORDER_RECENT_CHANGES = 1,
    DB_SPECIAL_ORDER_RUN_HISTORY = 2,
};

// A special-order entry (a recent change or a run-history link): 17 packed bytes, the date or the
// run-history record, the item, the is-folder byte. Read through these two.
inline void *_db_special_entry_get_item(const void *entry)
{
    void *item;
    __builtin_memcpy(&item, static_cast<const char *>(entry) + 8, sizeof(item));
    return item;
}

inline int _db_special_entry_is_folder(const void *entry)
{
    return static_cast<const unsigned char *>(entry)[16] != 0;
}

// A result or selected item: the record (a special-order entry's item) and its kind.
struct db_result_item {
    void *item;
    int32_t is_folder;
};

// Single elements. Each returns 1 when the set changed, 0 when it already held (or lacked) the
// element; the result operations announce the change, the selection operations reset the
// selection cursor, and files (and files' entries) keep the totals while keep_totals is set.
int _db_query_add_folder_result(db_query *query, void *folder);
int _db_query_add_file_result(db_query *query, void *file);
int _db_query_remove_folder_result(db_query *query, void *folder);
int _db_query_remove_file_result(db_query *query, void *file);
int _db_query_add_history_result(db_query *query, void *entry);
int _db_query_remove_history_result(db_query *query, void *entry);
int _db_query_select_folder(db_query *query, void *folder);
int _db_query_deselect_folder(db_query *query, void *folder);
int _db_query_select_file(db_query *query, void *file);
int _db_query_deselect_file(db_query *query, void *file);
int _db_query_select_history_result(db_query *query, void *entry);
int _db_query_deselect_history_result(db_query *query, void *entry);

// Empties the three result sets: cursor, cached indexes, the results-changed flags and the
// totals go with them. Queues nothing.
void _db_query_clear_results(db_query *query);
// Empties the three selection sets, the selection cursor and the selected totals.
void _db_query_clear_selection(db_query *query);
// Recounts the selected totals from the selection (only while keep_totals is set).
void _db_query_recalc_selection_totals(db_query *query);
void _db_query_reset_selection_cursor(db_query *query);

// The element at a result index and its kind (DB_RESULT_NONE past the end). The index must not
// be negative.
int32_t _db_query_get_result_entry(db_query *query, void **element, int32_t index);
// The n-th selected item: 1, or 0 past the end.
int _db_query_get_selected_item(db_query *query, db_result_item *out, int32_t n);
// The item at a result index (a special-order entry's item): 1, or 0 past the end.
int _db_query_get_result(db_query *query, db_result_item *out, int32_t index);
// The result index of a record, or -1.
int32_t _db_query_get_result_index(db_query *query, const void *item);
// Counts of the index space.
int32_t _db_query_get_result_total(const db_query *query);
int32_t _db_query_get_selection_total(const db_query *query);

// Type-ahead: the first result from start on (wrapping to 0) whose name begins with the prefix
// ignoring case; -1 when none does.
int32_t _db_query_find_result_by_prefix(db_query *query, const char *prefix, int32_t prefix_length,
                                        int32_t start);
// Results found so far by a running single-threaded search: the finished folder and file
// results plus what the unfinished fill of array holds (array null: no fill).
struct block_array;
int32_t _db_query_count_results_so_far(db_query *query, block_array *array, void **cursor, void **block_end,
                                       db_query_op *op);
