// Record changes: add, remove, unlink, re-add and update of file and folder records, with their
// presorted arrays, folder sizes, history entries and the live queries kept in step.
#include "db/db_change.h"

#include "db/db_change_internal.h"

#include "services/config_keys.h"
#include "base/debug.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"
#include "query/db_query.h"
#include "query/db_query_dupe.h"
#include "query/db_query_eval.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"

namespace {

// The values a record can store. DB_PROP_NONE marks the path and extension arrays, whose order
// does not come from one of these values.
enum db_property : int32_t {
    DB_PROP_NONE,
    DB_PROP_SIZE,
    DB_PROP_DATE_CREATED,
    DB_PROP_DATE_MODIFIED,
    DB_PROP_DATE_ACCESSED,
    DB_PROP_ATTRIBUTES,
};

// The presorted arrays in the order every walk visits them. An array exists when the layout has
// every bit of its mask; the update line is the one a re-sort after a value change writes.
struct db_presorted {
    int is_folder;
    block_array db::*array;
    // Layout bits that must all be set, not just one of them.
    uint32_t mask;
    block_array_compare compare;
    // Links a value to the array sorted by it, so that a change of the value knows which array to
    // re-sort.
    db_property property;
    const char *line;
    // Null for the path and extension arrays: a value change does not re-sort them.
    const char *update_line;
};

// For one kind of record, a property other than DB_PROP_NONE appears at most once, which lets
// _db_presorted_of stop at the first match. Folders have no extension array, and their size array
// needs two layout bits because folder sizes are stored by a choice of their own.
constexpr db_presorted DB_PRESORTED[] = {
    {0, &db::file_path_array, DB_LAYOUT_FAST_PATH, _db_file_compare_path, DB_PROP_NONE,
     "corrupt file path sorted array\n", nullptr},
    {0, &db::file_extension_array, DB_LAYOUT_FAST_EXTENSION, _db_file_compare_extension, DB_PROP_NONE,
     "corrupt file extension sorted array\n", nullptr},
    {0, &db::file_size_array, DB_LAYOUT_FAST_SIZE, _db_file_compare_size, DB_PROP_SIZE,
     "corrupt file size sorted array\n", "corrupt file size array\n"},
    {0, &db::file_date_created_array, DB_LAYOUT_FAST_DATE_CREATED, _db_file_compare_date_created,
     DB_PROP_DATE_CREATED, "corrupt file date created sorted array\n", "corrupt file date created array\n"},
    {0, &db::file_date_modified_array, DB_LAYOUT_FAST_DATE_MODIFIED, _db_file_compare_date_modified,
     DB_PROP_DATE_MODIFIED, "corrupt file date modified sorted array\n",
     "corrupt file date modified array\n"},
    {0, &db::file_date_accessed_array, DB_LAYOUT_FAST_DATE_ACCESSED, _db_file_compare_date_accessed,
     DB_PROP_DATE_ACCESSED, "corrupt file date accessed sorted array\n",
     "corrupt file date accessed array\n"},
    {0, &db::file_attributes_array, DB_LAYOUT_FAST_ATTRIBUTES, _db_file_compare_attributes,
     DB_PROP_ATTRIBUTES, "corrupt file attributes sorted array\n", "corrupt file attributes array\n"},
    {1, &db::folder_path_array, DB_LAYOUT_FAST_PATH, _db_folder_compare_path, DB_PROP_NONE,
     "corrupt folder path array\n", nullptr},
    {1, &db::folder_size_array, DB_LAYOUT_FOLDER_SIZE | DB_LAYOUT_FAST_SIZE, _db_folder_compare_size,
     DB_PROP_SIZE, "corrupt folder size array\n", "corrupt folder size array\n"},
    {1, &db::folder_date_created_array, DB_LAYOUT_FAST_DATE_CREATED, _db_folder_compare_date_created,
     DB_PROP_DATE_CREATED, "corrupt folder date created array\n", "corrupt folder date created array\n"},
    {1, &db::folder_date_modified_array, DB_LAYOUT_FAST_DATE_MODIFIED, _db_folder_compare_date_modified,
     DB_PROP_DATE_MODIFIED, "corrupt folder date modified array\n", "corrupt folder date modified array\n"},
    {1, &db::folder_date_accessed_array, DB_LAYOUT_FAST_DATE_ACCESSED, _db_folder_compare_date_accessed,
     DB_PROP_DATE_ACCESSED, "corrupt folder date accessed array\n", "corrupt folder date accessed array\n"},
    {1, &db::folder_attributes_array, DB_LAYOUT_FAST_ATTRIBUTES, _db_folder_compare_attributes,
     DB_PROP_ATTRIBUTES, "corrupt folder attributes array\n", "corrupt folder attributes array\n"},
};

// Compares with the whole mask. For the folder size array, DB_LAYOUT_FAST_SIZE alone gives a
// nonzero AND but not the full mask, so the array counts as absent.
bool _db_presorted_exists(const struct db *db, const db_presorted &p)
{
    return (db->layout.flags & p.mask) == p.mask;
}

// Null means the value has no sorted array in this layout, so it can be written straight into the
// record. Callers pass a real value property: DB_PROP_NONE would match the path array.
const db_presorted *_db_presorted_of(const struct db *db, int is_folder, db_property property)
{
    for (const db_presorted &p : DB_PRESORTED) {
        if (p.is_folder == is_folder && p.property == property)
            return _db_presorted_exists(db, p) ? &p : nullptr;
    }
    return nullptr;
}

// Duplicate terms. A record that enters or leaves an array, or whose value there changes, makes
// or ends a duplicate only where exactly one other record has its value: that one's answer
// changes, and the queries that hold a duplicate term of the kind re-check it. While no query
// holds one, a change costs only the test of the database's bits.

// The kinds of the folder or file tests that some query holds.
uint32_t _db_dupe_kinds_held(const struct db *db, int is_folder)
{
    // Before loading is done there are no query results to keep in step, so no kind counts as held
    // and the duplicate work is skipped.
    if (!db->loaded) return 0;
    const uint32_t kinds = db->query_dupe_kinds;
    // The file bits are the low DB_DUPE_KIND_COUNT bits and the folder bits follow them. If the
    // count were 4, the value 0x25 would give 5 for files and 2 for folders.
    return (is_folder ? kinds >> DB_DUPE_KIND_COUNT : kinds) & ((1u << DB_DUPE_KIND_COUNT) - 1);
}

// Null both when no other record shares the value and when several do. Several others stay
// duplicates of one another whatever this record does, so their answer cannot change.
void *_db_dupe_only_twin(const struct db *db, int is_folder, int32_t kind, const void *record)
{
    void *others[2];
    return _db_dupe_others(db, is_folder, kind, record, others) == 1 ? others[0] : nullptr;
}

void _db_dupe_recheck(struct db *db, int is_folder, int32_t kind, void *record)
{
    void *recent_change = nullptr, *run_history = nullptr;
    bool entries_found = false;
    // Only queries holding a duplicate term of this kind for this kind of record are re-checked;
    // for the others the answer cannot depend on the twin.
    for (db_query *q = db->query_first; q; q = q->next) {
        if (!(q->dupe_kinds & _db_dupe_bit(is_folder, kind))) continue;
        // Only a special order shows a record by its entry, and each lookup is a search.
        if (q->special_order != DB_SPECIAL_ORDER_NONE && !entries_found) {
            // Found at most once and then used for the rest of the walk, however many queries have
            // a special order.
            recent_change = _db_recent_change_find(db, record);
            run_history = _db_run_history_find_item(db, record);
            entries_found = true;
        }
        _db_query_recheck(q, is_folder, record, recent_change, run_history);
    }
}

// After a record entered its arrays or left them.
void _db_dupe_settle(struct db *db, int is_folder, const void *record)
{
    // The record may already be out of its arrays, but its values are still read to find the twin.
    // It must therefore not be freed or given new values before this has run.
    uint32_t kinds = _db_dupe_kinds_held(db, is_folder);
    // Shifting the bits down ends the loop after the highest kind held: for binary 101 it tests
    // kinds 0, 1 and 2 and looks up a twin for 0 and 2.
    for (int32_t kind = 0; kinds; kind++, kinds >>= 1) {
        if (!(kinds & 1)) continue;
        if (void *twin = _db_dupe_only_twin(db, is_folder, kind, record))
            _db_dupe_recheck(db, is_folder, kind, twin);
    }
}

// The default stands for attributes. DB_PROP_NONE would end up there too, so only arrays that are
// sorted by a value may be passed through here.
int32_t _db_dupe_kind_of(db_property property)
{
    switch (property) {
    case DB_PROP_SIZE: return DB_DUPE_KIND_SIZE;
    case DB_PROP_DATE_CREATED: return DB_DUPE_KIND_DATE_CREATED;
    case DB_PROP_DATE_MODIFIED: return DB_DUPE_KIND_DATE_MODIFIED;
    case DB_PROP_DATE_ACCESSED: return DB_DUPE_KIND_DATE_ACCESSED;
    default: return DB_DUPE_KIND_ATTRIBUTES;
    }
}

// Changes a record's value in a presorted array: the record is found once, and moved only when
// the new value takes it past a neighbour. Most changes leave it in place, where a removal and
// an insertion would shift the block's items twice and leave every later block to renumber.
template <typename Set>
void _db_presorted_reposition(struct db *db, const db_presorted *p, void *record, Set set)
{
    block_array *a = &(db->*p->array);
    int32_t block, slot;
    // The search compares by the value the record has now, so the position has to be found before
    // set() stores the new one.
    if (!block_array_find_pos(a, p->compare, record, &block, &slot)) _db_change_corrupt(db, p->update_line);
    set();
    block_array_block *const *blocks = a->blocks;
    void **items = blocks[block]->items();
    const void *before = nullptr, *after = nullptr;
    // The neighbour may be in the next block over: for slot 0 of block 2 it is the last item of
    // block 1. Reading items at count - 1 and at 0 relies on blocks in the array not being empty.
    if (slot > 0) {
        before = items[slot - 1];
    } else if (block > 0) {
        before = blocks[block - 1]->items()[blocks[block - 1]->count - 1];
    }
    if (slot + 1 < blocks[block]->count) {
        after = items[slot + 1];
    } else if (block + 1 < a->block_count) {
        after = blocks[block + 1]->items()[0];
    }
    // A missing neighbour at either end of the array counts as in order. In an ascending size
    // array holding 10, 20 and 40, changing 20 to 30 returns here, while changing it to 50 passes
    // 40 and goes on to the move.
    if ((!before || p->compare(before, record) < 0) && (!after || p->compare(after, record) > 0)) return;
    // Removed by position because the array is out of order at this slot now, and a search for the
    // record could miss it. Without the record the rest is sorted again, so the insertion can
    // search it.
    block_array_remove_at(a, block, slot);
    if (!block_array_insert(a, p->compare, record, record)) _db_change_corrupt(db, p->update_line);
}

// The same, with the duplicates of the old value and of the new one re-checked.
template <typename Set> void _db_presorted_move(struct db *db, const db_presorted *p, void *record, Set set)
{
    // Needs an entry with a value property, as _db_presorted_of returns for one. set must write
    // the value that this array is sorted by.
    const int32_t kind = _db_dupe_kind_of(p->property);
    const bool dupes = (_db_dupe_kinds_held(db, p->is_folder) >> kind) & 1;
    // The twin of the old value can only be found while the record still has that value.
    void *old_twin = dupes ? _db_dupe_only_twin(db, p->is_folder, kind, record) : nullptr;
    _db_presorted_reposition(db, p, record, set);
    if (!dupes) return;
    // Looked up after the move, when the record has its new value and the array is in order again.
    void *new_twin = _db_dupe_only_twin(db, p->is_folder, kind, record);
    // Both re-checks wait for the finished array. If A changes from 5 to 9 while B alone has 5 and
    // C alone has 9, B stops being a duplicate and C becomes one, so both need a new answer.
    if (old_twin) _db_dupe_recheck(db, p->is_folder, kind, old_twin);
    // The same record is not re-checked twice if both searches found it.
    if (new_twin && new_twin != old_twin) _db_dupe_recheck(db, p->is_folder, kind, new_twin);
}

// The properties in the order values are stored and compared.
constexpr db_property DB_VALUE_ORDER[] = {DB_PROP_SIZE, DB_PROP_DATE_CREATED, DB_PROP_DATE_MODIFIED,
                                          DB_PROP_DATE_ACCESSED, DB_PROP_ATTRIBUTES};

// Size has separate layout bits for files and folders, while the dates and attributes share one
// bit for both. The offsets from _db_property_offset mean something only when this returns true.
bool _db_property_stored(const struct db *db, int is_folder, db_property property)
{
    uint32_t flags = db->layout.flags;
    switch (property) {
    case DB_PROP_SIZE: return (flags & (is_folder ? DB_LAYOUT_FOLDER_SIZE : DB_LAYOUT_SIZE)) != 0;
    case DB_PROP_DATE_CREATED: return (flags & DB_LAYOUT_DATE_CREATED) != 0;
    case DB_PROP_DATE_MODIFIED: return (flags & DB_LAYOUT_DATE_MODIFIED) != 0;
    case DB_PROP_DATE_ACCESSED: return (flags & DB_LAYOUT_DATE_ACCESSED) != 0;
    case DB_PROP_ATTRIBUTES: return (flags & DB_LAYOUT_ATTRIBUTES) != 0;
    default: return false;
    }
}

// Size falls to the default: when stored it is the first value of a record, at offset 0, as the
// direct size reads and writes in the other functions also assume.
int32_t _db_property_offset(const struct db *db, int is_folder, db_property property)
{
    const db_layout &l = db->layout;
    switch (property) {
    case DB_PROP_DATE_CREATED: return is_folder ? l.folder_date_created_offset : l.file_date_created_offset;
    case DB_PROP_DATE_MODIFIED:
        return is_folder ? l.folder_date_modified_offset : l.file_date_modified_offset;
    case DB_PROP_DATE_ACCESSED:
        return is_folder ? l.folder_date_accessed_offset : l.file_date_accessed_offset;
    case DB_PROP_ATTRIBUTES: return is_folder ? l.folder_attributes_offset : l.file_attributes_offset;
    default: return 0;
    }
}

// Attributes take 32 bits and the other values 64. Widening gives one type that can be compared
// directly with what _db_fd_value returns.
uint64_t _db_property_get(const struct db *db, int is_folder, const void *record, db_property property)
{
    int32_t offset = _db_property_offset(db, is_folder, property);
    if (property == DB_PROP_ATTRIBUTES) return _db_item_get_u32(record, offset);
    return _db_item_get_u64(record, offset);
}

// Writes the bytes only. For a record that is already in a presorted array use
// _db_property_change, or the array loses its order.
void _db_property_set(const struct db *db, int is_folder, void *record, db_property property, uint64_t value)
{
    int32_t offset = _db_property_offset(db, is_folder, property);
    if (property == DB_PROP_ATTRIBUTES) {
        _db_item_set_u32(record, offset, static_cast<uint32_t>(value));
    } else {
        _db_item_set_u64(record, offset, value);
    }
}

uint64_t _db_fd_value(const file_info *fd, db_property property)
{
    switch (property) {
    case DB_PROP_SIZE: return fd->size;
    case DB_PROP_DATE_CREATED: return fd->date_created;
    case DB_PROP_DATE_MODIFIED: return fd->date_modified;
    case DB_PROP_DATE_ACCESSED: return fd->date_accessed;
    default: return fd->attributes;
    }
}

// Stores a new value, re-sorting its presorted array when there is one.
void _db_property_change(struct db *db, int is_folder, void *record, db_property property, uint64_t value)
{
    // Passed on as a function so that the move can find the record by its old value first and
    // store the new one at the right moment.
    auto set = [&] { _db_property_set(db, is_folder, record, property, value); };
    if (const db_presorted *p = _db_presorted_of(db, is_folder, property)) {
        _db_presorted_move(db, p, record, set);
    } else {
        set();
    }
}

// For records not yet in the presorted arrays, since nothing is re-sorted here. With a null fd the
// stored values come from a freshly initialised file_info, so no field of the new record is left
// unset.
void _db_file_set_properties(struct db *db, void *file, const file_info *fd)
{
    file_info none;
    file_info_init(&none);
    if (!fd) fd = &none;
    for (db_property property : DB_VALUE_ORDER) {
        if (_db_property_stored(db, 0, property))
            _db_property_set(db, 0, file, property, _db_fd_value(fd, property));
    }
}

// Gives 0 when folder sizes are not stored, where _db_file_get_size gives FILE_INFO_NOT_AVAILABLE.
// _db_folder_size_change treats both as nothing.
uint64_t _db_folder_get_size(const struct db *db, const void *folder)
{
    if (!(db->layout.flags & DB_LAYOUT_FOLDER_SIZE)) return 0;
    return _db_item_get_u64(folder, 0);
}

// The entry a query's special order shows for a change, or null.
void *_db_special_entry(const db_query *query, void *recent_change, void *run_history)
{
    if (query->special_order == DB_SPECIAL_ORDER_RECENT_CHANGES) return recent_change;
    if (query->special_order == DB_SPECIAL_ORDER_RUN_HISTORY) return run_history;
    return nullptr;
}

// Withdraws a file from every live query.
void _db_withdraw_file(struct db *db, void *file, void *recent_change, void *run_history)
{
    // Queries are kept in step only once the db is loaded; until then there are no results to
    // correct.
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_itemref_remove_item(q, file);
        _db_ghost_remove(q, file);
        // The selection is touched only if the file really was a result of this query.
        if (_db_query_remove_file_result(q, file)) _db_query_deselect_file(q, file);
        // A query with a special order lists entries instead of records, so the file has to be
        // found by its entry. The entries must therefore still be allocated when this runs, even
        // if they have already left their own arrays.
        void *entry = _db_special_entry(q, recent_change, run_history);
        if (entry && _db_query_remove_history_result(q, entry)) _db_query_deselect_history_result(q, entry);
        _db_query_fileinfo_remove_item(q, file);
    }
}

