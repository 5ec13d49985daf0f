// The run history's load tells the database's queries when it drops what they showed; the
// ini_csv target loads into a database without queries, so these stand in for the query modules
// (which need much of Windows besides) and stop the run if ever reached.
#include "query/db_query_events.h"
#include "query/db_query_results.h"

void _db_query_results_changed(db_query *)
{
    __builtin_trap();
}

void _db_query_reset_selection_cursor(db_query *)
{
    __builtin_trap();
}

void _db_query_recalc_selection_totals(db_query *)
{
    __builtin_trap();
}
