// Recent changes: for each folder and file that changed, when it last did, from the live changes
// and from the change journals of the volumes that ask for it.
#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_recent_change_internal.h"
#include "os/sort.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"
#include "volume/volume.h"

// Keeps one entry per changed folder or file, held in two block arrays of the same entry pointers:
// one ordered by item address for lookup, one by date for listing. Live changes enter and leave
// through the add and remove functions, which touch both arrays and treat a mismatch as
// corruption. The load instead walks the volumes' journals, gathers entries through slot tables
// and sorts them into both arrays at the end. Entries are pool memory, so they must leave the
// arrays and the queries' special results before anything reads them again after a free.
int _db_compare_entry_item(const void *a, const void *b)
{
    // The item lies at byte 8 of a recent-change entry and of a run-history link alike.
    uintptr_t x, y;
    memcpy(&x, static_cast<const char *>(a) + 8, sizeof(x));
    memcpy(&y, static_cast<const char *>(b) + 8, sizeof(y));
    return (x > y) - (x < y);
}

// Takes the bare item pointer as its second argument, not an entry. Its order must agree with
// _db_compare_entry_item, which placed the entries it searches.
int _db_compare_entry_item_key(const void *entry, const void *item)
{
    uintptr_t x;
    memcpy(&x, static_cast<const char *>(entry) + 8, sizeof(x));
    uintptr_t y = reinterpret_cast<uintptr_t>(item);
    return (x > y) - (x < y);
}

namespace {

uint64_t _db_entry_u64(const void *entry, size_t offset)
{
    uint64_t value;
    memcpy(&value, static_cast<const char *>(entry) + offset, sizeof(value));
    return value;
}

// Compares instead of subtracting: a 64-bit difference cut to int can lose its sign or vanish, as
// 0x100000000 - 0 would become 0.
int _db_compare_u64(uint64_t a, uint64_t b)
{
    return (a > b) - (a < b);
}

}  // namespace

// Swapping the arguments of the date comparison puts the larger date first. Equal dates fall back
// to ascending item address, so two items changed at the same moment stay distinct: dates 50, 50
// and 90 on items 0x20, 0x10 and 0x30 sort as 0x30, 0x10, 0x20.
int _db_recent_change_compare_newest_first(const void *a, const void *b)
{
    // The date is the entry's first field, the item its second.
    int r = _db_compare_u64(_db_entry_u64(b, 0), _db_entry_u64(a, 0));
    if (r) return r;
    return _db_compare_u64(_db_entry_u64(a, 8), _db_entry_u64(b, 8));
}

// The exact reverse, ties included: entries of equal date come out by descending item address.
int _db_recent_change_compare_oldest_first(const void *a, const void *b)
{
    return _db_recent_change_compare_newest_first(b, a);
}

void *_db_recent_change_find(struct db *db, const void *item)
{
    return block_array_find(&db->recent_change_by_item, _db_compare_entry_item_key, item);
}

// Small pool blocks carry no size, so the size given here must be the one the entry was allocated
// with, or it would join the wrong free list. The free link also overwrites the block's first 8
// bytes, where the date lies, so a freed entry can no longer be compared by date.
void _db_item_entry_free(struct db *db, void *entry)
{
    _db_pool_free(db, entry, sizeof(db_recent_change));
}

// The item must not have an entry yet. To give it a new date, take the old entry out first:
// changing the date in place would leave the entry at the wrong position in the date order.
// Returns null, storing nothing, while recent changes are disabled.
void *_db_recent_change_add(struct db *db, int is_folder, void *item, uint64_t date)
{
    if (!db->recent_changes_enabled) return nullptr;
    auto *entry = static_cast<db_recent_change *>(_db_pool_alloc(db, sizeof(db_recent_change)));
    entry->date = date;
    entry->item = item;
    entry->is_folder = (uint8_t)is_folder;
    if (!block_array_insert(&db->recent_change_by_item, _db_compare_entry_item, entry, entry)) {
        debug_printf("recent change pointer exists\n");
        _db_corrupt(db);
    }
    // Equal dates alone are no clash, as the comparator goes on to the item address; only the same
    // date with the same item is refused.
    if (!block_array_insert(&db->recent_change_by_date, _db_recent_change_compare_newest_first, entry,
                            entry)) {
        debug_printf("recent change date exists\n");
        _db_corrupt(db);
    }
    return entry;
}