// The counterpart of _db_withdraw_file. The file must be in its arrays with its final values by
// now, because the query tests and places it by them.
void _db_offer_file(struct db *db, void *file, void *recent_change, void *run_history)
{
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_query_add_file_if_match(q, file, recent_change, run_history);
    }
}

// Takes a folder out of one query before its values change, noting in the query whether it was
// a result and whether it was selected.
void _db_query_withdraw_folder(db_query *q, void *folder, void *recent_change, void *run_history)
{
    // These notes live in the query and are used again for the next folder, for example the parent
    // in a size change, so old answers have to be cleared first.
    q->update_was_result = 0;
    q->update_was_selected = 0;
    if (_db_query_remove_folder_result(q, folder)) {
        q->update_was_result = 1;
        q->update_was_selected = _db_query_deselect_folder(q, folder);
        // A folder found as a plain result is not looked for again as an entry.
        return;
    }
    void *entry = _db_special_entry(q, recent_change, run_history);
    if (entry && _db_query_remove_history_result(q, entry)) {
        q->update_was_result = 1;
        q->update_was_selected = _db_query_deselect_history_result(q, entry);
    }
}

// Puts a withdrawn folder back where the query still accepts it, with its selection.
void _db_query_return_folder(db_query *q, void *folder, void *recent_change, void *run_history)
{
    // The test is made afresh with the new values: a folder that no longer matches stays out, and
    // one that was not a result before can come in.
    if (!_db_query_match_folder(q, folder, q->update_was_result)) return;
    if (void *entry = _db_special_entry(q, recent_change, run_history)) {
        // The selection comes back only if the entry was really added.
        if (_db_query_add_history_result(q, entry) && q->update_was_selected) {
            _db_query_select_history_result(q, entry);
        }
        return;
    }
    if (_db_query_add_folder_result(q, folder) && q->update_was_selected) _db_query_select_folder(q, folder);
}

