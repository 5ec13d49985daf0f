#pragma once
// Small helpers of the database tests: records by path, arrays as vectors.
#include <string>
#include <vector>

#include "base/block_array.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"

inline std::string full_path(const void *item)
{
    utf8_buf buf;
    utf8_buf_init(&buf);
    _db_get_full_path(&buf, item);
    std::string path(buf.buf, buf.len);
    utf8_buf_kill(&buf);
    return path;
}

inline std::vector<void *> items_of(const block_array *array)
{
    std::vector<void *> items;
    for (int32_t b = 0; b < array->block_count; b++) {
        void **run = array->blocks[b]->items();
        items.insert(items.end(), run, run + array->blocks[b]->count);
    }
    return items;
}

// The record with that full path (bytes) in that index (-1: any), or null.
inline void *find_record(struct db *db, const std::string &path, bool is_folder, int32_t index_id = -1)
{
    for (void *item : items_of(is_folder ? &db->folder_name_array : &db->file_name_array)) {
        if (index_id >= 0 && _db_item_get_index(item)->id != index_id) continue;
        if (full_path(item) == path) return item;
    }
    return nullptr;
}

inline int sign(int value)
{
    return (value > 0) - (value < 0);
}
