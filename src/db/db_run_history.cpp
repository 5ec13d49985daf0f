// Run history.
#include "db/db_run_history.h"

#include "db/db_interim.h"
#include "db/db_internal.h"

// Placeholder until the run history exists: there is none to load.
void _db_run_history_load(struct db *) {}

namespace {

// The run record a link points to begins with the date last run and the run count.
struct db_run_values {
    uint64_t last_run;
    uint32_t count;
    uintptr_t item;
};

db_run_values _db_run_values(const void *link)
{
    const char *p = static_cast<const char *>(link);
    const char *run;
    memcpy(&run, p, sizeof(run));
    db_run_values v;
    memcpy(&v.last_run, run, sizeof(v.last_run));
    memcpy(&v.count, run + 8, sizeof(v.count));
    memcpy(&v.item, p + 8, sizeof(v.item));
    return v;
}

template <typename T> int _db_compare_values(T a, T b)
{
    return (a > b) - (a < b);
}

}  // namespace

int _db_run_history_compare_most_run_first(const void *a, const void *b)
{
    db_run_values x = _db_run_values(a), y = _db_run_values(b);
    if (int r = _db_compare_values(y.count, x.count)) return r;
    if (int r = _db_compare_values(y.last_run, x.last_run)) return r;
    return _db_compare_values(x.item, y.item);
}

int _db_run_history_compare_least_run_first(const void *a, const void *b)
{
    return _db_run_history_compare_most_run_first(b, a);
}

int _db_run_history_compare_latest_run_first(const void *a, const void *b)
{
    db_run_values x = _db_run_values(a), y = _db_run_values(b);
    if (int r = _db_compare_values(y.last_run, x.last_run)) return r;
    return _db_compare_values(x.item, y.item);
}

int _db_run_history_compare_earliest_run_first(const void *a, const void *b)
{
    return _db_run_history_compare_latest_run_first(b, a);
}

void *_db_run_history_find_item(struct db *db, const void *item)
{
    return block_array_find(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
}

// Placeholder until the run history exists: there is nothing to write.
void _db_run_history_write(struct db *) {}

// Placeholder until the run history exists: notes the call, as there is nothing to write.
void db_run_history_save(struct db *db)
{
    db_interim_log("db_run_history_save %p\n", (void *)db);
}

// Placeholder until the run history exists: notes the call.
void db_run_history_delete(struct db *db)
{
    db_interim_log("db_run_history_delete %p\n", (void *)db);
}

// Placeholder until the run history exists: a history that is not loaded reads 0.
uint32_t db_get_run_count_by_filename(struct db *, const char *)
{
    return 0;
}

// Placeholder until the run history exists: a history that is not loaded takes no count.
uint32_t db_set_run_count_by_filename(struct db *, const char *, int, uint32_t)
{
    return 0;
}
