#pragma once
// The database's shared internals: the db record, the index entries, the record layout, the
// inline accessors of the packed records, the record pool, the record orders and the lookups.
// Only src/db, src/query and the tests include this header; the rest of the program sees db.h.
//
// Records are packed byte runs carved from the db's pool and referred to by the address of
// their parent field (the handle). In address order:
//   [db_index *index]   only for a record without a parent (an index root)
//   [uint32_t length]   only for a name of 255 bytes or more
//   db_folder *parent   <- handle
//   uint8_t length      255: the 32-bit length in front of the handle holds it
//   name bytes          UTF-8, no terminator
//   properties          the layout's file or folder data size
//   [tail]              NTFS folders: 64-bit FRN + 32-bit child count;
//                       ReFS folders: 16-byte file id + 32-bit child count
// Nothing in a record is aligned, so every field is read and written with memcpy: a plain
// dereference of a uint64_t* into a record is undefined and may be miscompiled.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/block_array.h"
#include "base/utf8_buf.h"
#include "db/db.h"

struct db_query;
struct os_thread;
struct exclude_filter;
struct service_client;

// Records are never defined as C++ types: a handle only ever points at packed bytes.
struct db_folder;
struct db_file;

// ---------------------------------------------------------------------------------------------
// Index list

enum db_index_type : int32_t {
    DB_INDEX_NTFS = 0,
    DB_INDEX_FILE_LIST = 1,
    DB_INDEX_FOLDER = 2,
    DB_INDEX_REFS = 3,
};

struct db_index {
    db_index *next;
    int32_t id;     // position in the list, from the db's next index id
    int32_t type;   // db_index_type
    struct db *db;  // the owner
    int32_t out_of_date;
};

// NTFS (type 0) and ReFS (type 3) volumes.
struct db_index_volume : db_index {
    char *volume_name;   // volume GUID path
    char *path;          // drive or mount point the volume is indexed under
    char *root;          // indexed folder of the volume, "" for the whole volume
    char *include_only;  // include-only patterns as configured
    uint8_t monitor;
    uint64_t journal_id;
    uint64_t next_usn;
    int32_t load_recent_changes;
};

// File list (type 1).
struct db_index_file_list : db_index {
    int32_t monitor;
    char *file_name;
    uint64_t file_date;    // the list file's date modified when indexed
    HANDLE change_handle;  // the watcher's change notification; null or INVALID_HANDLE_VALUE: none
};

// Folder (type 2).
struct db_index_folder : db_index {
    char *path;
    int32_t monitor;
    int32_t buffer_size;
    int32_t rescan_if_full;
    int32_t schedule_type;   // 0 none, 1 every N minutes, 2 daily or weekly
    int32_t schedule_value;  // minutes, or hour + 24 x day
    uint64_t next_update;    // FILETIME (UTC) of the next scheduled rescan
    int32_t update_now;
};

// Allocates size bytes for the entry (the type's own fields are left for the caller), numbers it
// and appends it to the db's list.
db_index *_db_index_add(struct db *db, int32_t type, int32_t out_of_date, size_t size);
db_index *_db_index_get(struct db *db, int32_t n);
db_index_volume *_db_index_find_ntfs(struct db *db, const char *volume_name, const char *path,
                                     const char *root, const char *include_only);
db_index_volume *_db_index_find_refs(struct db *db, const char *volume_name, const char *path,
                                     const char *root, const char *include_only);
db_index_file_list *_db_index_find_file_list(struct db *db, const char *file_name, int32_t monitor);
db_index_folder *_db_index_find_folder(struct db *db, const char *path, int32_t monitor, int32_t buffer_size,
                                       int32_t rescan_if_full, int32_t schedule_type, int32_t schedule_value);
void _db_index_free_all(struct db *db);
void _db_set_all_indexes_out_of_date(struct db *db);

// ---------------------------------------------------------------------------------------------
// Layout

