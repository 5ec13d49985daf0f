#pragma once
// The search job.

// Runs the query's compiled programs over the database on a pooled thread: picks the arrays of
// the requested sort, runs the folder and file drivers, reports the results, computes the
// totals, and posts the database's ready procedure to the UI thread.
void _db_query_search_thread_proc(void *query);

struct db_query;
// Test-only: null in the program. When set, the job calls it once it holds the job and before it
// reads a record, so that a test can keep a search running until it has cancelled it.
extern void (*_db_query_search_pause_hook)(db_query *query);