// Takes the entry out of both arrays but leaves its memory allocated, so the caller must free it
// with _db_item_entry_free or go on using it. An item without an entry gives null, which is not an
// error.
void *_db_recent_change_remove(struct db *db, void *item)
{
    void *entry = block_array_remove(&db->recent_change_by_item, _db_compare_entry_item_key, item);
    if (!entry) return nullptr;
    // The date array can only be searched once the entry is known, because its key is the date and
    // item stored in the entry. That is why the item array comes first, and why the date must be
    // unchanged since the insert.
    if (!block_array_remove(&db->recent_change_by_date, _db_recent_change_compare_newest_first, entry)) {
        debug_printf("corrupt recent change array\n");
        _db_corrupt(db);
    }
    return entry;
}

void _db_recent_change_delete(struct db *db, void *item)
{
    void *entry = _db_recent_change_remove(db, item);
    if (entry) _db_item_entry_free(db, entry);
}

// Empties the special results of the queries showing the given order and brings their counts and
// totals in line. It has to run while the entries still exist, as those results refer to them.
void _db_queries_clear_special(struct db *db, int32_t special_order)
{
    for (db_query *q = db->query_first; q; q = q->next) {
        if (q->special_order != special_order) continue;
        block_array_clear(&q->special_results);
        block_array_clear(&q->special_selection);
        // The entries' files leave the totals with them: what is left are the folder and file
        // results.
        q->result_count = q->file_results.count;
        if (q->keep_totals) {
            uint64_t size = 0;
            // Slot -1 stands just before the first element, so the first step of the walk lands on
            // slot 0 of block 0.
            int32_t block = 0, slot = -1;
            for (void *file; (file = block_array_next(&q->file_results, &block, &slot));) {
                uint64_t s = _db_item_get_u64(file, 0);
                // UINT64_MAX marks a size that is not known and is left out; added, it would wrap
                // the sum. Sizes 100, UINT64_MAX and 50 give 150, where a plain sum would give
                // 149.
                if (s != UINT64_MAX) size += s;
            }
            q->result_size = size;
        }
        _db_query_recalc_selection_totals(q);
        _db_query_results_changed(q);
        _db_query_reset_selection_cursor(q);
    }
}

// Queries let go of the entries first, then each entry is freed through the item array alone. Both
// arrays hold the same entries, so walking the second one too would free them twice.
void _db_recent_change_clear(struct db *db)
{
    _db_queries_clear_special(db, DB_SPECIAL_ORDER_RECENT_CHANGES);
    int32_t block = 0, slot = -1;
    for (void *entry; (entry = block_array_next(&db->recent_change_by_item, &block, &slot));)
        _db_item_entry_free(db, entry);
    block_array_clear(&db->recent_change_by_item);
    block_array_clear(&db->recent_change_by_date);
}

// ---------------------------------------------------------------------------------------------
// The journal walk

namespace {

// Fixed parts of the records, with the first character of the name.
constexpr uint32_t _DB_USN_V2_FIXED = 62;
// The last fixed field ends 36 bytes past the usn field: 40 + 36 + 2 for one character gives 78
// here, and 24 + 36 + 2 gives 62 for version 2.
constexpr uint32_t _DB_USN_V3_FIXED = 78;

// Copies the bytes out, so p needs no alignment. The caller must have checked that sizeof(T) bytes
// are there.
template <typename T> T _db_read(const uint8_t *p)
{
    T value;
    memcpy(&value, p, sizeof(value));
    return value;
}

}  // namespace