// Microseconds cut to 32 bits, which is exact up to about 71 minutes and starts again from 0 after
// that.
uint32_t _db_elapsed(uint64_t start)
{
    return static_cast<uint32_t>(debug_get_microseconds() - start);
}

}  // namespace

// Whether a folder size change may spare the queries that ignore sizes; the tests compare the
// two ways.
static bool g_db_size_shortcuts = true;

// The switch is read at the start of a size change, once for each query, so a new setting takes
// effect with the next change.
void _db_folder_size_shortcuts(int on)
{
    g_db_size_shortcuts = on != 0;
}

// ---------------------------------------------------------------------------------------------
// Shared steps

void _db_change_corrupt(struct db *db, const char *line)
{
    // The line goes through "%s" so that a percent sign in it would be printed and not taken as a
    // format.
    debug_color_printf(DEBUG_RED, "%s", line);
    _db_corrupt(db);
}

// The record's values must be stored before this call, since the comparers read them to find its
// place. An insertion that fails means the array and the records disagree, and the db is marked
// corrupt.
void _db_presorted_insert(struct db *db, int is_folder, void *record)
{
    for (const db_presorted &p : DB_PRESORTED) {
        if (p.is_folder != is_folder || !_db_presorted_exists(db, p)) continue;
        if (!block_array_insert(&(db->*p.array), p.compare, record, record)) _db_change_corrupt(db, p.line);
    }
    // Waits until the record is in all its arrays, so the search for twins sees the finished
    // state.
    _db_dupe_settle(db, is_folder, record);
}

