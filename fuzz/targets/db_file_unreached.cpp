// The database load reaches into modules that the db_file target never runs: a read-only load
// starts no directory monitor, and nothing in a load marks the database corrupt. They stand here
// in place of those modules (which need much of Windows besides) and stop the run if ever reached.
#include <cstdint>

#include "db/db_internal.h"
#include "index/db_rdc.h"

int32_t db_read_only = 1;

db_rdc_monitor *_db_rdc_monitor_add(struct db *, db_index_folder *, const char *, int, int)
{
    __builtin_trap();
}

void _db_rdc_start(struct db *)
{
    __builtin_trap();
}

void _db_corrupt(struct db *)
{
    __builtin_trap();
}
