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

// The item's cache entry with its file data loaded, or null for an item of a file-list index.
// A null query stands for "no query": nothing is cached.
// Placeholder until the caches exist: always null, so every value not stored in a record counts
// as not available.
fileinfo_entry *_db_query_get_fileinfo(db_query *query, int is_folder, const void *item);

// The type text of a lower-cased extension ("" for none), never null. Takes the query's lock
// around the cache lookup itself, so the comparators never touch that lock.
// Placeholder until the caches exist: always the empty text.
const char *_db_query_get_type_text(db_query *query, const char *extension);

// The item's file data from the query's cache entry, which is created when missing and read
// from the disk when not filled yet; a folder's size is not available. Only for an item that is
// not of a file-list index.
// Placeholder until the caches exist: reads the disk at every call.
void _db_query_fileinfo_read(db_query *query, int is_folder, const void *item, file_info *out);

// Join one file-information worker of the query, when it has one, and clear its slot.
// Placeholders until the workers exist: no worker is ever started.
void _db_query_wait_fileinfo_thread(db_query *query);
void _db_query_wait_icon_thread(db_query *query);
void _db_query_wait_thumbnail_thread(db_query *query);
void _db_query_wait_typename_thread(db_query *query);
// Stops the four workers, then cancels a queued merge of the query (a worker posts one as it
// ends) and drops its requests and cache entries.
// Placeholder until the caches exist: the waits and the cancel only.
void _db_query_fileinfo_clear(db_query *query);
// Moves finished requests into the caches and reports the changed items.
// Placeholder until the caches exist: there is nothing to merge.
void _db_query_fileinfo_merge(db_query *query);
