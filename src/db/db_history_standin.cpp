// Stands in for the history operations that the record changes call, until the recent-change
// and run-history module lands with the real ones. Only what the change operations need: entries
// in both recent-change arrays, no run history (it is never loaded here), and no file-information
// requests to drop (no worker queues any yet).
#include "db/db_internal.h"
#include "query/db_query_fileinfo.h"

namespace {

constexpr size_t DB_ENTRY_SIZE = 17;

}  // namespace

void *_db_recent_change_add(struct db *db, int is_folder, void *item, uint64_t date)
{
    if (!db->recent_changes_enabled) return nullptr;
    uint8_t *entry = static_cast<uint8_t *>(_db_pool_alloc(db, DB_ENTRY_SIZE));
    memcpy(entry, &date, sizeof(date));
    memcpy(entry + 8, &item, sizeof(item));
    entry[16] = static_cast<uint8_t>(is_folder != 0);
    if (!block_array_insert(&db->recent_change_by_item, _db_compare_entry_item, entry, entry))
        _db_corrupt(db);
    if (!block_array_insert(&db->recent_change_by_date, _db_recent_change_compare_newest_first, entry,
                            entry)) {
        _db_corrupt(db);
    }
    return entry;
}

void *_db_recent_change_remove(struct db *db, const void *item)
{
    void *entry = block_array_remove(&db->recent_change_by_item, _db_compare_entry_item_key, item);
    if (!entry) return nullptr;
    if (!block_array_remove(&db->recent_change_by_date, _db_recent_change_compare_newest_first, entry)) {
        _db_corrupt(db);
    }
    return entry;
}

void _db_recent_change_delete(struct db *db, const void *item)
{
    if (void *entry = _db_recent_change_remove(db, item)) _db_item_entry_free(db, entry);
}

void _db_item_entry_free(struct db *db, void *entry)
{
    if (entry) _db_pool_free(db, entry, DB_ENTRY_SIZE);
}

void *_db_run_history_add_item(struct db *, int, void *)
{
    return nullptr;
}

void *_db_run_history_unlink_item(struct db *db, const void *item)
{
    void *link = block_array_remove(&db->run_history_links_by_item, _db_compare_entry_item_key, item);
    if (!link) return nullptr;
    if (!block_array_remove(&db->run_history_links_by_count, _db_run_history_compare_most_run_first, link) ||
        !block_array_remove(&db->run_history_links_by_date, _db_run_history_compare_latest_run_first, link)) {
        _db_corrupt(db);
    }
    return link;
}

void _db_run_history_delete_item(struct db *db, const void *item)
{
    if (void *link = _db_run_history_unlink_item(db, item)) _db_item_entry_free(db, link);
}

int _db_query_drop_fileinfo_request(db_query *, const void *)
{
    return 0;
}

int _db_query_drop_icon_request(db_query *, const void *)
{
    return 0;
}

int _db_query_drop_thumbnail_request(db_query *, const void *)
{
    return 0;
}
