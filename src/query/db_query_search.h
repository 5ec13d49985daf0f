#pragma once
// The search job.

// Runs the query's compiled programs over the database on a pooled thread: picks the arrays of
// the requested sort, runs the folder and file drivers, reports the results, computes the
// totals, and posts the database's ready procedure to the UI thread.
void _db_query_search_thread_proc(void *query);
