// The search job. Interim until the executors exist: the evaluator decides every record on the
// job thread, one after the other, so the results come out in the name arrays' order.
#include "query/db_query_search.h"

#include "app/event.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"

namespace {

// Appends behind the last result, so the count that count: reads stays current.
void _append(block_array *results, void *item)
{
    int32_t block = 0, slot = -1;
    if (results->count) block_array_get(results, results->count - 1, &block, &slot);
    block_array_insert_at(results, block, slot, item);
}

// 0 when cancelled.
int _walk(db_query *query, const block_array *names, block_array *results, int is_folder)
{
    int32_t block = 0, slot = -1;
    for (;;) {
        if (_db_query_flag_load(&query->cancel_search)) return 0;
        void *item = block_array_next(names, &block, &slot);
        if (!item) return 1;
        int match = is_folder ? _db_query_match_folder(query, item, 0) : _db_query_match_file(query, item, 0);
        if (match) _append(results, item);
    }
}

}  // namespace

void _db_query_search_thread_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    struct db *db = query->db;
    query->sort = 0;
    query->folders_first = 1;
    query->special_order = DB_SPECIAL_ORDER_NONE;
    query->folder_compare = _db_folder_compare_name;
    query->file_compare = _db_file_compare_name;
    query->folder_compare_reversed = _db_folder_compare_name_descending;
    query->file_compare_reversed = _db_file_compare_name_descending;
    const int finished = _walk(query, &db->folder_name_array, &query->folder_results, 1) &&
                         _walk(query, &db->file_name_array, &query->file_results, 0);
    _db_query_results_changed(query);
    _db_query_reset_selection_cursor(query);
    if (finished) {
        if (query->keep_totals) {
            uint64_t size = 0;
            int32_t block = 0, slot = -1;
            for (void *file; (file = block_array_next(&query->file_results, &block, &slot)) != nullptr;) {
                uint64_t file_size = _db_item_get_u64(file, 0);
                if (file_size != UINT64_MAX) size += file_size;
            }
            query->result_count = query->file_results.count;
            query->result_size = size;
        }
        query->sort_valid = 1;
        _db_query_set_sort(query, query->requested_sort);
        _db_query_update_selection(query);
    }
    _db_query_set_status(query, nullptr);
    event_post(_db_ready_proc, db);
}
