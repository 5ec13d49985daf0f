#pragma once
// The per-query file-information caches: the values a query shows that the layout does not
// store, and the shell's type names per extension.
#include <cstdint>

#include "base/output_file.h"

struct db_query;
struct thumbnail_image;

// One item of a query's file-information cache.
struct fileinfo_entry {
    void *item;    // the record
    file_info fd;  // size, dates and attributes; all ones when not available
    int32_t icon_index;
    thumbnail_image *thumbnail;
    uint8_t flags;  // FILEINFO_* below
};

enum : uint8_t {
    FILEINFO_LOADED = 0x1,
    FILEINFO_ICON_KNOWN = 0x2,
    FILEINFO_THUMBNAIL_KNOWN = 0x4,
    FILEINFO_CHANGED = 0x10,
    FILEINFO_ICON_CHANGED = 0x20,
    FILEINFO_THUMBNAIL_CHANGED = 0x40,
};

// One lower-cased extension of a query's per-extension cache, ordered by its bytes.
struct extension_entry {
    char *type_name;  // heap text; null until known
    int32_t icon_index;
    uint8_t flags;      // EXTENSION_* below
    char extension[1];  // NUL-terminated, stored inline; may be empty
};

enum : uint8_t {
    EXTENSION_TYPE_NAME_KNOWN = 0x1,
    EXTENSION_ICON_KNOWN = 0x2,
    EXTENSION_TYPE_NAME_CHANGED = 0x10,
    EXTENSION_ICON_CHANGED = 0x20,
};

// Cache order: an entry against an item pointer, by address.
int _db_compare_entry_pointer(const void *entry, const void *item);
// Extension order: an entry against a NUL-terminated extension, by bytes.
int _db_query_compare_typename_key(const void *entry, const void *extension);

// The item's cache entry with its file data loaded, or null for an item of a file-list index.
// A null query stands for "no query": nothing is cached. Safe on several threads at once: the
// entry is found or made under the query lock and filled once; two threads may both read the
// disk, but only the first copies its answer in.
fileinfo_entry *_db_query_get_fileinfo(db_query *query, int is_folder, const void *item);

// The extension's entry with its type name known: the shell's, or the generic file type name
// (empty until start-up fetched it). The caller holds the query lock.
extension_entry *_db_query_get_type_name(db_query *query, const char *extension);
// The type text of a lower-cased extension ("" for none), never null. Takes the query's lock
// around the lookup itself, so the comparators never touch that lock.
const char *_db_query_get_type_text(db_query *query, const char *extension);

// The item's file data from the query's cache entry, which is created when missing and read
// from the disk once; a folder's size is not available. Only for an item that is not of a
// file-list index. Takes no lock: only inside the DB wait, when no job runs.
void _db_query_fileinfo_read(db_query *query, int is_folder, const void *item, file_info *out);
// Drops the item's cache entry, and its mark in the changed set, and frees it.
void _db_query_fileinfo_remove_item(db_query *query, const void *item);
// Frees every cache entry and extension entry and empties both caches.
void _db_query_fileinfo_free_caches(db_query *query);

// Join one file-information worker of the query, when it has one, and clear its slot.
// Placeholders until the workers exist: no worker is ever started.
void _db_query_wait_fileinfo_thread(db_query *query);
void _db_query_wait_icon_thread(db_query *query);
void _db_query_wait_thumbnail_thread(db_query *query);
void _db_query_wait_typename_thread(db_query *query);
// Stops the four workers, then cancels a queued merge of the query (a worker posts one as it
// ends) and drops its cache entries.
void _db_query_fileinfo_clear(db_query *query);
// Moves finished requests into the caches and reports the changed items.
// Placeholder until the caches exist: there is nothing to merge.
void _db_query_fileinfo_merge(db_query *query);

// The size, dates and attributes (wanted: 0x1 size, 0x2 date created, 0x4 date modified, 0x8 date
// accessed, 0x10 attributes) of the result at the index; 0 with every value not available when
// there is no such result.
int db_get_result_file_info(db_query *query, int32_t index, uint32_t wanted, file_info *out);