enum : uint32_t {
    DB_LAYOUT_SIZE = 0x1,
    DB_LAYOUT_DATE_CREATED = 0x2,
    DB_LAYOUT_DATE_MODIFIED = 0x4,
    DB_LAYOUT_DATE_ACCESSED = 0x8,
    DB_LAYOUT_ATTRIBUTES = 0x10,
    DB_LAYOUT_FOLDER_SIZE = 0x20,
    DB_LAYOUT_FAST_SIZE = 0x100,
    DB_LAYOUT_FAST_DATE_CREATED = 0x200,
    DB_LAYOUT_FAST_DATE_MODIFIED = 0x400,
    DB_LAYOUT_FAST_DATE_ACCESSED = 0x800,
    DB_LAYOUT_FAST_ATTRIBUTES = 0x1000,
    DB_LAYOUT_FAST_PATH = 0x2000,
    DB_LAYOUT_FAST_EXTENSION = 0x4000,
    // The values a record can store; a layout needing one of these that the db lacks needs a
    // rebuild with every index out of date.
    DB_LAYOUT_PROPERTIES = 0x1F,
};

// Which properties records store and where. The size, when stored, is always at offset 0.
struct db_layout {
    uint32_t flags;
    int32_t file_data_size;
    int32_t folder_data_size;
    int32_t file_date_created_offset, folder_date_created_offset;
    int32_t file_date_modified_offset, folder_date_modified_offset;
    int32_t file_date_accessed_offset, folder_date_accessed_offset;
    int32_t file_attributes_offset, folder_attributes_offset;
};

void _db_layout_set_flags(db_layout *layout, uint32_t flags);
void _db_layout_from_config(db_layout *layout);
int _db_layout_needs_more_properties(uint32_t db_flags, const db_layout *new_layout);

// ---------------------------------------------------------------------------------------------
// The db record

// Number of free-list heads of the record pool: one per small block size, 0 to 255.
constexpr int DB_POOL_FREE_LIST_COUNT = 256;

struct db {
    // Job slot.
    os_thread *job_thread;
    db_query *job_query;
    int32_t job_kind;         // 0 search, 1 sort, 2 read extended information
    db_query *current_query;  // the query whose caches the cached comparators read
    int32_t pending_jobs;

    db_index *index_first, *index_last;
    int32_t next_index_id;

    // Record pool, large blocks: each has a 16-byte header {next, previous} in front of it.
    uint8_t *pool_large_first, *pool_large_last;

    char *status_text;
    char *folder_update_text;
    CRITICAL_SECTION text_lock;

    block_array folder_name_array;
    block_array file_name_array;
    // Presorted property arrays, each filled only when the layout asks for it.
    block_array folder_path_array;
    block_array file_path_array;
    block_array folder_size_array;
    block_array file_size_array;
    block_array folder_date_created_array;
    block_array file_date_created_array;
    block_array folder_date_modified_array;
    block_array file_date_modified_array;
    block_array folder_date_accessed_array;
    block_array file_date_accessed_array;
    block_array folder_attributes_array;
    block_array file_attributes_array;
    block_array file_extension_array;

    block_array changed_set;  // records changed in place, by address
    int32_t changed_proc_queued;

    block_array recent_change_by_item;
    block_array recent_change_by_date;
    int32_t recent_changes_enabled;

    block_array run_history_entries_by_path;
    block_array run_history_entries_by_count;
    block_array run_history_links_by_item;
    block_array run_history_links_by_count;
    block_array run_history_links_by_date;
    int32_t run_history_loaded;
    int32_t run_history_changed;
    // The file existed but could not be read at the last load: no save may replace it.
    int32_t run_history_unreadable;
    // Heap copies of the entries (db_run_history_entry) a rebuild kept because their save failed,
    // in path order: its load takes them in place of the older file. Null otherwise.
    void **run_history_kept;
    uint32_t run_history_kept_count;

    // Record pool, 64 KB blocks: the first 8 bytes of each link the next one.
    uint8_t *pool_block_first, *pool_block_last;
    uint8_t *pool_cursor, *pool_end;  // the free part of the last block
    void **pool_free_lists;           // DB_POOL_FREE_LIST_COUNT heads

