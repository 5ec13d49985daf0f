// The db record: creation and emptying.
#include <windows.h>

#include <cstring>
#include <mutex>

#include "base/block_array.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_live.h"
#include "index/exclude_filter.h"
#include "query/db_query_scan.h"

namespace {

// Guards the three variables below; g_db_only is also stored only while it is held.
std::mutex g_db_live_lock;
struct db **g_db_live;  // the dbs alive, in no order
int32_t g_db_live_count;
int32_t g_db_live_capacity;

// The caller holds g_db_live_lock. With no db or with several alive the pointer is null, so a
// non-null value means there is exactly one. The release store lets a reader that loads with
// acquire see the db's set-up fields.
void _db_live_publish()
{
    g_db_only.store(g_db_live_count == 1 ? g_db_live[0] : nullptr, std::memory_order_release);
}

// The block arrays that hold records and entries of the pool, emptied with them. The two folder
// id arrays come first: _db_clear empties them before the rest, as loads and rebuilds expect.
block_array db::*const db_content_arrays[] = {
    &db::ntfs_folder_array,           &db::refs_folder_array,
    &db::folder_name_array,           &db::file_name_array,
    &db::folder_path_array,           &db::file_path_array,
    &db::folder_size_array,           &db::file_size_array,
    &db::folder_date_created_array,   &db::file_date_created_array,
    &db::folder_date_modified_array,  &db::file_date_modified_array,
    &db::folder_date_accessed_array,  &db::file_date_accessed_array,
    &db::folder_attributes_array,     &db::file_attributes_array,
    &db::file_extension_array,        &db::recent_change_by_item,
    &db::recent_change_by_date,       &db::changed_set,
    &db::run_history_entries_by_path, &db::run_history_entries_by_count,
    &db::run_history_links_by_item,   &db::run_history_links_by_count,
    &db::run_history_links_by_date,
};

}  // namespace

// Stops the build when the list changes without this number. The three loops below initialise,
// empty and kill only arrays named in the list.
static_assert(sizeof(db_content_arrays) / sizeof(db_content_arrays[0]) == 25);

std::atomic<struct db *> g_db_only{nullptr};

void _db_live_add(struct db *db)
{
    std::lock_guard<std::mutex> guard(g_db_live_lock);
    if (g_db_live_count == g_db_live_capacity) {
        // Grows 4, 8, 16 and so on, so adding stays cheap on average.
        int32_t capacity = g_db_live_capacity ? 2 * g_db_live_capacity : 4;
        auto **grown =
            static_cast<struct db **>(mem_alloc(sizeof(struct db *) * static_cast<size_t>(capacity)));
        // On the first growth there is no old list, and memcpy must not be given a null source.
        if (g_db_live_count)
            memcpy(grown, g_db_live, sizeof(struct db *) * static_cast<size_t>(g_db_live_count));
        if (g_db_live) mem_free(g_db_live);
        g_db_live = grown;
        g_db_live_capacity = capacity;
    }
    g_db_live[g_db_live_count++] = db;
    _db_live_publish();
}

void _db_live_remove(struct db *db)
{
    std::lock_guard<std::mutex> guard(g_db_live_lock);
    for (int32_t i = 0; i < g_db_live_count; i++) {
        if (g_db_live[i] != db) continue;
        // The last entry fills the gap, which is fine because the list has no order. When db is
        // itself the last entry, the store only rewrites its own slot and the smaller count drops
        // it.
        g_db_live[i] = g_db_live[--g_db_live_count];
        break;
    }
    // Going from two dbs to one makes the remaining one g_db_only; removing the last one sets it
    // back to null.
    _db_live_publish();
}

// Builds an empty db that the caller ends with _db_free. The path is copied, so the caller keeps
// its own string; a null path leaves file_list_path null.
struct db *_db_new(const char *file_list_path)
{
    struct db *db = static_cast<struct db *>(mem_alloc(sizeof(struct db)));
    // Fields not set below start as zero or null, and _db_free relies on that when it tests the
    // optional texts before freeing them.
    memset(db, 0, sizeof(*db));
    for (block_array db::*array : db_content_arrays) block_array_init(&(db->*array));
    // The searches keep a copy of the names of these two, block by block.
    block_array_track(&db->folder_name_array);
    block_array_track(&db->file_name_array);
    InitializeCriticalSection(&db->text_lock);
    InitializeCriticalSection(&db->monitor_lock);
    db->pool_free_lists = static_cast<void **>(mem_alloc(DB_POOL_FREE_LIST_COUNT * sizeof(void *)));
    memset(db->pool_free_lists, 0, DB_POOL_FREE_LIST_COUNT * sizeof(void *));
    db->exclude = static_cast<exclude_filter *>(mem_alloc(sizeof(exclude_filter)));
    exclude_filter_init(db->exclude);
    if (file_list_path) {
        size_t length = strlen(file_list_path) + 1;
        db->file_list_path = static_cast<char *>(mem_alloc(length));
        memcpy(db->file_list_path, file_list_path, length);
    }
    // Comes last so that the db is completely set up before g_db_only can hand it out.
    _db_live_add(db);
    return db;
}

// Ends the db and all it owns; the pointer is invalid afterwards. The filter needs two steps,
// since exclude_filter_kill ends its contents and mem_free returns the struct allocated in
// _db_new.
void _db_free(struct db *db)
{
    if (db->status_text) mem_free(db->status_text);
    _db_pool_free_large(db);
    _db_pool_free_blocks(db);
    _db_run_history_free_kept(db);
    _db_index_free_all(db);
    exclude_filter_kill(db->exclude);
    mem_free(db->exclude);
    _db_scan_free(db);
    for (block_array db::*array : db_content_arrays) block_array_kill(&(db->*array));
    DeleteCriticalSection(&db->text_lock);
    DeleteCriticalSection(&db->monitor_lock);
    mem_free(db->pool_free_lists);
    if (db->folder_update_text) mem_free(db->folder_update_text);
    if (db->file_list_path) mem_free(db->file_list_path);
    _db_live_remove(db);
    mem_free(db);
}

// Brings the db back to empty without ending it: the locks, the free list table, the path and the
// place in the live list all stay, so it can be filled again.
void _db_clear(struct db *db)
{
    _db_pool_free_large(db);
    _db_pool_free_blocks(db);
    // The free lists pointed into the blocks just freed.
    memset(db->pool_free_lists, 0, DB_POOL_FREE_LIST_COUNT * sizeof(void *));
    _db_scan_free(db);
    for (block_array db::*array : db_content_arrays) block_array_clear(&(db->*array));
    // The history entries went with the arrays and the pool, so the flags that describe them go
    // back to zero too.
    db->run_history_loaded = 0;
    db->run_history_changed = 0;
    _db_index_free_all(db);
    // The whole filter: switches left from a failed load would make an empty db look built with
    // another filter.
    exclude_filter_clear(db->exclude);
    db->exclude->files_need_full_path = 0;
    db->exclude->folders_need_full_path = 0;
    db->exclude->exclude_hidden = 0;
    db->exclude->exclude_system = 0;
}
