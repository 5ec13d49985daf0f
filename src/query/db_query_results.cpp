// A query's result and selection sets.
#include "query/db_query_results.h"

#include "db/db_interim.h"

// Interim until the result sets exist: notes the call.
void _db_query_clear_results(db_query *query)
{
    db_interim_log("_db_query_clear_results %p\n", query);
}

// Interim until the result sets exist: notes the call.
void _db_query_clear_selection(db_query *query)
{
    db_interim_log("_db_query_clear_selection %p\n", query);
}

// Interim until the result sets exist: notes the call and the sort.
void _db_query_set_sort(db_query *query, int32_t sort)
{
    db_interim_log("_db_query_set_sort %p %d\n", query, sort);
}

// Interim until the result sets exist: notes the call.
void _db_query_update_selection(db_query *query)
{
    db_interim_log("_db_query_update_selection %p\n", query);
}