    db_query *query_first, *query_last;
    // The duplicate terms its queries hold (_db_dupe_bit), kept by the queries as they compile and
    // drop their programs: a record change looks for twins only when one is held.
    uint32_t query_dupe_kinds;
    int32_t loaded;
    int32_t built;

    block_array ntfs_folder_array;  // NTFS folders by file reference number
    block_array refs_folder_array;  // ReFS folders by file id

    // Journal monitors (their types belong to the index builder).
    HANDLE monitor_stop_event;
    struct service_client *service_client;
    // A connection to the service was tried (whatever came of it): no second try until the db is
    // rebuilt or its monitoring paused.
    int32_t service_connect_attempted;
    os_thread *monitor_thread;
    HANDLE monitor_wake_event;
    // Guards each monitor's state, delay and tick, the update and record queues of both file
    // systems and the directory-change event queues.
    CRITICAL_SECTION monitor_lock;
    uint32_t monitor_next_wakeup;  // milliseconds, 0: none; the monitor thread's alone
    struct db_monitor *ntfs_monitor_first, *ntfs_monitor_last;
    int32_t ntfs_monitor_count;
    struct db_monitor *refs_monitor_first, *refs_monitor_last;
    int32_t refs_monitor_count;
    // Volumes whose records are available, waiting for the update thread of their file system.
    struct db_monitor_update_request *ntfs_update_first, *ntfs_update_last;
    struct db_monitor_update_request *refs_update_first, *refs_update_last;
    // Journal records read and waiting to be applied.
    struct usn_update *ntfs_usn_first, *ntfs_usn_last;
    struct usn_update *refs_usn_first, *refs_usn_last;
    os_thread *ntfs_update_thread;
    os_thread *refs_update_thread;
    int32_t ntfs_apply_priority;  // the apply jobs' priority levels
    int32_t refs_apply_priority;

    int32_t deferred_file_list_check;
    int32_t deferred_folder_update_complete;
    int32_t deferred_apply_settings;  // settings applied while a job ran, taken in when it ends
    exclude_filter *exclude;
    int32_t folder_timer_held;
    db_layout layout;
    char *file_list_path;       // the one file list of a file-list db; null for the global db
    int32_t file_list_outcome;  // 0 good, 1 not a valid file list, 2 not found
    int32_t access_denied;

    // Folder rescans and directory-change monitors (their types belong to the index builder).
    struct db_folder_update *folder_update;  // the running rescan; null: none
    os_thread *rdc_thread;
    HANDLE rdc_stop_event;
    HANDLE rdc_wake_event;  // set when a monitor asks the directory-change thread to release it
    // Events as notified, completed by the file-details thread, and held while their folder is
    // rescanned; all three under the monitor lock.
    struct db_rdc_event *rdc_raw_first, *rdc_raw_last;
    struct db_rdc_event *rdc_done_first, *rdc_done_last;
    struct db_rdc_event *rdc_deferred_first, *rdc_deferred_last;
    os_thread *rdc_fd_thread;
    // Set by the stop: the file-details thread ends after the event it holds (made with the
    // thread, kept until the stop).
    HANDLE rdc_fd_stop_event;
    // The event the file-details thread is completing, under the monitor lock; null between events.
    struct db_rdc_event *rdc_fd_event;
    int32_t rdc_throttle;        // a batch went in less than monitor_update_delay ago
    uint32_t rdc_throttle_tick;  // GetTickCount of that batch: the throttle ends by elapsed time
    struct db_rdc_monitor *rdc_monitor_first, *rdc_monitor_last;
    int32_t rdc_monitor_count;
    // The folders the directory-change thread holds (db_rdc_monitor::hold), each path ended by
    // '\n', under the monitor lock (null: none), and how many (read without the lock first): the
    // scans of the indexes around them leave their parts for the rescans their arming brings.
    char *rdc_held;
    volatile LONG rdc_held_count;

    // File-list watcher.
    os_thread *filelist_watch_thread;
    HANDLE filelist_watch_stop_event;

    // The searches' copies of the folder and the file name array (query/db_query_scan.h); null
    // until a search reads names.
    struct db_scan_cache *name_scans[2];
};

