#pragma once
// The per-query file-information caches: the values a query shows that the layout does not
// store, and the shell's type names per extension.
#include <cstdint>

#include "base/output_file.h"
#include "base/utf8_buf.h"
#include "query/query_ops.h"

struct db_query;
struct thumbnail_image;

// One item of a query's file-information cache.
struct fileinfo_entry {
    void *item;    // the record
    file_info fd;  // size, dates and attributes; all ones when not available
    int32_t icon_index;
    thumbnail_image *thumbnail;
    uint32_t stamp;  // the request step that last showed the item, or gave it its image
    uint8_t flags;   // FILEINFO_* below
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

// A replaced type name, kept until the caches go.
struct db_retired_text {
    db_retired_text *next;
    char *text;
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
// around the lookup itself, so the comparators never touch that lock. The text stays readable
// until the caches are freed: a merge that replaces it retires it instead of freeing it.
const char *_db_query_get_type_text(db_query *query, const char *extension);
// The same text copied into out while the lock is held.
void _db_query_copy_type_text(db_query *query, const char *extension, utf8_buf *out);

// The item's file data from the query's cache entry, which is created when missing and read
// from the disk once; a folder's size is not available. Only for an item that is not of a
// file-list index. Takes no lock: only inside the DB wait, when no job runs.
void _db_query_fileinfo_read(db_query *query, int is_folder, const void *item, file_info *out);
// Reads the item's file data from the disk again, loaded or not (a folder's size not available).
// Takes no lock: only from the database's job or inside the DB wait.
void _db_query_fileinfo_reread(db_query *query, int is_folder, const void *item);
// The lower-cased text after a file's last dot; empty for none.
void _db_query_lower_extension(utf8_buf *out, const void *file);
// Drops the item's cache entry, and its mark in the changed set, and frees it.
void _db_query_fileinfo_remove_item(db_query *query, const void *item);
// A record's values changed in place: its cache entry (made when a request for it was pending)
// takes the new values and is marked changed for the changed-items event.
void _db_query_fileinfo_refresh_item(db_query *query, int is_folder, const void *item, const file_info *fd);
// Frees the entry's image, when it has one, and takes its charge off the query's sum.
void _db_query_fileinfo_drop_image(db_query *query, fileinfo_entry *entry);
// Frees every cache entry and extension entry and empties both caches.
void _db_query_fileinfo_free_caches(db_query *query);

// Join one file-information worker of the query, when it has one, and clear its slot.
void _db_query_wait_fileinfo_thread(db_query *query);
void _db_query_wait_icon_thread(db_query *query);
void _db_query_wait_thumbnail_thread(db_query *query);
void _db_query_wait_typename_thread(db_query *query);
// Stops the four workers, then cancels a queued merge of the query (a worker posts one as it
// ends) and drops its cache entries.
void _db_query_fileinfo_clear(db_query *query);
// Moves finished requests into the caches, reports the changed items to the query's owner with
// event 5 (also when nothing was finished) and clears the changed marks it set.
void _db_query_fileinfo_merge(db_query *query);
// Drop the item's request of that kind: a pending or finished one is freed, one being fetched is
// freed by its worker. 1 when there was one.
int _db_query_drop_fileinfo_request(db_query *query, const void *item);
int _db_query_drop_icon_request(db_query *query, const void *item);
int _db_query_drop_thumbnail_request(db_query *query, const void *item);

// What a reader gets for one result. Wanted and change bits: 0x1 size, 0x2 date created, 0x4 date
// modified, 0x8 date accessed, 0x10 attributes (0x1F: file data), 0x20 icon, 0x40 type name, 0x80
// thumbnail.
// The record is result_file_info (query/query_ops.h): its file data all ones (attributes 0) when
// not available, its thumbnail borrowed from the cache.

// The thumbnail loader, its freer and what an image weighs against the bound on held images, which
// the search window registers; with no loader a thumbnail request ends as known and none, with no
// charge an image weighs nothing.
void db_query_set_thumbnail_functions(thumbnail_image *(*load)(const char *path),
                                      void (*free)(thumbnail_image *image),
                                      uint64_t (*charge)(const thumbnail_image *image));
void db_query_thumbnail_free(thumbnail_image *image);
uint64_t db_query_thumbnail_charge(const thumbnail_image *image);

// Requests what the rows [first, first + count) lack of the wanted bits from the query's workers;
// rows no longer in the range lose their requests that did not start.
void db_request_fileinfo(db_query *query, int32_t first, int32_t count, uint32_t wanted);
// The result's values from the record and the caches, never from the disk; 0 (and the defaults)
// when there is no such result.
int db_get_cached_result_file_info(db_query *query, int32_t index, uint32_t wanted, result_file_info *out);
// The same, but wanted file data the layout does not store are read from the disk at once when the
// cache has none.
int db_get_result_file_info(db_query *query, int32_t index, uint32_t wanted, result_file_info *out);
// The change bits of the result during an event-5 callback.
uint32_t db_get_result_file_info_change(db_query *query, int32_t index);
// A file's text after its last dot (a leading dot counts); empty for a folder or a name without one.
void db_get_result_extension(db_query *query, int32_t index, utf8_buf *out);
// For an item of a file-list index the base name of its list file; else empty.
void db_get_result_file_list_filename(db_query *query, int32_t index, utf8_buf *out);
// The run count (0: none), the date last run and the date recently changed (all ones: none).
uint32_t db_get_result_run_count(db_query *query, int32_t index);
uint64_t db_get_result_date_run(db_query *query, int32_t index);
uint64_t db_get_result_date_recently_changed(db_query *query, int32_t index);
