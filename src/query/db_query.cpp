// The query object: creation, cancelling its job, destruction, and freeing its programs.
#include "base/list.h"
#include "query/db_query.h"

#include <cstring>

#include "services/event.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_op.h"
#include "query/db_query_results.h"
#include "query/db_query_sort.h"

namespace {

// The eight file-information arrays of the record.
template <typename F> void _db_query_for_each_cache(db_query *query, F f)
{
    f(&query->fileinfo_cache);
    f(&query->extension_cache);
    f(&query->fileinfo_changed);
    for (block_array &index : query->request_indexes) f(&index);
}

void _db_query_set_cancel_flags(db_query *query)
{
    _db_query_flag_store(&query->cancel_search, 1);
    _db_query_flag_store(&query->cancel_sort, 1);
    _db_query_flag_store(&query->cancel_extended_info, 1);
}

}  // namespace

db_query *db_query_create(struct db *db, int interactive, db_query_callback callback, void *user_data)
{
    db_query *query = static_cast<db_query *>(mem_alloc(sizeof(db_query)));
    memset(query, 0, sizeof(db_query));
    block_array_init(&query->special_results);
    block_array_init(&query->folder_results);
    block_array_init(&query->file_results);
    block_array_init(&query->special_selection);
    block_array_init(&query->folder_selection);
    block_array_init(&query->file_selection);
    query->folders_first = 1;
    query->sort = 0;
    block_array_init(&query->ghosts);
    query->result_cursor.kind = DB_RESULT_NONE;
    query->selection_cursor.kind = DB_RESULT_NONE;
    query->callback = callback;
    query->user_data = user_data;
    query->db = db;
    query->interactive = interactive;
    _db_query_for_each_cache(query, block_array_init);
    InitializeCriticalSection(&query->lock);
    if (db->loaded) _db_wait(db, "db_query_create");
    // A load job walks the list to post status events under the text lock: the link and the test
    // of the status text take it too, so a text set in between still reaches the new query.
    EnterCriticalSection(&db->text_lock);
    list_link_tail(&db->query_first, &db->query_last, query);
    if (db->status_text) event_post(_db_query_status_changed_proc, query);
    LeaveCriticalSection(&db->text_lock);
    if (db->access_denied && !query->access_denied_posted) {
        query->access_denied_posted = 1;
        event_post(_db_query_access_denied_proc, query);
    }
    return query;
}

void _db_query_undo_cancelled_job(db_query *query, int32_t job_kind)
{
    if (job_kind == 0) {
        _db_query_free_ops(query);
        _db_query_clear_results(query);
        _db_query_clear_selection(query);
    } else if (job_kind == 1) {
        // The job is over. The flag that stopped it stays raised until the next job, but must not
        // stop the sort that repairs its work.
        const int32_t cancelled = _db_query_flag_load(&query->cancel_sort);
        _db_query_flag_store(&query->cancel_sort, 0);
        _db_query_set_sort(query, 0);
        _db_query_flag_store(&query->cancel_sort, cancelled);
        _db_query_update_selection(query);
    }
}

int db_cancel_query(db_query *query)
{
    struct db *db = query->db;
    // Only the query's own job: cancelling another query's job would repair this query's state
    // for work that never touched it.
    if (!db->loaded || !db->job_query || !db->job_thread || db->job_query != query) return 0;
    if (os_thread_wait(db->job_thread, 0) != WAIT_TIMEOUT) return 0;
    _db_query_set_cancel_flags(query);
    os_thread_wait(db->job_thread, INFINITE);
    _db_wait(db, "db_cancel_query");
    _db_query_undo_cancelled_job(query, db->job_kind);
    event_cancel(_db_query_results_changed_proc, query);
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
    event_post(_db_query_results_changed_proc, query);
    query->results_changed_posted = 1;
    return 1;
}

void db_destroy_query(db_query *query)
{
    struct db *db = query->db;
    _db_query_set_cancel_flags(query);
    if (db->loaded) _db_wait(db, "db_destroy_query");

    _db_query_free_ops(query);
    _db_ghost_clear(query);
    block_array *sets[] = {
        &query->special_results,  &query->folder_results, &query->file_results, &query->special_selection,
        &query->folder_selection, &query->file_selection, &query->ghosts};
    for (block_array *set : sets) block_array_kill(set);

    event_callback procs[] = {
        _db_query_results_changed_proc,  _db_query_status_changed_proc, _db_query_fileinfo_cache_changed_proc,
        _db_query_access_denied_proc,    _db_query_ready_proc,          _db_query_filelist_not_found_proc,
        _db_query_filelist_invalid_proc, _db_query_db_create_proc};
    for (event_callback proc : procs) event_cancel(proc, query);

    // Joins the workers, then cancels the merge each posts as it ends.
    _db_query_fileinfo_clear(query);
    _db_query_for_each_cache(query, block_array_kill);
    DeleteCriticalSection(&query->lock);

    EnterCriticalSection(&db->text_lock);
    if (query->status_text) mem_free(query->status_text);
    query->status_text = nullptr;
    list_unlink(&db->query_first, &db->query_last, query);
    LeaveCriticalSection(&db->text_lock);
    // A status event posted by a load job before the unlink would run on the freed record.
    event_cancel(_db_query_status_changed_proc, query);
    if (query->pending_search) mem_free(query->pending_search);
    if (query->pending_filter) mem_free(query->pending_filter);
    if (db->current_query == query) db->current_query = nullptr;
    mem_free(query);
}

void _db_query_free_ops(db_query *query)
{
    _db_query_op_free_list(query->folder_ops);
    query->folder_ops = nullptr;
    query->folder_ops_tail = nullptr;
    _db_query_op_free_list(query->file_ops);
    query->file_ops = nullptr;
    query->file_ops_tail = nullptr;
    query->uses_property_values = 0;
    _db_query_set_dupe_kinds(query, 0);
    query->needs_fileinfo_values = 0;
    query->uses_type_names = 0;
    query->single_threaded = 0;
    query->needs_result_order = 0;
}