// A zero-filled db with all 25 block arrays, both locks, the free-list table and an empty
// exclude filter ready; copies the file-list path when one is given.
struct db *_db_new(const char *file_list_path);
// Frees the record and all it holds; nothing may run on it any more (db_destroy stops all first).
void _db_free(struct db *db);
// Empties the db: records, arrays, recent changes, run history, the index list and the exclude
// filter (patterns and switches).
void _db_clear(struct db *db);

// ---------------------------------------------------------------------------------------------
// Record accessors. Inline and free of calls: the search executors run them per record.

constexpr size_t DB_RECORD_NAME_OFFSET = 9;       // parent pointer + length byte
constexpr uint8_t DB_RECORD_LONG_NAME = 255;      // length byte of a name of 255 bytes or more
constexpr size_t DB_RECORD_LONG_LENGTH_SIZE = 4;  // the 32-bit length in front of the handle
constexpr size_t DB_RECORD_INDEX_SIZE = 8;        // the index pointer in front of a root
constexpr size_t DB_NTFS_TAIL_SIZE = 12;          // FRN + child count
constexpr size_t DB_REFS_TAIL_SIZE = 20;          // file id + child count

inline db_folder *_db_item_get_parent(const void *item)
{
    db_folder *parent;
    memcpy(&parent, item, sizeof(parent));
    return parent;
}

inline void _db_item_set_parent(void *item, db_folder *parent)
{
    memcpy(item, &parent, sizeof(parent));
}

inline uint32_t _db_item_get_name_length(const void *item)
{
    const uint8_t *p = static_cast<const uint8_t *>(item);
    uint32_t length = p[8];
    if (length == DB_RECORD_LONG_NAME) memcpy(&length, p - DB_RECORD_LONG_LENGTH_SIZE, 4);
    return length;
}

inline const char *_db_item_get_name(const void *item)
{
    return static_cast<const char *>(item) + DB_RECORD_NAME_OFFSET;
}

// The property area.
inline uint8_t *_db_item_get_data(const void *item)
{
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(item)) + DB_RECORD_NAME_OFFSET +
           _db_item_get_name_length(item);
}

inline uint64_t _db_item_get_u64(const void *item, int32_t offset)
{
    uint64_t value;
    memcpy(&value, _db_item_get_data(item) + offset, sizeof(value));
    return value;
}

inline uint32_t _db_item_get_u32(const void *item, int32_t offset)
{
    uint32_t value;
    memcpy(&value, _db_item_get_data(item) + offset, sizeof(value));
    return value;
}

inline void _db_item_set_u64(void *item, int32_t offset, uint64_t value)
{
    memcpy(_db_item_get_data(item) + offset, &value, sizeof(value));
}

inline void _db_item_set_u32(void *item, int32_t offset, uint32_t value)
{
    memcpy(_db_item_get_data(item) + offset, &value, sizeof(value));
}

// A search's pre-passes borrow a folder's name-length byte or the low half of its parent field as
// scratch while no other code reads the records, and always put the saved value back.
inline uint8_t _db_item_swap_length_byte(void *item, uint8_t value)
{
    uint8_t *p = static_cast<uint8_t *>(item);
    uint8_t old = p[8];
    p[8] = value;
    return old;
}

inline uint32_t _db_item_get_parent_low(const void *item)
{
    uint32_t value;
    memcpy(&value, item, sizeof(value));
    return value;
}

inline void _db_item_set_parent_low(void *item, uint32_t value)
{
    memcpy(item, &value, sizeof(value));
}

// The FRN or file id and the child count of an NTFS or ReFS folder.
inline uint8_t *_db_folder_get_tail(const struct db *db, const void *folder)
{
    return _db_item_get_data(folder) + db->layout.folder_data_size;
}

// The index entry stored in front of a root record.
inline db_index *_db_root_get_index(const void *root)
{
    const uint8_t *p = static_cast<const uint8_t *>(root);
    size_t offset = DB_RECORD_INDEX_SIZE;
    if (p[8] == DB_RECORD_LONG_NAME) offset += DB_RECORD_LONG_LENGTH_SIZE;
    db_index *index;
    memcpy(&index, p - offset, sizeof(index));
    return index;
}