// The mirror of _db_presorted_insert. The record must still have the values it was sorted by, so
// call this before changing or freeing it; otherwise the search looks in the wrong place and the
// db is taken for corrupt.
void _db_presorted_remove(struct db *db, int is_folder, void *record)
{
    for (const db_presorted &p : DB_PRESORTED) {
        if (p.is_folder != is_folder || !_db_presorted_exists(db, p)) continue;
        if (!block_array_remove(&(db->*p.array), p.compare, record)) _db_change_corrupt(db, p.line);
    }
    _db_dupe_settle(db, is_folder, record);
}

void _db_folder_set_properties(struct db *db, void *folder, const file_info *fd)
{
    // A folder's size is the sum of its contents, not a value from the file_info. It starts at 0
    // and grows through _db_folder_size_change as files are added below it.
    if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) _db_item_set_u64(folder, 0, 0);
    for (db_property property : DB_VALUE_ORDER) {
        // Unlike _db_file_set_properties this needs a non-null fd as soon as a date or the
        // attributes are stored.
        if (property == DB_PROP_SIZE || !_db_property_stored(db, 1, property)) continue;
        _db_property_set(db, 1, folder, property, _db_fd_value(fd, property));
    }
}

void _db_changed_forget(struct db *db, const void *record)
{
    // A record that is not in the set is no error, so the result is ignored. Call this before
    // freeing a record, or the set would keep a pointer to freed memory.
    block_array_remove(&db->changed_set, _db_compare_pointer, record);
}

// Only the sign of delta counts: above 0 adds one child, anything else takes one away. A null
// folder, the parent of a top level item, and other index types are left alone.
void _db_child_count_add(struct db *db, db_index *index, db_folder *folder, int delta)
{
    if (!folder) return;
    if (index->type == DB_INDEX_NTFS) {
        if (delta > 0)
            _db_ntfs_folder_inc_child_count(db, folder);
        else
            _db_ntfs_folder_dec_child_count(db, folder);
    } else if (index->type == DB_INDEX_REFS) {
        if (delta > 0)
            _db_refs_folder_inc_child_count(db, folder);
        else
            _db_refs_folder_dec_child_count(db, folder);
    }
}

