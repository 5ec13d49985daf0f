// Query events and the query's status text.
#include "query/db_query_events.h"

#include <cstdarg>

#include "app/event.h"
#include "base/format.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"

namespace {

void _db_query_send(void *query, int32_t code)
{
    db_query *q = static_cast<db_query *>(query);
    if (q->callback) q->callback(q->user_data, code);
}

}  // namespace

void _db_query_results_changed(db_query *query)
{
    if (!query->results_changed_posted) {
        event_cancel(_db_query_fileinfo_cache_changed_proc, query);
        event_post(_db_query_results_changed_proc, query);
        query->results_changed_posted = 1;
    }
    _db_itemref_invalidate_indexes(query);
    query->result_cursor.kind = DB_RESULT_NONE;
}

void _db_query_results_changed_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    // The owner hears of a burst of changes once, when the database is idle again: the ready
    // procedure queues this once more.
    if (db_query_is_busy(query)) {
        query->results_changed_deferred = 1;
        return;
    }
    query->results_changed_deferred = 0;
    query->results_changed_posted = 0;
    _db_query_send(query, DB_QUERY_EVENT_RESULTS_CHANGED);
}

void _db_query_db_create_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_REBUILD_STARTED);
}

void _db_query_status_changed_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_STATUS_CHANGED);
}

void _db_query_filelist_invalid_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_FILELIST_INVALID);
}

void _db_query_filelist_not_found_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_FILELIST_NOT_FOUND);
}

void _db_query_access_denied_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_ACCESS_DENIED);
}

void _db_query_ready_proc(void *query)
{
    // A job started since this was posted: its own end sends the events.
    if (db_query_is_busy(static_cast<db_query *>(query))) return;
    _db_query_send(query, DB_QUERY_EVENT_WAIT_FINISHED);
    _db_query_send(query, DB_QUERY_EVENT_READY);
}

void _db_query_fileinfo_cache_changed_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    if (db_query_is_busy(query)) return;
    _db_wait(query->db, "_db_query_fileinfo_cache_changed_proc");
    _db_query_fileinfo_merge(query);
}

void _db_query_set_status(db_query *query, const char *format, ...)
{
    struct db *db = query->db;
    EnterCriticalSection(&db->text_lock);
    if (!format && !query->status_text) {
        LeaveCriticalSection(&db->text_lock);
        return;
    }
    if (query->status_text) mem_free(query->status_text);
    query->status_text = nullptr;
    if (format) {
        va_list args;
        va_start(args, format);
        query->status_text = utf8_alloc_vprintf(format, args);
        va_end(args);
    }
    LeaveCriticalSection(&db->text_lock);
    event_post(_db_query_status_changed_proc, query);
}
