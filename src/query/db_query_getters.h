#pragma once
// Property getters of query execution: the values of one record, from the record where the
// layout stores them, else from the query's file-information cache.
#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"

struct db_query;

// The record's name (when name is not null) and its values: the wanted bits (0x1 size,
// 0x2 date created, 0x4 date modified, 0x8 date accessed, 0x10 attributes) that the layout does
// not store come from the cache, which reads the disk once for an item that is not of a
// file-list index. Every stored value is taken, wanted or not; a folder's size never comes from
// the disk, and its attributes always carry FILE_ATTRIBUTE_DIRECTORY.
void _db_query_get_item_fd(db_query *query, int is_folder, const void *item, uint32_t wanted, utf8_buf *name,
                           file_info *out);