void _db_child_count_clear(struct db *db, db_index *index, db_folder *folder)
{
    // The count follows the 8-byte FRN or the 16-byte file id.
    int32_t zero = 0;
    // memcpy writes the four bytes without needing the tail to be aligned.
    if (index->type == DB_INDEX_NTFS) memcpy(_db_folder_get_tail(db, folder) + 8, &zero, sizeof(zero));
    if (index->type == DB_INDEX_REFS) memcpy(_db_folder_get_tail(db, folder) + 16, &zero, sizeof(zero));
}

// Index types other than NTFS and ReFS keep no count and give 0, so a 0 does not prove that the
// folder is empty there.
int32_t _db_child_count_get(struct db *db, db_index *index, const db_folder *folder)
{
    if (index->type == DB_INDEX_NTFS) return _db_ntfs_folder_get_child_count(db, folder);
    if (index->type == DB_INDEX_REFS) return _db_refs_folder_get_child_count(db, folder);
    return 0;
}

// Accepts null because a record without a recent change or history entry gives none to release.
// Call it only after the queries have let go of the entry.
void _db_entry_release(struct db *db, void *entry)
{
    if (entry) _db_item_entry_free(db, entry);
}

// Tells "not stored" apart from an empty file, whose size is 0.
uint64_t _db_file_get_size(const struct db *db, const void *file)
{
    if (!(db->layout.flags & DB_LAYOUT_SIZE)) return FILE_INFO_NOT_AVAILABLE;
    return _db_item_get_u64(file, 0);
}

// The folder version of _db_offer_file, with the same need: arrays and values first, then the
// queries.
void _db_offer_folder(struct db *db, void *folder, void *recent_change, void *run_history)
{
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_query_add_folder_if_match(q, folder, recent_change, run_history);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Steps shared by the add and the add copy: filter, name lookup, record, arrays.
db_file *_db_file_insert_new(struct db *db, db_index *index, db_folder *parent, const char *name,
                             int32_t name_length, const file_info *fd)
{
    // Null means either that the filter excludes the file or that the name already exists under
    // this parent. Both tests come before the allocation, so there is nothing to undo.
    if (!exclude_filter_is_file_included(db->exclude, parent, name, name_length)) return nullptr;
    db_name_key key{index, parent, name, name_length};
    int32_t block = 0, slot = -1;
    // One search answers both questions: a hit means a duplicate, and a miss leaves the block and
    // slot where the new record belongs. file_name_array must not change until
    // block_array_insert_at uses that position.
    if (block_array_find_insert_pos(&db->file_name_array, &block, &slot, _db_file_compare_name_key, &key)) {
        return nullptr;
    }
    void *file = _db_record_alloc(db, nullptr, parent, name, static_cast<size_t>(name_length),
                                  static_cast<size_t>(db->layout.file_data_size), 0);
    // Comes before _db_presorted_insert, whose comparers read these values.
    _db_file_set_properties(db, file, fd);
    block_array_insert_at(&db->file_name_array, block, slot, file);
    _db_presorted_insert(db, 0, file);
    return static_cast<db_file *>(file);
}

}  // namespace

db_file *_db_file_add(struct db *db, db_index *index, db_folder *parent, const char *name,
                      int32_t name_length, const file_info *fd, uint64_t change_date)
{
    db_file *file = _db_file_insert_new(db, index, parent, name, name_length, fd);
    if (!file) return nullptr;
    // The entries are made before the file is offered, because a query ordered by recent changes
    // or run history shows the entry and not the file.
    void *recent_change = _db_recent_change_add(db, 0, file, change_date);
    void *run_history = _db_run_history_add_item(db, 0, file);
    _db_offer_file(db, file, recent_change, run_history);
    // A new file counts as a change from 0 to its size, so the parent and the folders above it
    // grow by the full size.
    _db_folder_size_change(db, index, parent, 0, _db_file_get_size(db, file));
    return file;
}

// Leaves out the history entries and the offer to the queries. The caller makes them, as
// _db_file_move_record does, so that a query can swap the old file for the new one in a single
// step.
db_file *_db_file_add_copy(struct db *db, db_index *index, db_folder *parent, const char *name,
                           int32_t name_length, db_file *, const file_info *fd)
{
    db_file *file = _db_file_insert_new(db, index, parent, name, name_length, fd);
    if (file) _db_folder_size_change(db, index, parent, 0, _db_file_get_size(db, file));
    return file;
}

// Puts a record taken out by _db_file_unlink back under its current parent and name. It is the
// same record with the same history entries, so those are looked up and not made again.
int _db_file_readd_unsized(struct db *db, db_index *index, db_file *file)
{
    db_folder *parent = _db_item_get_parent(file);
    if (!exclude_filter_is_file_included(db->exclude, parent, _db_item_get_name(file),
                                         static_cast<int32_t>(_db_item_get_name_length(file)))) {
        // The filter may reject the file at its new place. The record is then in no array and has
        // not been freed: the caller still has to deal with it.
        return 0;
    }
    if (!block_array_insert(&db->file_name_array, _db_file_compare_name, file, file)) {
        _db_change_corrupt(db, "corrupt file name array\n");
    }
    _db_presorted_insert(db, 0, file);
    _db_offer_file(db, file, _db_recent_change_find(db, file), _db_run_history_find_item(db, file));
    // _db_folder_unlink sets a folder's count to zero, so children that come back have to be
    // counted again one by one.
    if (parent) _db_child_count_add(db, index, parent, 1);
    return 1;
}

// The sized version: after the re-add the file's size goes into the folders above it. Where those
// sizes are handled separately the unsized one avoids counting it twice.
int _db_file_readd(struct db *db, db_index *index, db_file *file)
{
    if (!_db_file_readd_unsized(db, index, file)) return 0;
    _db_folder_size_change(db, index, _db_item_get_parent(file), 0, _db_file_get_size(db, file));
    return 1;
}

