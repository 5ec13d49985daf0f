#pragma once
// The file-information requests shared by the request step, the workers, the merge and the drops,
// and the test seam of the fetches.
#include <cstdint>

#include "base/output_file.h"

struct db_query;
struct thumbnail_image;

// Request kinds, in the order of the query's lists and indexes.
enum : int32_t {
    DB_REQUEST_FILEINFO = 0,
    DB_REQUEST_ICON = 1,
    DB_REQUEST_THUMBNAIL = 2,
    DB_REQUEST_TYPENAME = 3,
    DB_REQUEST_EXTENSION_ICON = 4,
};

// Request states.
enum : int32_t {
    DB_REQUEST_WANTED = 0,
    DB_REQUEST_STALE = 1,
    DB_REQUEST_IN_PROGRESS = 2,
    DB_REQUEST_DONE = 3,
};

// One request of any kind: the item requests (file data, icon, thumbnail) carry the item and its
// full path, the extension requests (type name, extension icon) the lower-cased extension; each
// kind fills its own result fields.
struct db_query_request {
    db_query_request *next;
    db_query_request *prev;
    int32_t state;
    int32_t kind;
    void *item;                  // item requests
    file_info fd;                // file data
    int32_t icon_index;          // icon, extension icon
    uint8_t got_icon;            // icon
    uint8_t is_folder;           // item requests
    thumbnail_image *thumbnail;  // thumbnail, owned until merged
    char *type_name;             // type name, heap text owned until merged
    char text[1];                // full path or extension, NUL-terminated
};

// Index orders: a request against an item pointer, or against an extension text.
int _db_query_compare_request_item(const void *request, const void *item);
int _db_query_compare_typename_request_key(const void *request, const void *extension);
int _db_query_compare_extension_entry_key(const void *request, const void *extension);

struct db_query_request_list;

// Links a request at the tail of a kind's pending or done list; unlinking clears its links.
void _db_query_request_list_append(db_query_request_list *list, db_query_request *r);
void _db_query_request_list_unlink(db_query_request_list *list, db_query_request *r);
// Frees a request, with the image or text it still owns.
void _db_query_free_request(db_query_request *request);
void _db_query_free_thumbnail_request(db_query_request *request);
void _db_query_free_typename_request(db_query_request *request);

// The workers, each on a pooled thread with the query as its argument.
void _db_query_fileinfo_thread_proc(void *query);
void _db_query_icon_thread_proc(void *query);
void _db_query_thumbnail_thread_proc(void *query);
void _db_query_typename_thread_proc(void *query);

// Test seam: null in the program and reachable from no setting. Called with the request kind and
// the full path or extension before each worker fetch, and with kind DB_REQUEST_FILEINFO (the
// path) or DB_REQUEST_TYPENAME (the extension) before each synchronous disk read or shell
// type-name call of the caches.
extern void (*_db_query_fileinfo_fetch_hook)(int32_t kind, const char *text);