// The root a record hangs from (the record itself when it has no parent).
inline const void *_db_item_get_root(const void *item)
{
    for (;;) {
        db_folder *parent = _db_item_get_parent(item);
        if (!parent) return item;
        item = parent;
    }
}

inline db_index *_db_item_get_index(const void *item)
{
    return _db_root_get_index(_db_item_get_root(item));
}

// Bytes a record takes in the pool. Sizes are computed in size_t: a caller that takes a name
// length from outside bounds it first.
inline size_t _db_record_size(size_t name_length, size_t data_size, int is_root, size_t tail_size)
{
    size_t size = DB_RECORD_NAME_OFFSET + name_length + data_size + tail_size;
    if (name_length >= DB_RECORD_LONG_NAME) size += DB_RECORD_LONG_LENGTH_SIZE;
    if (is_root) size += DB_RECORD_INDEX_SIZE;
    return size;
}

// Tail bytes of a folder of an index of that type.
inline size_t _db_folder_tail_size(int32_t index_type)
{
    if (index_type == DB_INDEX_NTFS) return DB_NTFS_TAIL_SIZE;
    if (index_type == DB_INDEX_REFS) return DB_REFS_TAIL_SIZE;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Record pool and records

void *_db_pool_alloc(struct db *db, size_t size);
// The same, or null when the heap refuses (the pool is left as it was): for records whose sizes
// come from a file being loaded.
void *_db_pool_try_alloc(struct db *db, size_t size);
void _db_pool_free(struct db *db, void *p, size_t size);
void _db_pool_free_large(struct db *db);
void _db_pool_free_blocks(struct db *db);

// Allocates a record and writes its prefixes, parent and name; returns the handle. index is the
// root's index entry and null for a record with a parent. The properties and the tail are left
// for the caller.
void *_db_record_alloc(struct db *db, db_index *index, db_folder *parent, const char *name,
                       size_t name_length, size_t data_size, size_t tail_size);
db_folder *_db_ntfs_folder_alloc(struct db *db, uint64_t frn, db_folder *parent, const char *name,
                                 size_t name_length);
db_folder *_db_refs_folder_alloc(struct db *db, const uint8_t *file_id, db_folder *parent, const char *name,
                                 size_t name_length);
void _db_file_free(struct db *db, db_index *index, db_file *file);
void _db_folder_free(struct db *db, db_index *index, db_folder *folder);

uint64_t _db_folder_get_frn(const struct db *db, const db_folder *folder);
// Pointer to the 16 bytes, lower 8 first; read them with memcpy.
const uint8_t *_db_folder_get_file_id(const struct db *db, const db_folder *folder);
int32_t _db_ntfs_folder_get_child_count(const struct db *db, const db_folder *folder);
int32_t _db_refs_folder_get_child_count(const struct db *db, const db_folder *folder);
void _db_ntfs_folder_inc_child_count(struct db *db, db_folder *folder);
void _db_ntfs_folder_dec_child_count(struct db *db, db_folder *folder);
void _db_refs_folder_inc_child_count(struct db *db, db_folder *folder);
void _db_refs_folder_dec_child_count(struct db *db, db_folder *folder);

int _db_file_is_in_file_list(const db_file *file);
int _db_folder_is_in_file_list(const db_folder *folder);
int _db_item_is_in_file_list(const struct db *db, int is_folder, const void *item);
int _db_folder_is_ancestor(const db_folder *folder, const void *item);

// ---------------------------------------------------------------------------------------------
// Record orders. Every record comparator takes two records of one kind and is total: the last
// key is the address. The descending twins are the ascending ones with the arguments swapped.

#define DB_DECLARE_COMPARATOR(name)                                                                          \
    int name(const void *a, const void *b);                                                                  \
    int name##_descending(const void *a, const void *b);

DB_DECLARE_COMPARATOR(_db_file_compare_name)
DB_DECLARE_COMPARATOR(_db_folder_compare_name)
DB_DECLARE_COMPARATOR(_db_file_compare_path)
DB_DECLARE_COMPARATOR(_db_folder_compare_path)
DB_DECLARE_COMPARATOR(_db_file_compare_extension)
DB_DECLARE_COMPARATOR(_db_file_compare_size)
DB_DECLARE_COMPARATOR(_db_folder_compare_size)
DB_DECLARE_COMPARATOR(_db_file_compare_date_created)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_created)
DB_DECLARE_COMPARATOR(_db_file_compare_date_modified)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_modified)
DB_DECLARE_COMPARATOR(_db_file_compare_date_accessed)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_accessed)
DB_DECLARE_COMPARATOR(_db_file_compare_attributes)
DB_DECLARE_COMPARATOR(_db_folder_compare_attributes)
DB_DECLARE_COMPARATOR(_db_file_compare_size_cached)
DB_DECLARE_COMPARATOR(_db_file_compare_date_created_cached)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_created_cached)
DB_DECLARE_COMPARATOR(_db_file_compare_date_modified_cached)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_modified_cached)
DB_DECLARE_COMPARATOR(_db_file_compare_date_accessed_cached)
DB_DECLARE_COMPARATOR(_db_folder_compare_date_accessed_cached)
DB_DECLARE_COMPARATOR(_db_file_compare_attributes_cached)
DB_DECLARE_COMPARATOR(_db_folder_compare_attributes_cached)
DB_DECLARE_COMPARATOR(_db_file_compare_type)
DB_DECLARE_COMPARATOR(_db_file_compare_file_list_filename)
DB_DECLARE_COMPARATOR(_db_folder_compare_file_list_filename)

