// Recent changes.
#include "db/db_internal.h"

// Placeholder until recent changes exist: there are none to load.
void _db_recent_change_load(struct db *) {}

int _db_compare_entry_item(const void *a, const void *b)
{
    // The item lies at byte 8 of a recent-change entry and of a run-history link alike.
    uintptr_t x, y;
    memcpy(&x, static_cast<const char *>(a) + 8, sizeof(x));
    memcpy(&y, static_cast<const char *>(b) + 8, sizeof(y));
    return (x > y) - (x < y);
}

int _db_compare_entry_item_key(const void *entry, const void *item)
{
    uintptr_t x;
    memcpy(&x, static_cast<const char *>(entry) + 8, sizeof(x));
    uintptr_t y = reinterpret_cast<uintptr_t>(item);
    return (x > y) - (x < y);
}

namespace {

uint64_t _db_entry_u64(const void *entry, size_t offset)
{
    uint64_t value;
    memcpy(&value, static_cast<const char *>(entry) + offset, sizeof(value));
    return value;
}

int _db_compare_u64(uint64_t a, uint64_t b)
{
    return (a > b) - (a < b);
}

}  // namespace

int _db_recent_change_compare_newest_first(const void *a, const void *b)
{
    // The date is the entry's first field, the item its second.
    int r = _db_compare_u64(_db_entry_u64(b, 0), _db_entry_u64(a, 0));
    if (r) return r;
    return _db_compare_u64(_db_entry_u64(a, 8), _db_entry_u64(b, 8));
}

int _db_recent_change_compare_oldest_first(const void *a, const void *b)
{
    return _db_recent_change_compare_newest_first(b, a);
}

void *_db_recent_change_find(struct db *db, const void *item)
{
    return block_array_find(&db->recent_change_by_item, _db_compare_entry_item_key, item);
}

// Placeholder until recent changes exist: the setting never switches them on or off.
int _db_recent_change_enabled_changed(struct db *)
{
    return 0;
}
