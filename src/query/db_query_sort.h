#pragma once
// Result sorting: the sort job that db_sort starts.
#include <cstdint>

struct db_query;

// The sort job's argument, allocated by db_sort and freed by the job.
struct db_sort_job {
    db_query *query;
    int32_t sort;
};

// The database's job of kind 1 on a pooled thread: sorts, rebuilds the selection, announces the
// results once more and posts the ready procedure.
// Placeholder until result sorting exists: calls the two interim recorders and reorders nothing.
void _db_sort_thread_proc(void *param);