#undef DB_DECLARE_COMPARATOR

// Parent-path compares of two parent pointers (either may be null).
int _db_compare_ancestors_folded(const db_folder *a, const db_folder *b);
int _db_compare_ancestors_case_folded(const db_folder *a, const db_folder *b);
int _db_compare_ancestors_bytes(const db_folder *a, const db_folder *b);
// Two entries that start with {record, is-folder byte}: parent path bytes, then name bytes.
int _db_item_compare_path_bytes(const void *a, const void *b);
// The order of two attribute words in the attribute order: their letters as texts.
int _db_compare_attribute_letters(uint32_t a, uint32_t b);

// A bulk sort of records over folder chains thousands deep: the table numbers every folder in a
// walk of its tree, so that a parent-path compare tells a folder above another at once instead
// of walking both chains. Null (no table needed) when no chain is deeper than a short walk; the
// folders must hold every ancestor of the records sorted, and none may change until it is freed.
struct db_path_table;
db_path_table *_db_path_table_new(struct db *db, void *const *folders, int32_t count);
void _db_path_table_free(db_path_table *table);
// sort_multithreaded with the comparator, the table (when there is one) answering its parent-path
// compares.
void _db_path_table_sort(const db_path_table *table, void **items, int32_t count,
                         int (*compare)(const void *, const void *));

// Fills every presorted array the layout asks for from the records in name order (the folder
// and file name arrays' orders), side by side on pooled threads. The table may be null; the
// records must not change until it returns.
void _db_presort_build(struct db *db, const db_path_table *table, void *const *folders, int32_t folder_count,
                       void *const *files, int32_t file_count);

// ---------------------------------------------------------------------------------------------
// Lookup keys and their comparators (record, key)

struct db_name_key {
    db_index *index;
    db_folder *parent;  // null for a root
    const char *name;
    int32_t name_length;
};

struct db_frn_key {
    db_index *index;
    uint64_t frn;
};

struct db_file_id_key {
    db_index *index;
    uint64_t low;   // the file id's first 8 bytes
    uint64_t high;  // its last 8 bytes
};

int _db_file_compare_name_key(const void *file, const void *key);
int _db_folder_compare_name_key(const void *folder, const void *key);
int _db_ntfs_folder_compare_frn_key(const void *folder, const void *key);
int _db_refs_folder_compare_file_id_key(const void *folder, const void *key);
// Record against record, for removing folders from the id arrays.
int _db_ntfs_folder_compare_frn(const void *a, const void *b);
int _db_refs_folder_compare_file_id(const void *a, const void *b);

