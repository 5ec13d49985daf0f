#pragma once
// Helpers of the query tests: hand-made special-order entries and name lookups in the fixture.
#include <cstdint>
#include <cstring>
#include <string>

#include "db/db_internal.h"

// A special-order entry as the database packs it: 17 bytes, {date or run record, item, is-folder}.
struct special_entry {
    uint8_t bytes[17];
    special_entry(uint64_t date, void *item, bool is_folder)
    {
        memcpy(bytes, &date, 8);
        memcpy(bytes + 8, &item, 8);
        bytes[16] = is_folder ? 1 : 0;
    }
    void *get() { return bytes; }
};

// The special order of the tests: by date, then item address.
inline int special_compare(const void *a, const void *b)
{
    uint64_t da, db;
    memcpy(&da, a, 8);
    memcpy(&db, b, 8);
    if (da != db) return da < db ? -1 : 1;
    return _db_compare_entry_item(a, b);
}

inline std::string name_of(const void *item)
{
    return std::string(_db_item_get_name(item), _db_item_get_name_length(item));
}
