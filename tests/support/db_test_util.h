#pragma once
// Small helpers of the database tests: records by path, arrays as vectors, filter patterns.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/block_array.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"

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

// The database's sorted arrays of records, each with whether it holds folders: the arrays that two
// databases of the same records hold alike, record for record.
struct db_record_array {
    block_array db::*array;
    bool folders;
};
inline constexpr db_record_array db_record_arrays[] = {
    {&db::folder_name_array, true},          {&db::file_name_array, false},
    {&db::folder_path_array, true},          {&db::file_path_array, false},
    {&db::folder_size_array, true},          {&db::file_size_array, false},
    {&db::folder_date_created_array, true},  {&db::file_date_created_array, false},
    {&db::folder_date_modified_array, true}, {&db::file_date_modified_array, false},
    {&db::folder_date_accessed_array, true}, {&db::file_date_accessed_array, false},
    {&db::folder_attributes_array, true},    {&db::file_attributes_array, false},
    {&db::file_extension_array, false},      {&db::ntfs_folder_array, true},
    {&db::refs_folder_array, true},
};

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

// Appends a pattern of that kind to a filter list, as the configuration would.
inline void add_pattern(exclude_pattern_list *list, uint32_t kind, const char *text)
{
    size_t length = strlen(text);
    auto *p = static_cast<exclude_pattern *>(mem_alloc(offsetof(exclude_pattern, text) + length + 1));
    p->next = nullptr;
    p->length = static_cast<uint32_t>(length);
    p->kind = kind;
    p->regex = nullptr;
    memcpy(p->text, text, length + 1);
    if (list->tail) {
        list->tail->next = p;
    } else {
        list->head = p;
    }
    list->tail = p;
}