// Takes the file out step by step and frees it at the end. With subtract_size 0 the sizes of the
// folders above stay as they are, so the caller has to account for them.
int _db_file_remove(struct db *db, db_index *index, db_folder *parent, const char *name, int32_t name_length,
                    int subtract_size)
{
    db_name_key key{index, parent, name, name_length};
    void *file = block_array_remove(&db->file_name_array, _db_file_compare_name_key, &key);
    // Nothing has been changed yet at this point, so a wrong name does no harm beyond the message.
    if (!file) {
        debug_color_printf(DEBUG_RED, "unable to remove ntfs file: %t: file not found\n", name, name_length);
        return 0;
    }
    _db_presorted_remove(db, 0, file);
    _db_changed_forget(db, file);
    // The entries leave their own arrays here but stay allocated, because the queries find their
    // history results through them. They are released after _db_withdraw_file.
    void *recent_change = _db_recent_change_remove(db, file);
    void *run_history = _db_run_history_unlink_item(db, file);
    _db_withdraw_file(db, file, recent_change, run_history);
    _db_entry_release(db, recent_change);
    _db_entry_release(db, run_history);
    // Reads the size from the record, so it has to come before _db_file_free.
    if (subtract_size) _db_folder_size_change(db, index, parent, _db_file_get_size(db, file), 0);
    _db_file_free(db, index, static_cast<db_file *>(file));
    return 1;
}

// Takes the file out of the arrays and queries but keeps the record and its history entries, so
// that it can be re-added, perhaps after its parent has moved. The sizes of the folders above are
// not changed here.
void _db_file_unlink(struct db *db, db_index *, db_file *file)
{
    if (!block_array_remove(&db->file_name_array, _db_file_compare_name, file)) {
        _db_change_corrupt(db, "corrupt file name array\n");
    }
    _db_presorted_remove(db, 0, file);
    // Finds the entries without removing them, unlike _db_file_remove, since the file will want
    // them back.
    _db_withdraw_file(db, file, _db_recent_change_find(db, file), _db_run_history_find_item(db, file));
}

// Works in a fixed order: take the file out of the queries, change its values, put it back.
// Results sorted by a value are found through that value, so the file cannot change while it is
// still in them.
void _db_file_update(struct db *db, db_index *index, db_file *file, uint64_t change_date, const file_info *fd)
{
    uint64_t start = debug_get_microseconds();
    // Removed but not yet released: a query showing recent changes still has this entry as a
    // result and needs it to take the file out. The new entry then carries the new change date.
    void *old_entry = _db_recent_change_remove(db, file);
    void *run_history = _db_run_history_find_item(db, file);
    void *new_entry = _db_recent_change_add(db, 0, file, change_date);

    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            // Cleared for queries that do not show the file too, or an earlier update could leave
            // a selection behind for it.
            q->update_was_selected = 0;
            if (_db_query_remove_file_result(q, file)) {
                q->update_was_selected = _db_query_deselect_file(q, file);
            } else if (void *entry = _db_special_entry(q, old_entry, run_history)) {
                if (_db_query_remove_history_result(q, entry)) {
                    q->update_was_selected = _db_query_deselect_history_result(q, entry);
                }
            }
        }
    }

    uint64_t old_size = 0, new_size = 0;
    int size_changed = 0;
    for (db_property property : DB_VALUE_ORDER) {
        if (!_db_property_stored(db, 0, property)) continue;
        uint64_t old_value = _db_property_get(db, 0, file, property);
        uint64_t value = _db_fd_value(fd, property);
        // An unchanged value costs no search in its sorted array.
        if (old_value == value) continue;
        _db_property_change(db, 0, file, property, value);
        // The two sizes are kept for the parents, whose sizes change only after the file itself is
        // back in the queries.
        if (property == DB_PROP_SIZE) {
            size_changed = 1;
            old_size = old_value;
            new_size = value;
        }
    }

    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            if (extended_information_cache_monitor) _db_query_fileinfo_refresh_item(q, 0, file, fd);
            // Files that were not results are tested as well: a query for sizes above 10 gains a
            // file that grows from 5 to 15, and loses it when it shrinks back.
            if (!_db_query_match_file(q, file, 0)) continue;
            // Uses the new entry, where the withdrawal above used the old one. The run history
            // entry is the same in both.
            if (void *entry = _db_special_entry(q, new_entry, run_history)) {
                if (_db_query_add_history_result(q, entry) && q->update_was_selected) {
                    _db_query_select_history_result(q, entry);
                }
            } else if (_db_query_add_file_result(q, file) && q->update_was_selected) {
                _db_query_select_file(q, file);
            }
        }
        _db_mark_changed(db, file);
    }

    // No query refers to the old entry any more.
    _db_entry_release(db, old_entry);
    // A file going from 100 to 150 adds 50 to its parent and to the folders above it.
    if (size_changed) _db_folder_size_change(db, index, _db_item_get_parent(file), old_size, new_size);
    if (debug_verbose) {
        debug_color_printf(DEBUG_BLUE, "updated fd for %t in %f seconds\n", _db_item_get_name(file),
                           static_cast<int32_t>(_db_item_get_name_length(file)), _db_elapsed(start));
    }
}

// ---------------------------------------------------------------------------------------------
// Folders

namespace {

// As for files, null means an existing name or an excluded folder, and both are found out before
// anything is allocated.
db_folder *_db_folder_insert_new(struct db *db, db_index *index, db_folder *parent, const char *name,
                                 int32_t name_length, const file_info *fd)
{
    db_name_key key{index, parent, name, name_length};
    int32_t block = 0, slot = -1;
    if (block_array_find_insert_pos(&db->folder_name_array, &block, &slot, _db_folder_compare_name_key,
                                    &key)) {
        return nullptr;
    }
    if (!exclude_filter_is_folder_included(db->exclude, parent, name, name_length)) return nullptr;
    void *folder = _db_record_alloc(db, nullptr, parent, name, static_cast<size_t>(name_length),
                                    static_cast<size_t>(db->layout.folder_data_size), 0);
    // Sets the size to 0 and the other stored values from fd, before the presorted arrays compare
    // them.
    _db_folder_set_properties(db, folder, fd);
    block_array_insert_at(&db->folder_name_array, block, slot, folder);
    _db_presorted_insert(db, 1, folder);
    return static_cast<db_folder *>(folder);
}

}  // namespace

