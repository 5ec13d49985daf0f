// Query events and the query's status text.
#include "query/db_query_events.h"

#include <cstdarg>

#include "app/event.h"
#include "base/format.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "query/db_query.h"

namespace {

void _db_query_send(void *query, int32_t code)
{
    db_query *q = static_cast<db_query *>(query);
    if (q->callback) q->callback(q->user_data, code);
}

}  // namespace

// Interim until the query engine exists: no deferral while the database is busy.
void _db_query_results_changed_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_RESULTS_CHANGED);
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

// Interim until the file-information caches exist: there is nothing to merge.
void _db_query_fileinfo_cache_changed_proc(void *) {}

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
