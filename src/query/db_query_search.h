#pragma once
// The search job.

// Interim search job: runs the evaluator over every folder and file in name order on the job
// thread, leaves the matches in the results and posts the database's ready procedure.
void _db_query_search_thread_proc(void *query);