db_folder *_db_folder_add(struct db *db, db_index *index, db_folder *parent, const char *name,
                          int32_t name_length, const file_info *fd, uint64_t change_date)
{
    db_folder *folder = _db_folder_insert_new(db, index, parent, name, name_length, fd);
    if (!folder) return nullptr;
    // Entries first, then the offer, as in _db_file_add. The folders above need no size change
    // because a new folder starts at size 0.
    void *recent_change = _db_recent_change_add(db, 1, folder, change_date);
    void *run_history = _db_run_history_add_item(db, 1, folder);
    _db_offer_folder(db, folder, recent_change, run_history);
    return folder;
}

// Makes only the record and its array entries. Unlike _db_folder_add it records no recent change,
// adds no history and offers nothing to the queries, so those steps are left to the caller.
db_folder *_db_folder_add_moved(struct db *db, db_index *index, db_folder *parent, const char *name,
                                int32_t name_length, const file_info *fd)
{
    return _db_folder_insert_new(db, index, parent, name, name_length, fd);
}

// Puts an unlinked folder back with its old entries. It does not ask the filter, unlike the file
// version. No size goes to the parents either: _db_folder_unlink set it to 0, and the contents
// bring their sizes as they return.
void _db_folder_readd(struct db *db, db_index *index, db_folder *folder)
{
    if (!block_array_insert(&db->folder_name_array, _db_folder_compare_name, folder, folder)) {
        _db_change_corrupt(db, "corrupt folder name array\n");
    }
    _db_presorted_insert(db, 1, folder);
    _db_offer_folder(db, folder, _db_recent_change_find(db, folder), _db_run_history_find_item(db, folder));
    if (db_folder *parent = _db_item_get_parent(folder)) _db_child_count_add(db, index, parent, 1);
}

void _db_folder_unlink(struct db *db, db_index *index, db_folder *folder)
{
    if (!block_array_remove(&db->folder_name_array, _db_folder_compare_name, folder)) {
        _db_change_corrupt(db, "folder name array corrupt\n");
    }
    // Must come before the size is set to 0 below, since the size array finds the folder by its
    // present size.
    _db_presorted_remove(db, 1, folder);
    // A query sorted by size finds the folder under the size it was placed by: it leaves the
    // queries before its size goes.
    _db_queries_remove_folder(db, folder, _db_recent_change_find(db, folder),
                              _db_run_history_find_item(db, folder));
    // The contents count their sizes and children again when they are re-added.
    if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) _db_item_set_u64(folder, 0, 0);
    _db_child_count_clear(db, index, folder);
}

// Removes a folder with everything below it and returns 0 if the name is not found. parent must be
// the folder's own parent, because the size is taken from that chain.
int _db_folder_remove(struct db *db, db_index *index, db_folder *parent, const char *name,
                      int32_t name_length)
{
    db_name_key key{index, parent, name, name_length};
    void *folder = block_array_remove(&db->folder_name_array, _db_folder_compare_name_key, &key);
    if (!folder) return 0;
    // The whole size leaves the folders above in one step: removing a folder of 700 from a parent
    // of 1000 leaves 300.
    _db_folder_size_change(db, index, parent, _db_folder_get_size(db, folder), 0);
    // The contents go while the folder is still allocated, since their records refer to it as
    // their parent.
    _db_folder_remove_children(db, index, static_cast<db_folder *>(folder));
    _db_presorted_remove(db, 1, folder);
    // As for files, the entries are taken from their arrays, used by the queries and only then
    // released.
    void *recent_change = _db_recent_change_remove(db, folder);
    void *run_history = _db_run_history_unlink_item(db, folder);
    _db_queries_remove_folder(db, folder, recent_change, run_history);
    _db_entry_release(db, recent_change);
    _db_entry_release(db, run_history);
    _db_changed_forget(db, folder);
    // Last, because the steps above still read the folder or search by its pointer.
    _db_folder_free(db, index, static_cast<db_folder *>(folder));
    return 1;
}

// Stores new dates and attributes. The size in fd is ignored because a folder's size comes from
// its contents. With record_change 0 the recent changes stay as they are.
void _db_folder_update(struct db *db, db_index *, db_folder *folder, int record_change, uint64_t change_date,
                       const file_info *fd)
{
    if (!folder || !fd) return;
    uint64_t start = debug_get_microseconds();
    void *old_entry, *new_entry;
    if (record_change) {
        old_entry = _db_recent_change_remove(db, folder);
        new_entry = _db_recent_change_add(db, 1, folder, change_date);
    } else {
        // Both names refer to the one entry that stays in place, so a query takes the folder out
        // and puts it back under the same entry.
        old_entry = new_entry = _db_recent_change_find(db, folder);
    }
    void *run_history = _db_run_history_find_item(db, folder);

    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            // A query that shows no sizes, dates or attributes sees no difference unless the change
            // moves the folder in the recent changes.
            q->update_depends = record_change || _db_query_depends_on_fd(q);
            // Done with the old values still in the record, which a sorted result needs to find
            // the folder.
            if (q->update_depends) _db_query_withdraw_folder(q, folder, old_entry, run_history);
        }
    }

    for (db_property property : DB_VALUE_ORDER) {
        if (property == DB_PROP_SIZE || !_db_property_stored(db, 1, property)) continue;
        uint64_t value = _db_fd_value(fd, property);
        // Only a real difference reaches the sorted array and the duplicate re-checks.
        if (_db_property_get(db, 1, folder, property) != value)
            _db_property_change(db, 1, folder, property, value);
    }

    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            if (extended_information_cache_monitor) _db_query_fileinfo_refresh_item(q, 1, folder, fd);
            // Uses the answer stored before the change, so only queries that went through the
            // withdrawal get the folder back. In the others it never left.
            if (q->update_depends) _db_query_return_folder(q, folder, new_entry, run_history);
        }
        _db_mark_changed(db, folder);
    }
    // Without record_change the entry is still in the recent changes, and freeing it would leave a
    // dangling pointer there.
    if (record_change) _db_entry_release(db, old_entry);
    if (debug_verbose) {
        debug_color_printf(DEBUG_BLUE, "updated fd for %t in %f seconds\n", _db_item_get_name(folder),
                           static_cast<int32_t>(_db_item_get_name_length(folder)), _db_elapsed(start));
    }
}

