#pragma once
// What the search job's steps expose to tests.
#include <cstdint>

#include "base/block_array.h"
#include "base/debug.h"
#include "os/os_thread.h"

struct db_query;
struct db_query_op;

// The arrays a search walks.
struct db_search_arrays {
    const block_array *folders;
    const block_array *files;
};

// The first step of the job: the presorted pair of the requested sort when the layout keeps it,
// else the name arrays. Sets the query's sort, folders_first, special order and comparators.
db_search_arrays _db_query_choose_sort(db_query *query);

// The drivers: pre-passes, then the executor over slices of the array, inline or on pooled
// threads, merged in slice order into the query's folder or file results. The logged time counts
// from start (a debug_get_microseconds reading).
void _db_query_search_folders(db_query *query, const block_array *source,
                              uint64_t start = debug_get_microseconds());
void _db_query_search_files(db_query *query, const block_array *source,
                            uint64_t start = debug_get_microseconds());

// A sort whose presorted array is not the name array walks the name array first, and sorts the
// matches by the sort's comparators when they are at most this share (1/divisor) of the presorted
// array; more matches take the presorted walk. 0 walks the presorted arrays only.
extern int32_t _db_query_search_selective_divisor;

// Test-only: 0 makes the walks read every name through its record, never through the copy of
// the names (query/db_query_scan.h); 1 in the program.
extern int32_t _db_query_search_reads_copies;

// Orders two filelist: entries by the comparator the context points to.
int _db_query_compare_list_text(void *compare, const void *a, const void *b);
// Builds the sorted list of a filelist: op from its text, and frees it again.
void _db_query_filelist_build(db_query_op *op);
void _db_query_filelist_free(db_query_op *op);

// Runs work(param) on this thread and on up to helpers parked helper threads at once, and returns
// once every call has returned; the work shares itself out (each call takes what is left, so a
// helper that wakes late finds nothing). False, having run nothing, while another caller has the
// helpers. The drivers split their arrays through it.
bool _db_query_crew_run(os_thread_job work, void *param, int32_t helpers);