db_folder *_db_ntfs_folder_find(struct db *db, db_index *index, uint64_t frn);
db_folder *_db_refs_folder_find(struct db *db, db_index *index, const uint8_t *file_id);
db_file *_db_file_find_by_path(struct db *db, const char *path);
db_folder *_db_folder_find_by_path(struct db *db, const char *path);

// Full paths: names from the root down joined by '\'.
void _db_get_full_path(utf8_buf *out, const void *item);
void _db_get_full_path_raw(utf8_buf *out, const void *item);
// The lower-cased full path of a name under a parent, without terminator.
void _db_get_full_path_folded(utf8_buf *out, const db_folder *parent, const char *name, int32_t name_length);
// The full path of the record's parent, or an empty text for a root.
void _db_get_parent_path(utf8_buf *out, const void *item);

// ---------------------------------------------------------------------------------------------
// The database object and its jobs

// Process-wide read-only mode (db_set_read_only).
extern int32_t db_read_only;
// Cancel boxes the DB wait has started, for tests that must see that none was offered.
extern volatile LONG _db_busy_box_start_count;
// Runs the cancel box's dialog (os_dialog_box); a test makes it fail.
extern INT_PTR (*_db_busy_box_dialog_box)(HWND owner, int resizable, DLGPROC proc, LPARAM param);

// The DB wait: waits for the running job and joins it; name is the caller's, for the log.
void _db_wait(struct db *db, const char *name);
// Procedures the jobs post to the UI thread (argument: the db).
void _db_ready_proc(void *db);
void _db_load_complete_proc(void *db);
void _db_out_of_date_proc(void *db);
// Replaces the db's status text (null format: none) and posts event 2 to every query.
void _db_set_status(struct db *db, const char *format, ...);
void _db_set_folder_update_status(struct db *db, const char *text);
// A record changed in place: the queries hear of it through event 5.
void _db_mark_changed(struct db *db, void *record);
void _db_changed_items_proc(void *db);
// The corruption stop: deletes the database file of the global db and ends the process.
[[noreturn]] void _db_corrupt(struct db *db);
// Addresses as unsigned numbers: the order of pointer sets (changed set, ghost sets, listings).
int _db_compare_pointer(const void *a, const void *b);

// ---------------------------------------------------------------------------------------------
// The database file

// The database file's path, or with temporary the path it is written through.
void _db_get_path(utf8_buf *out, int temporary, int multi_user);

// ---------------------------------------------------------------------------------------------
// Directory listings

typedef void (*db_item_callback)(void *user_data, void *item);
// Calls back every folder (file) whose full path equals the text ignoring case, roots first.
void _db_folder_for_each_with_path(struct db *db, const char *text, int32_t length, db_item_callback callback,
                                   void *user_data);
void _db_file_for_each_with_path(struct db *db, const char *text, int32_t length, db_item_callback callback,
                                 void *user_data);
// The callback that keeps the first record reported in *(void **)out.
void _db_keep_first_item(void *out, void *item);

// ---------------------------------------------------------------------------------------------
// Hooks of later parts of the database

// Checks the file lists of the index for changes.
void _db_filelists_check_for_change(struct db *db);
// Sets the calling thread's priority from a configured level: -15 or lower idle, -14 to -1 below
// normal, 0 normal, 1 above normal, 2 or more highest.
void _db_set_thread_priority(int32_t level);
// Puts the calling thread in background mode when wanted; 1 when it now is, for
// _db_leave_background_mode. A refusal is logged in red when log_failure is set.
int _db_enter_background_mode(int wanted, int log_failure);
void _db_leave_background_mode(int entered);
// Loads the recent changes of the indexes that keep them.
void _db_recent_change_load(struct db *db);
// Loads the run history.
void _db_run_history_load(struct db *db);

// Special-order entries: a recent change or a run-history link, 17 packed bytes from the record
// pool; the run-history record a link names (16 bytes, then the path's bytes without terminator).
#pragma pack(push, 1)
struct db_recent_change {
    uint64_t date;  // FILETIME, UTC
    void *item;
    uint8_t is_folder;
};

