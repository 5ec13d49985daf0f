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

struct db_query_op;

// The single values the opcodes read through the getters. A value that cannot be told is all
// ones (sizes, dates), 0 for a file's attributes and FILE_ATTRIBUTE_DIRECTORY for a folder's.
// Each takes the record's value where the layout stores it, else the query's file-information
// cache entry (read from the disk once; none for an item of a file-list index), else unknown.
uint64_t _db_query_get_file_size(db_query *query, const void *file);
uint64_t _db_query_get_folder_date_modified(db_query *query, const void *folder);
uint64_t _db_query_get_file_date_modified(db_query *query, const void *file);
uint64_t _db_query_get_folder_date_created(db_query *query, const void *folder);
uint64_t _db_query_get_file_date_created(db_query *query, const void *file);
uint64_t _db_query_get_folder_date_accessed(db_query *query, const void *folder);
uint64_t _db_query_get_file_date_accessed(db_query *query, const void *file);
uint32_t _db_query_get_folder_attributes(db_query *query, const void *folder);
uint32_t _db_query_get_file_attributes(db_query *query, const void *file);
// The shell's type name of the lower-cased extension, NUL-terminated, owned by the query's
// cache; takes the query lock.
// While a file driver runs the query's type memo, the text is the memo's copy, read without the
// lock and valid until the memo ends.
const char *_db_query_get_file_type_name(db_query *query, int is_folder, const void *item);
// The file driver's type memo over a source of that many files, and its end. Only the search job
// begins and ends it, while no other thread reads the query's fields.
void _db_query_type_memo_begin(db_query *query, int64_t files);
void _db_query_type_memo_end(db_query *query);
uint64_t _db_query_get_date_recently_changed(db_query *query, int is_folder, const void *item);
