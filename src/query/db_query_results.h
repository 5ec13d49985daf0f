#pragma once
// A query's result and selection sets and their order.
#include <cstdint>

struct db_query;

// Empties the three result arrays.
// Interim until the result sets exist: only notes the call.
void _db_query_clear_results(db_query *query);
// Empties the three selection arrays.
// Interim until the result sets exist: only notes the call.
void _db_query_clear_selection(db_query *query);
// Puts the results in that sort's order.
// Interim until the result sets exist: only notes the call and the sort.
void _db_query_set_sort(db_query *query, int32_t sort);
// Rebuilds the selection arrays in the current result order.
// Interim until the result sets exist: only notes the call.
void _db_query_update_selection(db_query *query);