struct db_run_history_entry {
    uint64_t last_run;  // FILETIME, UTC
    uint32_t count;     // never 0
    uint32_t length;    // of the path, in bytes
};

struct db_run_history_link {
    db_run_history_entry *entry;
    void *item;
    uint8_t is_folder;
};
#pragma pack(pop)
static_assert(sizeof(db_recent_change) == 17 && sizeof(db_run_history_link) == 17);
static_assert(sizeof(db_run_history_entry) == 16);

inline const char *_db_run_history_entry_path(const db_run_history_entry *entry)
{
    return reinterpret_cast<const char *>(entry) + sizeof(db_run_history_entry);
}

// Special-order entries (17 packed bytes: date or run-history record, item, is-folder byte),
// kept by item in recent_change_by_item and run_history_links_by_item.
// Two entries by the address of their items.
int _db_compare_entry_item(const void *a, const void *b);
// An entry against a record given as the key.
int _db_compare_entry_item_key(const void *entry, const void *item);
// The record's recent-change entry (run-history link), or null.
void *_db_recent_change_find(struct db *db, const void *item);
void *_db_run_history_find_item(struct db *db, const void *item);
// Special orders of the entries. Recent changes: date, then item address; the oldest-first order
// is the exact reverse of the newest-first one. Run-history links: run count, then last run, then
// item address (most run first), or last run, then item address (latest first); the least-run
// and earliest-run orders are their exact reverses.
int _db_recent_change_compare_newest_first(const void *a, const void *b);
int _db_recent_change_compare_oldest_first(const void *a, const void *b);
int _db_run_history_compare_most_run_first(const void *a, const void *b);
int _db_run_history_compare_least_run_first(const void *a, const void *b);
int _db_run_history_compare_latest_run_first(const void *a, const void *b);
int _db_run_history_compare_earliest_run_first(const void *a, const void *b);
// Writes the run history when it is loaded and changed.
void _db_run_history_write(struct db *db);
// After a write that failed, before a rebuild empties the pool: keeps heap copies of the entries
// for the next load. Frees copies that no load took.
void _db_run_history_keep_unsaved(struct db *db);
void _db_run_history_free_kept(struct db *db);
// Follows a switch of the index_recent_changes setting: 1 when it switched (the searches must
// run again).
int _db_recent_change_enabled_changed(struct db *db);

// Recent changes. Add: a new entry in both arrays (null while recent changes are off). Remove:
// takes the item's entry out of both arrays and returns it, for the caller to free once the
// queries let go of it. Delete: both at once.
void *_db_recent_change_add(struct db *db, int is_folder, void *item, uint64_t date);
void *_db_recent_change_remove(struct db *db, void *item);
void _db_recent_change_delete(struct db *db, void *item);
// Empties the recent changes and the history results of the queries that show them.
void _db_recent_change_clear(struct db *db);
// Returns a recent change or a run-history link to the record pool.
void _db_item_entry_free(struct db *db, void *entry);
// Empties the history results and selection of every query in that special order, recounts its
// totals and tells it that its results changed.
void _db_queries_clear_special(struct db *db, int32_t special_order);

// Run history links. Add link: links the item to the entry in the three link arrays. Add item:
// links the item to the entry of its full path, if any (null when none or not loaded). Unlink:
// takes the item's link out of the three arrays and returns it (null: it had none). Delete item:
// unlink and free.
void *_db_run_history_add_link(struct db *db, int is_folder, void *item, void *entry);
void *_db_run_history_add_item(struct db *db, int is_folder, void *item);
void *_db_run_history_unlink_item(struct db *db, void *item);
void _db_run_history_delete_item(struct db *db, void *item);
// Sets (add 0) or adds to (add 1) the run count of the item's full path, stamped with time; the
// new count.
uint32_t _db_run_history_set(struct db *db, int is_folder, void *item, uint64_t time, int add,
                             uint32_t count);
// Frees every entry and link and empties the history, after the queries let go of it.
void _db_run_history_clear(struct db *db);