// Calls back for each record and returns 1 when they end exactly at the returned size, or 0 at the
// first malformed one; callbacks made before that stand. The record passed on lives on the stack
// and its name points into the buffer, so a callback must copy whatever it keeps.
int _db_usn_walk_records(const void *buffer, uint32_t returned, int major_version,
                         db_usn_record_callback callback, void *user_data)
{
    const uint8_t *data = static_cast<const uint8_t *>(buffer);
    // Held in 64 bits so that offset + length cannot wrap: in 32 bits, 8 + 0xFFFFFFFC would become
    // 4 and pass the bounds check.
    const uint64_t end = returned;
    const uint64_t fixed = major_version == 3 ? _DB_USN_V3_FIXED : _DB_USN_V2_FIXED;
    // The first 8 bytes of the buffer hold the position for the next read, not a record.
    for (uint64_t offset = 8; offset < end;) {
        if (offset + fixed > end) {
            debug_printf("read usn journal: record overflow\n");
            return 0;
        }
        const uint8_t *r = data + offset;
        uint32_t length = _db_read<uint32_t>(r);
        // This also refuses a length of 0, which would keep the loop at the same offset for ever.
        if (length < fixed) {
            debug_printf("read usn journal: bad record length %d\n", (int)length);
            return 0;
        }
        if (offset + length > end) {
            debug_printf("read usn journal: record overflow\n");
            return 0;
        }
        if (_db_read<uint16_t>(r + 4) != major_version) return 0;
        // Zeroed so that the high id halves read 0 for version 2 records, which fill only the low
        // ones; the loader compares both halves.
        db_usn_record record = {};
        record.record = r;
        // Offset of the usn field, which follows the two ids: 8 + 2 * 16 = 40 or 8 + 2 * 8 = 24.
        // From there on both versions share one layout.
        size_t at;
        if (major_version == 3) {
            memcpy(&record.file_id_low, r + 8, 8);
            memcpy(&record.file_id_high, r + 16, 8);
            memcpy(&record.parent_id_low, r + 24, 8);
            memcpy(&record.parent_id_high, r + 32, 8);
            at = 40;
        } else {
            memcpy(&record.file_id_low, r + 8, 8);
            memcpy(&record.parent_id_low, r + 16, 8);
            at = 24;
        }
        record.usn = _db_read<int64_t>(r + at);
        record.time_stamp = _db_read<uint64_t>(r + at + 8);
        record.reason = _db_read<uint32_t>(r + at + 16);
        record.file_attributes = _db_read<uint32_t>(r + at + 28);
        uint64_t name_length = _db_read<uint16_t>(r + at + 32);
        uint64_t name_offset = _db_read<uint16_t>(r + at + 34);
        // Both values are in bytes and count from the start of the record. The record was already
        // checked against the buffer, so a name inside the record is inside the buffer too.
        if (name_offset + name_length > length) {
            debug_printf("read usn journal: bad file name offset %d, length %d\n", (int)name_offset,
                         (int)name_length);
            return 0;
        }
        record.name = r + name_offset;
        record.name_length = (uint32_t)name_length / 2;
        callback(user_data, &record);
        offset += length;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The load

namespace {

// State of one load, carried over all volumes. Each slot table runs parallel to one sorted db
// array: slot i belongs to the item at position i, so the lookup that finds an item also finds its
// entry. This holds only while those arrays do not change during the load.
struct db_recent_change_loader {
    struct db *db;
    db_index *index;
    void **ntfs_slots;
    void **refs_slots;
    void **file_slots;
    ptr_page_list entries;
    uint32_t records;
    // The previous folder record that matched, and the previous parent and file.
    int has_folder;
    uint64_t folder_low, folder_high;
    db_recent_change *folder_entry;
    int has_parent;
    uint64_t parent_low, parent_high;
    db_folder *parent;
    // Parent of the last file that matched. It is kept apart from parent, which moves on with
    // every record, matched or not.
    db_folder *file_parent;
    db_recent_change *file_entry;
    utf8_buf name;
    utf8_buf file_name;
    wchar_t *wide;  // the record's name, copied to aligned storage
};

// The slot's entry, or a new one put there.
db_recent_change *_db_recent_change_slot(db_recent_change_loader *loader, void **slot, int is_folder,
                                         void *item)
{
    if (!*slot) {
        // The date is left unset here; both callers store it right after.
        auto *entry = static_cast<db_recent_change *>(_db_pool_alloc(loader->db, sizeof(db_recent_change)));
        entry->item = item;
        entry->is_folder = (uint8_t)is_folder;
        *slot = entry;
        ptr_page_list_append(&loader->entries, entry);
    }
    return static_cast<db_recent_change *>(*slot);
}

int32_t _db_position(const block_array *array, int32_t block, int32_t slot)
{
    return block_array_get_index(array, block, slot);
}

// Finds the folder by its id and stamps its entry. Records are read in journal order and each one
// overwrites the date, so the last record of a folder decides. A folder the index does not hold is
// skipped.
void _db_recent_change_folder_record(db_recent_change_loader *loader, const db_usn_record *record)
{
    struct db *db = loader->db;
    if (loader->has_folder && loader->folder_low == record->file_id_low &&
        loader->folder_high == record->file_id_high) {
        loader->folder_entry->date = record->time_stamp;
        return;
    }
    int32_t block, slot;
    void **slots;
    if (loader->index->type == DB_INDEX_REFS) {
        // The key names the index as well, because file ids are unique only within their volume.
        db_file_id_key key{loader->index, record->file_id_low, record->file_id_high};
        if (!block_array_find_pos(&db->refs_folder_array, _db_refs_folder_compare_file_id_key, &key, &block,
                                  &slot))
            return;
        slots = loader->refs_slots + _db_position(&db->refs_folder_array, block, slot);
    } else {
        db_frn_key key{loader->index, record->file_id_low};
        if (!block_array_find_pos(&db->ntfs_folder_array, _db_ntfs_folder_compare_frn_key, &key, &block,
                                  &slot))
            return;
        slots = loader->ntfs_slots + _db_position(&db->ntfs_folder_array, block, slot);
    }
    const block_array *array =
        loader->index->type == DB_INDEX_REFS ? &db->refs_folder_array : &db->ntfs_folder_array;
    db_recent_change *entry = _db_recent_change_slot(loader, slots, 1, array->blocks[block]->items()[slot]);
    entry->date = record->time_stamp;
    loader->has_folder = 1;
    loader->folder_low = record->file_id_low;
    loader->folder_high = record->file_id_high;
    loader->folder_entry = entry;
}

// A file is found by parent folder and name, not by its own id. Records carrying a name that no
// longer exists in that folder therefore match nothing and are dropped.
void _db_recent_change_file_record(db_recent_change_loader *loader, const db_usn_record *record)
{
    struct db *db = loader->db;
    if (!loader->has_parent || loader->parent_low != record->parent_id_low ||
        loader->parent_high != record->parent_id_high) {
        if (loader->index->type == DB_INDEX_REFS) {
            uint8_t id[16];
            memcpy(id, &record->parent_id_low, 8);
            memcpy(id + 8, &record->parent_id_high, 8);
            loader->parent = _db_refs_folder_find(db, loader->index, id);
        } else {
            loader->parent = _db_ntfs_folder_find(db, loader->index, record->parent_id_low);
        }
        // Set even when the lookup found no folder, so a run of records under an unknown parent
        // costs one search.
        loader->has_parent = 1;
        loader->parent_low = record->parent_id_low;
        loader->parent_high = record->parent_id_high;
    }
    if (!loader->parent) return;
    // The name lies in a byte buffer with no promise of alignment for wchar_t, so it is copied
    // before it is converted.
    memcpy(loader->wide, record->name, (size_t)record->name_length * 2);
    utf8_buf_copy_wchar_counted(&loader->name, loader->wide, (int32_t)record->name_length);
    if (loader->file_entry && loader->file_parent == loader->parent &&
        loader->file_name.len == loader->name.len &&
        memcmp(loader->file_name.buf, loader->name.buf, (size_t)loader->name.len) == 0) {
        loader->file_entry->date = record->time_stamp;
        return;
    }
    db_name_key key{loader->index, loader->parent, loader->name.buf, loader->name.len};
    int32_t block, slot;
    if (!block_array_find_pos(&db->file_name_array, _db_file_compare_name_key, &key, &block, &slot)) return;
    void **slots = loader->file_slots + _db_position(&db->file_name_array, block, slot);
    db_recent_change *entry =
        _db_recent_change_slot(loader, slots, 0, db->file_name_array.blocks[block]->items()[slot]);
    entry->date = record->time_stamp;
    loader->file_entry = entry;
    loader->file_parent = loader->parent;
    // Copied because the next file record under a known parent overwrites loader->name.
    utf8_buf_copy_counted(&loader->file_name, loader->name.buf, loader->name.len);
}

void _db_recent_change_record(void *user_data, const db_usn_record *record)
{
    auto *loader = static_cast<db_recent_change_loader *>(user_data);
    loader->records++;
    if (record->file_attributes & FILE_ATTRIBUTE_DIRECTORY)
        _db_recent_change_folder_record(loader, record);
    else
        _db_recent_change_file_record(loader, record);
}

// Reads one volume's journal from its start and feeds every record to the loader. A volume that
// cannot be opened or queried adds nothing, and the load goes on with the next.
void _db_recent_change_load_volume(db_recent_change_loader *loader, db_index_volume *index, void *buffer)
{
    debug_printf("find recent changes on %s\n", index->path);
    volume_handle vh;
    if (!volume_open(&vh, loader->db, index->volume_name)) return;
    const int refs = index->type == DB_INDEX_REFS;
    os_usn_journal_data journal;
    int ok = refs ? volume_refs_query_or_create_usn_journal(&vh, &journal)
                  : volume_ntfs_query_or_create_usn_journal(&vh, &journal);
    loader->index = index;
    // Forget the previous volume's matches: the same id can exist on two volumes, and a stale hit
    // would date an item of the wrong one.
    loader->has_folder = 0;
    loader->has_parent = 0;
    loader->file_entry = nullptr;
    for (int64_t start = 0; ok;) {
        DWORD returned = 0;
        if (refs) {
            os_usn_read_v1 read = {start, 0xFFFFFFFF, 0, 0, 0, journal.usn_journal_id, 3, 3};
            ok = volume_refs_read_usn_journal(&vh, &read, buffer, &returned);
        } else {
            os_usn_read_v0 read = {start, 0xFFFFFFFF, 0, 0, 0, journal.usn_journal_id};
            ok = volume_ntfs_read_usn_journal(&vh, &read, buffer, &returned);
        }
        // Eight bytes or fewer means no records are left. A count above the buffer size must not
        // reach the walk, which takes it as its only bound.
        if (!ok || returned <= 8 || returned > VOLUME_JOURNAL_READ_BYTES) break;
        // The result is not needed: after a malformed record the rest of this buffer is dropped,
        // and the next read still starts from the position in its first 8 bytes.
        _db_usn_walk_records(buffer, returned, refs ? 3 : 2, _db_recent_change_record, loader);
        // A read that does not move on would be read again for ever.
        int64_t next;
        memcpy(&next, buffer, sizeof(next));
        if (next <= start) break;
        start = next;
    }
    volume_close(&vh);
}

}  // namespace

// Replaces all entries with those found in the journals of the volumes that ask for it. Does
// nothing while recent changes are disabled.
void _db_recent_change_load(struct db *db)
{
    if (!db->recent_changes_enabled) return;
    uint64_t start = debug_get_microseconds();
    void *buffer = mem_alloc(VOLUME_JOURNAL_READ_BYTES);
    db_recent_change_loader loader = {};
    loader.db = db;
    ptr_page_list_init(&loader.entries);
    utf8_buf_init(&loader.name);
    utf8_buf_init(&loader.file_name);
    // Room for the longest name: its 16-bit byte length allows at most 32767 characters, or 65534
    // bytes.
    loader.wide = static_cast<wchar_t *>(mem_alloc(65536 + 2));
    // One null pointer per item, null meaning no entry yet. The extra one keeps the allocation
    // above zero bytes for an empty array.
    auto slots = [](int32_t count) {
        size_t bytes = sizeof(void *) * ((size_t)count + 1);
        void **s = static_cast<void **>(mem_alloc(bytes));
        memset(s, 0, bytes);
        return s;
    };
    loader.ntfs_slots = slots(db->ntfs_folder_array.count);
    loader.refs_slots = slots(db->refs_folder_array.count);
    loader.file_slots = slots(db->file_name_array.count);

    // The old entries must be freed before the arrays are refilled below, as the arrays are what
    // leads to them.
    _db_recent_change_clear(db);
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_NTFS && index->type != DB_INDEX_REFS) continue;
        // The cast holds only for the two types let through above.
        auto *volume = static_cast<db_index_volume *>(index);
        if (volume->load_recent_changes) _db_recent_change_load_volume(&loader, volume, buffer);
    }
    mem_free(loader.ntfs_slots);
    mem_free(loader.refs_slots);
    mem_free(loader.file_slots);

    uint32_t count = ptr_page_list_get_count(&loader.entries);
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * ((size_t)count + 1)));
    ptr_page_list_copy_to_array(&loader.entries, items);
    // Both sorts must use the comparators that later inserts and removals search with. The slots
    // gave each item a single entry, so neither order contains equal neighbours.
    sort_multithreaded(items, (int32_t)count, _db_recent_change_compare_newest_first);
    block_array_set_from_array(&db->recent_change_by_date, items, (int32_t)count);
    sort_multithreaded(items, (int32_t)count, _db_compare_entry_item);
    block_array_set_from_array(&db->recent_change_by_item, items, (int32_t)count);
    mem_free(items);

    debug_printf("loaded %d of %d changes in %f seconds\n", (int)count, (int)loader.records,
                 debug_elapsed(start));
    debug_printf("recent changes array memory usage: %d bytes\n",
                 (int)(block_array_get_memory_size(&db->recent_change_by_item) +
                       block_array_get_memory_size(&db->recent_change_by_date)));
    ptr_page_list_kill(&loader.entries);
    utf8_buf_kill(&loader.name);
    utf8_buf_kill(&loader.file_name);
    mem_free(loader.wide);
    mem_free(buffer);
}

// Brings the db in line with the setting and returns 1 if it was switched on or off, 0 if nothing
// changed.
int _db_recent_change_enabled_changed(struct db *db)
{
    _db_wait(db, "_db_recent_change_enabled_changed");
    int32_t was = db->recent_changes_enabled;
    // Stored before the load, which returns at once while the flag is off.
    db->recent_changes_enabled = index_recent_changes;
    if (was && !db->recent_changes_enabled) {
        _db_recent_change_clear(db);
        return 1;
    }
    if (!was && db->recent_changes_enabled) {
        _db_recent_change_load(db);
        return 1;
    }
    return 0;
}
