#pragma once
// The search's copy of the database's name arrays: per block of the array, the names of its
// records end to end (base/name_scan.h), so that the executors read names as contiguous bytes and
// reach a record only where its name matches. A copy is made on the first search that reads it and
// kept between searches; the arrays are tracked (base/block_array.h), so a block whose items
// changed carries a new stamp, and its copy is made again when a search next reads it. A search
// never reads a copy whose stamp differs from its block's.
//
// The terms that test a record's name alone, through a text matcher or an extension list, read
// the copy: plain and whole-word contains, prefix, suffix, the wildcard families and ext:. The
// others walk the records.
#include <cstdint>

#include "base/name_scan.h"
#include "query/db_query_match.h"

struct db;
struct block_array;
struct db_query_op;
struct db_scan_cache;

// Brings the copy of one of the db's name arrays up to date with the array's blocks before a walk
// of it: copies of unchanged blocks are kept, the others are made again when read. Null when the
// array is not one of the db's name arrays. Runs on the search's own thread, before its helpers.
db_scan_cache *_db_scan_sync(struct db *db, const block_array *array);
// The names of one block, made again when the block changed since they were copied. A walk's
// threads each ask for blocks of their own.
const name_run *_db_scan_run(db_scan_cache *cache, const block_array *array, int32_t block);
// Drops the copies (the db is emptied or freed).
void _db_scan_free(struct db *db);
// Bytes the copies hold.
int64_t _db_scan_memory_size(const struct db *db);

// An op's test as a plan over a run of names.
struct db_scan_op {
    name_scan_plan plan;
    bool negate;  // the op holds for the names the plan does not accept
    db_query_match_function match;
    const char *pattern;
    int32_t pattern_length;
    int32_t pattern_slack;  // bytes a name it matches may lack against the pattern
    int (*ext)(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first);
    int32_t ext_count;
    const db_query_ext_entry *ext_first;
};

// 1 when the op tests the name alone and its plan is ready in out; 0 for an op the record walk
// decides. The plan points into the op and at out itself: out must stay where it is while used.
int _db_scan_bind(db_scan_op *out, const db_query_op *op);
// The same question without a plan.
int _db_scan_reads_names(const db_query_op *op);
