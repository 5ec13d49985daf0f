#pragma once
// The folder and file executors: one compiled program over one slice of a database array.
#include <atomic>
#include <cstdint>

#include "base/block_array.h"

struct db_query;
struct db_query_op;
struct db_scan_cache;
struct os_thread;

// The work of one executor run. The driver owns it; the executor writes only through out.
struct db_search_unit {
    os_thread *thread;  // the pooled thread running it; unset inline
    db_query *query;
    block_array results;        // the unit's own matches on the threaded road
    block_array *out;           // results, or the query's result array inline
    const block_array *source;  // the searched database array
    int32_t first_block;
    int32_t block_count;
    const uint8_t *empty_marks;  // folder units: 1 per folder position without children; may be null
    // A walk that only finds out whether the matches stay few: every unit of the walk adds its
    // matches here, and each stops once they reach found_limit. Null for a whole walk.
    std::atomic<int64_t> *found;
    int64_t found_limit;
    // The copy of the source's names (query/db_query_scan.h), brought up to date by the driver;
    // null: the executor reads names through the records.
    db_scan_cache *names;
};

// Each fills out with the slice's records that the program accepts, in the source's order, and
// leaves it finished, also when the search is cancelled in between. Pool jobs or plain calls.
void _db_query_search_folder_slice(void *unit);
void _db_query_search_file_slice(void *unit);

// Whether the executor reads the program's first op from the copy of the names where the unit
// has one: the driver brings the copy up to date only for such programs.
bool _db_query_exec_reads_names(const db_query_op *head, bool folder);
