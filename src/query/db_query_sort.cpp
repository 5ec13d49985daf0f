// Result sorting.
#include "query/db_query_sort.h"

#include "app/event.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"

// Placeholder until result sorting exists: the calls and events of the sort job, no reordering.
void _db_sort_thread_proc(void *param)
{
    db_sort_job *job = static_cast<db_sort_job *>(param);
    db_query *query = job->query;
    struct db *db = query->db;
    _db_query_set_sort(query, job->sort);
    _db_query_update_selection(query);
    event_cancel(_db_query_results_changed_proc, query);
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
    query->results_changed_posted = 1;
    event_post(_db_query_results_changed_proc, query);
    mem_free(job);
    event_post(_db_ready_proc, db);
}