// Replaces a file by a new record under another parent or name. The old one must already be out of
// file_name_array, as only the presorted arrays are handled here and the record is freed at the
// end.
db_file *_db_file_move_record(struct db *db, db_index *index, db_file *file, db_folder *new_parent,
                              const char *name, int32_t name_length, uint64_t change_date,
                              const file_info *fd)
{
    _db_presorted_remove(db, 0, file);
    _db_changed_forget(db, file);
    void *old_entry = _db_recent_change_remove(db, file);
    void *old_link = _db_run_history_unlink_item(db, file);
    db_file *new_file = nullptr;
    void *new_entry = nullptr, *new_link = nullptr;
    // With no new parent, or if the add returns null because the name exists or is excluded,
    // new_file stays null and the move ends as a removal. The caller learns this from the null
    // result.
    if (new_parent) {
        new_file = _db_file_add_copy(db, index, new_parent, name, name_length, file, fd);
        if (new_file) {
            new_entry = _db_recent_change_add(db, 0, new_file, change_date);
            new_link = _db_run_history_add_item(db, 0, new_file);
        }
    }
    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            // The query gets the old and the new record together, so both have to be alive here;
            // the old file and its entries are freed only afterwards.
            _db_query_update_file(q, file, old_entry, old_link, new_file, new_entry, new_link);
        }
    }
    _db_entry_release(db, old_entry);
    _db_entry_release(db, old_link);
    // _db_file_add_copy has already added the new size to the new parents. Moving a file of 50
    // gives a shared ancestor 50 more and then 50 less, so it ends where it began.
    _db_folder_size_change(db, index, _db_item_get_parent(file), _db_file_get_size(db, file), 0);
    _db_file_free(db, index, file);
    return new_file;
}

void _db_folder_size_change(struct db *db, db_index *, db_folder *folder, uint64_t old_size,
                            uint64_t new_size)
{
    if (!(db->layout.flags & DB_LAYOUT_FOLDER_SIZE) || !folder) return;
    // The marker for an unknown size is not a size: used in the sum it would spoil the totals of
    // all the folders above.
    if (old_size == FILE_INFO_NOT_AVAILABLE) old_size = 0;
    if (new_size == FILE_INFO_NOT_AVAILABLE) new_size = 0;
    if (old_size == new_size) return;
    // Null when the layout has no sorted folder size array; the sizes are then written straight
    // into the records.
    const db_presorted *sizes = _db_presorted_of(db, 1, DB_PROP_SIZE);
    // Only the queries that show values take the folders out and back, and only they need the
    // folders' history entries: most of the time no query does, and each lookup is a search. Of
    // those, a query that ignores sizes keeps every folder where it is and only hears of the
    // change, which it needs to hear once: after that the chain costs it nothing.
    bool any_moves = false;
    if (db->loaded) {
        for (db_query *q = db->query_first; q; q = q->next) {
            q->update_depends = _db_query_depends_on_fd(q);
            q->update_ignores_sizes =
                q->update_depends && g_db_size_shortcuts && _db_query_ignores_folder_sizes(q);
            q->update_results_told = 0;
            q->update_selection_told = 0;
            any_moves = any_moves || (q->update_depends && !q->update_ignores_sizes);
        }
    }
    // Climbs to the top, finishing one folder before the next: out of the queries, new size, back
    // in. The notes in the query hold only one folder at a time.
    for (db_folder *f = folder; f; f = _db_item_get_parent(f)) {
        void *recent_change = any_moves ? _db_recent_change_find(db, f) : nullptr;
        void *run_history = any_moves ? _db_run_history_find_item(db, f) : nullptr;
        if (db->loaded) {
            for (db_query *q = db->query_first; q; q = q->next) {
                if (!q->update_depends) continue;
                if (q->update_ignores_sizes) {
                    // The two flags are kept in the query for the whole climb, so the call can
                    // tell what it has already reported.
                    _db_query_note_folder_size(q, f, &q->update_results_told, &q->update_selection_told);
                } else {
                    // Comes before the new size is stored, since a result list sorted by size
                    // finds the folder by the old one.
                    _db_query_withdraw_folder(q, f, recent_change, run_history);
                }
            }
        }
        // With 1000 stored, an old size of 50 and a new one of 20 give 970. The arithmetic is
        // unsigned, so a wrap halfway through cancels out again.
        uint64_t size = _db_item_get_u64(f, 0) + new_size - old_size;
        if (sizes) {
            // The size is stored inside the move, after the folder has been found by its old size.
            _db_presorted_move(db, sizes, f, [&] { _db_item_set_u64(f, 0, size); });
        } else {
            _db_item_set_u64(f, 0, size);
        }
        if (db->loaded) {
            // Skips a second walk over the queries when none of them gave up a folder.
            if (any_moves) {
                for (db_query *q = db->query_first; q; q = q->next) {
                    if (q->update_depends && !q->update_ignores_sizes)
                        _db_query_return_folder(q, f, recent_change, run_history);
                }
            }
            _db_mark_changed(db, f);
        }
    }
}
