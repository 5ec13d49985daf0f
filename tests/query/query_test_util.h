#pragma once
// Helpers of the query tests: hand-made special-order entries and name lookups in the fixture.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// A child's debug log grouped by the "row <name>" lines it wrote before each row: per row, the
// messages that begin with one of the watched texts, without their line end (a trailing blank
// stays).
inline std::map<std::string, std::vector<std::string>> log_rows(const std::vector<std::string> &messages,
                                                                const std::vector<std::string> &watched)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::vector<std::string> *row = nullptr;
    for (const std::string &message : messages) {
        const std::string line = message.substr(0, message.find_last_not_of("\r\n") + 1);
        if (line.rfind("row ", 0) == 0) {
            row = &rows[line.substr(4)];
            continue;
        }
        if (!row) continue;
        for (const std::string &w : watched) {
            if (line.rfind(w, 0) == 0) {
                row->push_back(line);
                break;
            }
        }
    }
    return rows;
}
